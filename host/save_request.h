#ifndef TAVARO_HOST_SAVE_REQUEST_H_
#define TAVARO_HOST_SAVE_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/json_text.h"

namespace tavaro {

/// The body of PUT /api/data.
struct SaveRequest {
  std::int64_t baseVersion = 0;  // the version the sender last read
  bool force = false;            // skip the version check and a failed read of the file
  std::string_view data;         // the new document as raw JSON text (points into the body)
};

/// Decodes a save request: one JSON object whose members `baseVersion` (integer), `force`
/// (boolean) and `data` (any value, the literal null included) match in any letter case;
/// other members are ignored, null keeps a default, and for a repeated member the last one
/// counts. Gives false for invalid JSON, a top-level value other than an object, a member of
/// the wrong type, or a missing `data`.
bool decodeSaveRequest(std::string_view body, SaveRequest* out);

/// Decodes a save request while its body arrives, and forms on the way the text the data file
/// holds for its `data` value (`indentJson` at depth 1), handed to `sink` in pieces of about
/// `pieceSize` bytes as they are ready: so the new file can be written while the body is
/// still arriving, and nothing is left to format once it is whole.
class SaveRequestReader {
 public:
  using Sink = JsonStream::Sink;

  SaveRequestReader(std::size_t pieceSize, Sink sink);
  SaveRequestReader(const SaveRequestReader&) = delete;
  SaveRequestReader& operator=(const SaveRequestReader&) = delete;

  /// Goes on with `soFar`, the body so far.
  void advance(std::string_view soFar) { stream_.advance(soFar); }
  /// True once the body can no longer be a valid save request, whatever follows.
  bool refused() const { return stream_.failed(); }
  /// `body` is the whole body: gives what `decodeSaveRequest` gives for it.
  bool finish(std::string_view body, SaveRequest* out);
  /// After `finish` gave true: whether the sink took the whole text of `out->data`. False
  /// when the sink refused a piece, or when the body holds more than one `data` member (the
  /// last one counts; the text formed is the first one's).
  bool formedWhole() const { return dataMembers_ == 1 && !sinkRefused_; }

 private:
  Sink sink_;
  int dataMembers_ = 0;
  bool sinkRefused_ = false;
  JsonStream stream_;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_SAVE_REQUEST_H_
