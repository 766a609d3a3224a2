#ifndef TAVARO_HOST_JSON_TEXT_H_
#define TAVARO_HOST_JSON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

/// Checks a JSON text that arrives in pieces, with the verdict `validateJson` gives the whole
/// text, and indents the values of chosen top-level members on the way, so that a large
/// document can be checked and re-formatted while it is still arriving, in one pass.
///
/// Every call gets the whole text so far (the same bytes as before, and more); the checker
/// goes on where it stopped. A value picked for indenting comes out as `indentJson` gives it
/// at depth 1 (the depth of a top-level member), in pieces of at least `pieceSize` bytes (the
/// last of a value may be shorter), each handed over as soon as it is full, so that its
/// bytes can go to the disk while later ones are still arriving.
class JsonStream {
 public:
  /// Called with the decoded name of each top-level member of an object, when its value
  /// begins; true asks for that value's indented text.
  using Pick = std::function<bool(std::string_view name)>;
  /// Takes a piece of indented text; false stops the indenting (the check goes on).
  using Sink = std::function<bool(std::string_view piece)>;

  /// Checks only.
  JsonStream();
  JsonStream(Pick pick, Sink sink, std::size_t pieceSize);
  ~JsonStream();
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  /// Goes on with `text`, the whole text so far.
  void advance(std::string_view text);
  /// `text` is the whole text: true when it is exactly one valid JSON value. Then, when the
  /// value is an object, `members()` holds its members as `validateJson` gives them (views
  /// into `text`).
  bool finish(std::string_view text);
  /// True once the text can no longer become valid JSON, whatever follows.
  bool failed() const;
  const std::vector<JsonMember>& members() const { return members_; }

 private:
  enum class State : unsigned char;
  struct Place {
    std::string name;
    std::size_t start;
    std::size_t end;
  };

  void run(std::string_view text);
  // Hands the indented text before `o` to the sink; gives where the next text goes, or null
  // when the sink refused.
  char* handOver(char* o);
  // Copies `k` bytes to the indented text at `o`, handing over full pieces on the way.
  char* copyOut(char* o, const char* from, std::size_t k);

  Pick pick_;
  Sink sink_;
  std::size_t pieceSize_ = 0;
  State state_;
  std::size_t pos_ = 0;      // bytes of the text dealt with
  std::vector<char> stack_;  // open containers ('{' or '['), outermost first: `depth_`
  std::size_t depth_ = 0;
  char opened_ = 0;          // the container just opened (state kOpen)
  bool keyString_ = false;   // the string being read is an object key
  bool rootObject_ = false;  // the text's value is an object
  bool memberNext_ = false;  // a top-level member's value begins with the next token
  bool memberOpen_ = false;  // a top-level member's value is being read
  unsigned char numberPhase_ = 0;
  std::size_t keyStart_ = 0;   // where the top-level key being read begins
  std::string keyName_;        // the last top-level key, decoded
  std::vector<Place> places_;  // top-level members so far
  std::vector<JsonMember> members_;
  // Indenting.
  bool emitting_ = false;        // inside a picked value
  std::unique_ptr<char[]> buf_;  // indented text not handed over yet: `len_` bytes
  std::size_t len_ = 0;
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
