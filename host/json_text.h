#ifndef TAVARO_HOST_JSON_TEXT_H_
#define TAVARO_HOST_JSON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"

namespace tavaro {

// JSON as text. The data document is never parsed into a tree: it is validated, cut into
// its top-level members and re-formatted token by token, so that every number, string and
// escape comes back exactly as it was sent (1.50 stays 1.50, 12345678901234567890123 stays
// as it is). Only whitespace changes, and inside strings the characters <, >, & and the line
// and paragraph separators U+2028 and U+2029 are written as \u escapes.

struct JsonMember;

/// Checks that `text` is exactly one JSON value in UTF-8, with optional whitespace around it.
/// The error message names what is wrong and the byte offset. When `members` is given and
/// the value is an object, it receives the object's members in document order (empty on
/// failure).
Status validateJson(std::string_view text, std::vector<JsonMember>* members = nullptr);

/// Writes the valid JSON value `valid` without whitespace, applying the string escapes.
void compactJson(std::string_view valid, std::string* out);

/// Writes the valid JSON value `valid` indented by two blanks per level, starting at nesting
/// depth `depth` (the first line is not indented; the following ones are). Empty objects and
/// arrays stay "{}" and "[]". Applies the string escapes.
void indentJson(std::string_view valid, int depth, std::string* out);

/// Like `indentJson`, but hands the text to `sink` in pieces of about `piece` bytes (cut
/// between tokens) as it is formed, instead of keeping it whole. Stops at the first piece
/// `sink` refuses (returns false) and then gives false.
bool indentJsonInPieces(std::string_view valid, int depth, std::size_t piece,
                        const std::function<bool(std::string_view)>& sink);

/// One member of a top-level object: its decoded name and its value's raw text.
struct JsonMember {
  std::string name;
  std::string_view value;
};

/// The kind of a JSON value, from its first character.
enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };
JsonKind jsonKind(std::string_view valid);
/// The kind's name as used in error messages ("object", "number", ...).
const char* jsonKindName(JsonKind kind);

/// Splits the JSON object `valid` into its members, in document order. Gives false when the
/// value is not a valid object.
bool objectMembers(std::string_view valid, std::vector<JsonMember>* members);

/// Decodes a valid JSON string token (with its quotes) into UTF-8 text.
std::string decodeJsonString(std::string_view token);

/// Tells whether two member names are equal when ASCII letter case is ignored.
bool namesMatch(std::string_view a, std::string_view b);

/// Appends `text` as a JSON string token with the local API's escapes (<, >, &, U+2028,
/// U+2029 as \u escapes; invalid UTF-8 becomes U+FFFD).
void appendJsonString(std::string_view text, std::string* out);

/// A JSON object whose members are written in ascending byte order of their names, compact,
/// with the string escapes, and followed by one line feed: the form of every JSON answer of
/// the local API.
class JsonObject {
 public:
  JsonObject& set(const std::string& name, const std::string& value);
  JsonObject& set(const std::string& name, const char* value);
  JsonObject& set(const std::string& name, std::int64_t value);
  JsonObject& set(const std::string& name, int value) {
    return set(name, static_cast<std::int64_t>(value));
  }
  JsonObject& set(const std::string& name, bool value);
  /// Sets a member to a valid JSON value given as text; it is written compact.
  JsonObject& setRaw(const std::string& name, std::string_view valid);

  /// The object's text, ending in a line feed.
  std::string text() const;

 private:
  std::map<std::string, std::string> members_;  // name -> encoded value
};

}  // namespace tavaro

#endif  // TAVARO_HOST_JSON_TEXT_H_
