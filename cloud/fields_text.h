// The written text of a document's fields kept beside their parsed form, so that a masked update
// rewrites only the parts of the text it changes instead of writing the whole document out
// again: the text knows where each larger map value lies in it, and a change of some paths
// rewrites the smallest noted map values that hold everything those paths change.
#ifndef TAVARO_CLOUD_FIELDS_TEXT_H_
#define TAVARO_CLOUD_FIELDS_TEXT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "field_path.h"
#include "values.h"

namespace tavaro::cloud {

/// The text of one version of a document's fields (exactly dumpFields of them), with the spans
/// of their larger map values. The spans hold the values' addresses, so the text belongs to the
/// very fields object it was written from (moving that object keeps its values in place).
struct FieldsText {
  std::string text;
  TextSpans spans;
};

/// The text of `fields` with its spans.
FieldsText writeFieldsText(const json& fields);

/// What masked updates change in a document's text. Every path is noted on the fields as they
/// are before any of the updates; then the updates change those same fields in place
/// (setValueAt, removeValueAt), and rewrite() brings the text up to date from them.
class TextChange {
 public:
  /// Notes an update of `path` (`sets`: a value is set there, else it is removed) of `fields`,
  /// whose text is `text`, before anything is changed.
  void note(const json& fields, const FieldsText& text, const FieldPath& path, bool sets);
  /// Rewrites the changed parts of `text` from the changed fields. False when a change may
  /// reach beyond every noted part (then the text must be written anew); `text` is unchanged
  /// then.
  bool rewrite(FieldsText& text) const;

 private:
  struct Part {
    std::size_t begin;
    std::size_t end;
    const json* value;  // a map value that stays in place while the updates change it
  };
  std::vector<Part> parts_;
  bool whole_ = false;
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_FIELDS_TEXT_H_
