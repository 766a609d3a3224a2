/*
 * Checks JSON text, re-formats it compact or indented, and builds small JSON objects. One route
 * takes a complete text: the validator walks it first, and the copying functions then rely on that
 * result and do little checking of their own. The other route, the stream, validates a growing
 * text as it arrives and can indent chosen members of the root object into a sink along the way.
 * Both share the byte tables, the whitespace skipper and the UTF-8 check, and both escape <, >, &,
 * U+2028 and U+2029 in re-formatted strings.
 */
#include "host/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace tavaro {
namespace {

// Most containers that may be open at once, for the validator and the stream alike. It also sizes
// the stream's bracket stack, the constant indentation line and the slack behind each output
// piece, so raising it costs memory in all three.
constexpr int kMaxDepth = 10000;

// Byte classes for the fast loops.
struct ByteTables {
  // Bytes from 0x80 up are left out too, so the scanning loops stop there and the UTF-8 sequence
  // gets checked.
  bool plainInString[256];  // ASCII that a string may hold as it is (no quote, backslash, control)
  bool plainCopied[256];    // of those, the ones a re-formatted string keeps (no <, >, &)
  bool copySpecial[256];    // bytes inside a string that the re-formatter must look at
  bool tokenEnd[256];       // bytes that end a number or literal run outside strings
  // Being constexpr, the tables are filled at compile time and need no set-up before first use.
  constexpr ByteTables() : plainInString(), plainCopied(), copySpecial(), tokenEnd() {
    for (int c = 0; c < 256; ++c) {
      plainInString[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
      plainCopied[c] = plainInString[c] && c != '<' && c != '>' && c != '&';
      // 0xE2 is the first byte of U+2028 and U+2029 (E2 80 A8 and E2 80 A9). Other characters may
      // start with it as well, so the copier looks at the next two bytes before it escapes
      // anything.
      copySpecial[c] = c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0xE2;
      tokenEnd[c] = c == '"' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' ||
                    c == '}' || c == ']' || c == ':' || c == '{' || c == '[';
    }
  }
};
constexpr ByteTables kBytes;

// Table lookups go through this because char may be signed, and a byte such as 0xE2 would then be
// a negative index.
inline unsigned char u8(char c) { return static_cast<unsigned char>(c); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Skips a run of JSON whitespace that starts at i; runs of blanks (the indentation of a
// formatted file) go eight at a time.
__attribute__((noinline)) size_t skipSpaceRun(std::string_view t, size_t i) {
  const size_t n = t.size();
  const char* p = t.data();
  for (;;) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // The XOR turns each blank into a zero byte, so the lowest set bit lies in the first byte
      // that is not a blank, and its bit number divided by 8 is that byte's position. This counts
      // on little-endian loads. With two blanks before a quote, the lowest set bit is bit 17, and
      // 17 >> 3 moves i by 2.
      std::uint64_t x = w ^ 0x2020202020202020ULL;
      if (x != 0) {
        i += static_cast<size_t>(__builtin_ctzll(x)) >> 3;
        break;
      }
      i += 8;
    }
    // The block loop stops at tabs and line ends too, and leaves fewer than 8 remaining bytes
    // unread. One such byte is stepped over here before blocks are tried again, which suits a line
    // feed followed by indentation.
    if (i < n && isSpace(p[i])) {
      ++i;
      continue;
    }
    return i;
  }
}

// Index of the first byte at or after i that is not JSON whitespace.
inline size_t skipSpaces(std::string_view t, size_t i) {
  if (i >= t.size() || !isSpace(t[i])) return i;
  return skipSpaceRun(t, i);
}

// Length of the well-formed UTF-8 sequence at the start of `t`, or 0.
size_t utf8Length(std::string_view t) {
  // Past the end this reads as 0, which is no continuation byte, so a sequence cut off by the end
  // of the text gives 0 without separate length checks.
  auto at = [&](size_t k) -> unsigned {
    return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u;
  };
  unsigned c = at(0);
  auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte sequences start at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned b1 = at(1);
    if (!cont(b1) || !cont(at(2))) return 0;
    if (c == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (c == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned b1 = at(1);
    if (!cont(b1) || !cont(at(2)) || !cont(at(3))) return 0;
    // Below 90 the value would fit in three bytes (overlong); in the next line, 90 or more after
    // F4 would lie beyond U+10FFFF.
    if (c == 0xF0 && b1 < 0x90) return 0;
    if (c == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  // ASCII ends up here as well, so callers deal with bytes below 0x80 before they ask.
  return 0;
}

// Appends to a string whose capacity is reserved once up front (reserving touches no page;
// only what is written is).
class Writer {
 public:
  // The 64 spare bytes and the estimate are no limit: escapes can make the output longer than
  // expected, and the string then grows as usual.
  Writer(std::string* s, size_t expected) : s_(s) { s_->reserve(s_->size() + expected + 64); }
  void put(const char* p, size_t k) { s_->append(p, k); }
  void put(char c) { s_->push_back(c); }
  void spaces(size_t k) { s_->append(k, ' '); }

 private:
  std::string* s_;
};

// Copies the string token starting at t[i] (the opening quote), applying the escapes, and
// gives the index after its closing quote. The token is known to be valid.
size_t copyString(std::string_view t, size_t i, Writer* out) {
  // Bytes that need no change gather in a run from `run` to i and are copied in one go when an
  // escape or the closing quote is met. The scan has no bounds check; the closing quote of a valid
  // token is what stops it.
  const size_t n = t.size();
  size_t run = i;  // the opening quote is copied with the first run
  ++i;
  for (;;) {
    while (!kBytes.copySpecial[u8(t[i])]) ++i;
    char c = t[i];
    if (c == '"') {
      out->put(t.data() + run, i + 1 - run);
      return i + 1;
    }
    if (c == '\\') {
      // Stepping over both chars keeps an escaped quote from being taken for the end of the
      // string.
      i += 2;  // the escape's second char; \uXXXX hex digits are copied as plain chars
      continue;
    }
    const char* esc = nullptr;
    size_t skip = 1;
    if (c == '<') {
      esc = "\\u003c";
    } else if (c == '>') {
      esc = "\\u003e";
    } else if (c == '&') {
      esc = "\\u0026";
    } else if (c == '\xE2' && i + 2 < n && t[i + 1] == '\x80' &&
               (t[i + 2] == '\xA8' || t[i + 2] == '\xA9')) {
      esc = t[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      skip = 3;
    }
    if (esc != nullptr) {
      out->put(t.data() + run, i - run);
      out->put(esc, 6);
      i += skip;
      run = i;
      continue;
    }
    // An 0xE2 that begins some other character stays in the run and is copied unchanged.
    ++i;
  }
}

void newline(int depth, Writer* out) {
  out->put('\n');
  out->spaces(static_cast<size_t>(depth) * 2);
}

// Checks one whole text without recursion: `stack` holds the opening bracket of each container
// still open, so deep nesting uses heap and not call stack. With `members_` set it also notes the
// members of a root object, and ignores those of nested ones.
class Validator {
 public:
  Validator(std::string_view t, std::vector<JsonMember>* members)
      : t_(t), n_(t.size()), members_(members) {}

  // The outer loop reads the start of one value per turn. The inner loop then runs after each
  // finished value, closing as many containers as end there, until a comma leads back to the next
  // value or the text is done.
  Status run() {
    skipSpace();
    for (;;) {
      // A value is expected at i_.
      if (i_ >= n_) return fail("unexpected end of JSON input");
      char c = t_[i_];
      bool scalarDone = false;
      if (c == '{' || c == '[') {
        // Checked before the bracket is looked at further, so at the limit even an empty container
        // is refused.
        if (stack.size() >= kMaxDepth) return fail("exceeded max depth");
        ++i_;
        skipSpace();
        char close = c == '{' ? '}' : ']';
        // An empty container is a finished value at once and is never pushed. After a comma this
        // test is not reached, which is why "[1,]" and a trailing comma in an object fail.
        if (i_ < n_ && t_[i_] == close) {
          ++i_;
          scalarDone = true;
        } else {
          // Pushed before key() runs, because key() takes a stack of one entry to mean that the
          // key belongs to the root object.
          stack.push_back(c);
          if (c == '{') {
            Status s = key();
            if (!s.ok()) return s;
          }
          continue;
        }
      } else if (c == '"') {
        Status s = string();
        if (!s.ok()) return s;
        scalarDone = true;
      } else {
        if (c == '-' || isDigit(c)) {
          Status s = number();
          if (!s.ok()) return s;
        } else if (c == 't') {
          if (!literal("true")) return fail("invalid literal");
        } else if (c == 'f') {
          if (!literal("false")) return fail("invalid literal");
        } else if (c == 'n') {
          if (!literal("null")) return fail("invalid literal");
        } else {
          return failChar("looking for beginning of value");
        }
        scalarDone = true;
      }
      (void)scalarDone;
      // After a value: close containers or move to the next element.
      for (;;) {
        // Runs before the whitespace is skipped, so the value ends at its own last byte. For
        // {"a":[1]} the 1 finishes with two entries on the stack and is passed over; once the ]
        // has popped one, the value becomes "[1]". The entry at back() was added by key() before
        // the value began.
        if (members_ != nullptr && stack.size() == 1 && stack[0] == '{') {
          members_->back().value = t_.substr(valueStart_, i_ - valueStart_);
        }
        skipSpace();
        if (stack.empty()) {
          if (i_ != n_) return failChar("after top-level value");
          return Status::Ok();
        }
        if (i_ >= n_) return fail("unexpected end of JSON input");
        char top = stack.back();
        char d = t_[i_];
        if (d == ',') {
          ++i_;
          skipSpace();
          if (top == '{') {
            Status s = key();
            if (!s.ok()) return s;
          }
          break;  // next value
        }
        if ((top == '{' && d == '}') || (top == '[' && d == ']')) {
          ++i_;
          stack.pop_back();
          continue;
        }
        return failChar(top == '{' ? "after object key:value pair" : "after array element");
      }
    }
  }

 private:
  void skipSpace() { i_ = skipSpaces(t_, i_); }

  // The offset is the byte position where the scan stood, so callers move i_ to the offending byte
  // first when they want it reported.
  Status fail(const std::string& what) {
    return Status::Error(what + " (offset " + std::to_string(i_) + ")");
  }

  // Running out of text is reported as such whatever the context. Bytes outside printable ASCII
  // are shown in hex, which keeps stray control or UTF-8 bytes out of the message.
  Status failChar(const char* context) {
    if (i_ >= n_) return fail("unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(t_[i_]);
    std::string shown;
    if (c >= 0x20 && c < 0x7f) {
      shown = std::string("'") + static_cast<char>(c) + "'";
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02x", c);
      shown = buf;
    }
    return fail("invalid character " + shown + " " + context);
  }

  // Reads a key, its colon and the blanks on both sides, and leaves i_ at the first byte of the
  // value. Repeated names are all recorded, in text order.
  Status key() {
    if (i_ >= n_) return fail("unexpected end of JSON input");
    if (t_[i_] != '"') return failChar("looking for beginning of object key string");
    size_t keyStart = i_;
    Status s = string();
    if (!s.ok()) return s;
    size_t keyEnd = i_;
    skipSpace();
    if (i_ >= n_) return fail("unexpected end of JSON input");
    if (t_[i_] != ':') return failChar("after object key");
    ++i_;
    skipSpace();
    if (members_ != nullptr && stack.size() == 1) {
      members_->push_back({decodeJsonString(t_.substr(keyStart, keyEnd - keyStart)), {}});
      valueStart_ = i_;
    }
    return Status::Ok();
  }

  // On a mismatch i_ stays put, so the error points at the start of the word. Letters that follow
  // a full match, as in "truex", are rejected by the check after the value.
  bool literal(const char* word) {
    size_t len = std::strlen(word);
    if (t_.substr(i_, len) != word) return false;
    i_ += len;
    return true;
  }

  Status number() {
    if (t_[i_] == '-') ++i_;
    if (i_ >= n_ || !isDigit(t_[i_])) return failChar("in numeric literal");
    // Nothing may follow a leading zero but a fraction or an exponent. In "01" the number ends
    // after the 0, and the 1 is then refused as a stray character after the value.
    if (t_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < n_ && isDigit(t_[i_])) ++i_;
    }
    if (i_ < n_ && t_[i_] == '.') {
      ++i_;
      if (i_ >= n_ || !isDigit(t_[i_])) return failChar("after decimal point in numeric literal");
      while (i_ < n_ && isDigit(t_[i_])) ++i_;
    }
    if (i_ < n_ && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < n_ && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= n_ || !isDigit(t_[i_])) return failChar("in exponent of numeric literal");
      while (i_ < n_ && isDigit(t_[i_])) ++i_;
    }
    return Status::Ok();
  }

  Status string() {
    ++i_;  // opening quote
    for (;;) {
      while (i_ < n_ && kBytes.plainInString[u8(t_[i_])]) ++i_;
      if (i_ >= n_) return fail("unexpected end of JSON input");
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return Status::Ok();
      }
      if (c == '\\') {
        ++i_;
        if (i_ >= n_) return fail("unexpected end of JSON input");
        char e = t_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (i_ + k >= n_ || !isHex(t_[i_ + k])) {
              // Moves to the exact byte that is not a hex digit, or to the end of the text, before
              // reporting.
              i_ += k;
              return failChar("in \\u hexadecimal character escape");
            }
          }
          // i_ stands on the u, so this passes it and the four digits. Surrogates are not paired
          // here; decodeJsonString settles what a lone one becomes.
          i_ += 5;
        } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
          ++i_;
        } else {
          return failChar("in string escape code");
        }
        continue;
      }
      if (c < 0x20) return failChar("in string literal");
      if (c < 0x80) {
        ++i_;
        continue;
      }
      size_t len = utf8Length(t_.substr(i_));
      if (len == 0) return fail("invalid UTF-8 in string");
      i_ += len;
    }
  }

  std::string_view t_;
  size_t n_;
  size_t i_ = 0;
  std::vector<char> stack;
  std::vector<JsonMember>* members_;
  size_t valueStart_ = 0;
};

// Expects a code point up to 0x10FFFF that is no surrogate, which decodeJsonString sees to. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void appendUtf8(unsigned cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The caller must know that four hex digits stand at i: neither the length nor the digits are
// checked, and what is not a digit or a to f is taken as A to F.
unsigned hex4(std::string_view t, size_t i) {
  unsigned v = 0;
  for (size_t k = 0; k < 4; ++k) {
    char c = t[i + k];
    v <<= 4;
    if (isDigit(c)) {
      v |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<unsigned>(c - 'a' + 10);
    } else {
      v |= static_cast<unsigned>(c - 'A' + 10);
    }
  }
  return v;
}

}  // namespace

Status validateJson(std::string_view text, std::vector<JsonMember>* members) {
  // The list is emptied at the start and again on failure, so a caller never sees members of an
  // earlier text or of one that turned out invalid.
  if (members != nullptr) members->clear();
  Status s = Validator(text, members).run();
  if (!s.ok() && members != nullptr) members->clear();
  return s;
}

// Appends to `out`, which is not cleared. Outside strings, bytes up to the next blank or quote are
// copied as one run; strings go through copyString, so blanks inside them survive. `t` must have
// passed validation.
void compactJson(std::string_view t, std::string* out) {
  Writer w(out, t.size());
  const size_t n = t.size();
  size_t i = skipSpaces(t, 0);
  while (i < n) {
    if (t[i] == '"') {
      i = copyString(t, i, &w);
    } else {
      size_t start = i;
      ++i;
      while (i < n && t[i] != '"' && !isSpace(t[i])) ++i;
      w.put(t.data() + start, i - start);
    }
    i = skipSpaces(t, i);
  }
}

namespace {

// The indenter behind `indentJson` and `indentJsonInPieces`: after each token, when `flush`
// is set and the output holds at least `piece` bytes, they go to `flush` and the output is
// emptied.
bool indentInto(std::string_view t, int depth, std::string* out, std::size_t piece,
                const std::function<bool(std::string_view)>* flush) {
  // Indenting a compact document makes it about two to three times larger.
  Writer w(out, flush ? piece + 4096 : t.size() * 3);
  const size_t n = t.size();
  size_t i = skipSpaces(t, 0);
  while (i < n) {
    char c = t[i];
    switch (c) {
      case '"':
        i = copyString(t, i, &w);
        break;
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        // Looks past blanks for the closing bracket, so "{ }" comes out as "{}" on one line and
        // the depth does not change.
        size_t j = skipSpaces(t, i + 1);
        w.put(c);
        if (j < n && t[j] == close) {
          w.put(close);
          i = j + 1;
        } else {
          ++depth;
          newline(depth, &w);
          i = j;
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        newline(depth, &w);
        w.put(c);
        ++i;
        break;
      case ',':
        w.put(',');
        newline(depth, &w);
        ++i;
        break;
      case ':':
        w.put(": ", 2);
        ++i;
        break;
      // Numbers and literals. Blanks were skipped and the structural bytes have their own cases,
      // so the run takes in at least one byte and the outer loop moves on.
      default: {
        size_t start = i;
        while (i < n && !kBytes.tokenEnd[u8(t[i])]) ++i;
        w.put(t.data() + start, i - start);
      }
    }
    i = skipSpaces(t, i);
    // The size is checked between tokens, so a piece may exceed `piece` by the last token, however
    // long that string is. The view handed to `flush` is valid only during the call, since the
    // buffer is cleared right after it.
    if (flush != nullptr && out->size() >= piece) {
      if (!(*flush)(*out)) return false;
      out->clear();
    }
  }
  if (flush != nullptr && !out->empty()) {
    if (!(*flush)(*out)) return false;
    out->clear();
  }
  return true;
}

}  // namespace

// The first line gets no indentation; `depth` counts for the lines after it, so the result can be
// placed behind a key at that depth.
void indentJson(std::string_view t, int depth, std::string* out) {
  (void)indentInto(t, depth, out, 0, nullptr);
}

// Gives false as soon as the sink does, with the rest of the text not sent. Empty output does not
// reach the sink at all.
bool indentJsonInPieces(std::string_view valid, int depth, std::size_t piece,
                        const std::function<bool(std::string_view)>& sink) {
  std::string buffer;
  return indentInto(valid, depth, &buffer, piece, &sink);
}

// --- JsonStream ---

enum class JsonStream::State : unsigned char {
  kValue,   // a value is expected
  kOpen,    // after '{' or '[' (`opened_`): its close, or its first member or element
  kKey,     // an object's key is expected
  kColon,   // after a key
  kAfter,   // after a value inside a container: ',' or the close
  kString,  // inside a string
  kNumber,  // inside a number (`numberPhase_`)
  kEnd,     // after the text's value: only whitespace may follow
  kFailed,
};

namespace {

// A line feed and the blanks of the deepest indentation, with room to copy it in blocks.
constexpr size_t kCopyBlock = 16;
// One ready-made line holding the line feed and every blank that could be needed. The extra block
// at its end lets putIndent read a full block past the deepest indentation.
struct IndentLine {
  char text[1 + 2 * kMaxDepth + kCopyBlock];
  constexpr IndentLine() : text() {
    text[0] = '\n';
    for (size_t k = 1; k < sizeof text; ++k) text[k] = ' ';
  }
};
constexpr IndentLine kIndentLine;

// Room beyond a full piece for the most text that is written before the next look at the
// piece's size: a short run copied in one block, an escape, a bracket, a line feed and the
// deepest indentation (copied in blocks).
constexpr size_t kEmitSlack = sizeof kIndentLine.text + 4 * kCopyBlock;

// Copies whole blocks but moves on by the exact length. At depth 3 that is 7 bytes out of a
// 16-byte block; the 9 surplus blanks are overwritten by what comes next, and the slack behind the
// piece gives them room.
inline char* putIndent(char* o, size_t depth) {
  size_t k = 1 + 2 * depth;
  for (size_t c = 0; c < k; c += kCopyBlock) std::memcpy(o + c, kIndentLine.text + c, kCopyBlock);
  return o + k;
}

// Where a number stands in the JSON grammar. The phase is kept between calls, so a number may be
// split at any byte.
enum NumberPhase : unsigned char {
  kNumberStart,
  kAfterMinus,
  kAfterZero,
  kIntDigits,
  kAfterDot,
  kFracDigits,
  kAfterE,
  kAfterExpSign,
  kExpDigits,
};

// A number may stop after a digit, but not after a minus, a dot, an e or an exponent sign.
bool numberMayEnd(unsigned char phase) {
  return phase == kAfterZero || phase == kIntDigits || phase == kFracDigits || phase == kExpDigits;
}

// Takes the char itself for <, > and &, and the third byte of the UTF-8 form for U+2028 and
// U+2029. Callers pass one of these five, so the default stands for 0xA9.
const char* escapeOf(unsigned char c) {
  switch (c) {
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    case 0xA8:
      return "\\u2028";
    default:
      return "\\u2029";
  }
}

// Length of the UTF-8 sequence its first byte announces; 0 for a byte no sequence begins with.
inline size_t utf8Announced(unsigned char c) {
  // Knowing the announced length lets the stream tell a sequence cut off by the end of the text,
  // for which it waits, from a malformed one, which fails.
  return c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
}

enum class NumberScan { kDone, kWait, kFail };

// Goes on with a number from p[*at]: kDone when it ended just before p[*at], kWait when the
// text ended inside it, kFail when it cannot be one.
NumberScan scanNumber(const char* p, size_t n, size_t* at, unsigned char* phase) {
  size_t i = *at;
  unsigned char ph = *phase;
  NumberScan result = NumberScan::kWait;
  for (; i < n; ++i) {
    char c = p[i];
    bool digit = isDigit(c);
    if (ph == kIntDigits || ph == kFracDigits || ph == kExpDigits) {
      if (digit) continue;
      if (ph != kExpDigits && (c == 'e' || c == 'E')) {
        ph = kAfterE;
      } else if (ph == kIntDigits && c == '.') {
        ph = kAfterDot;
      } else {
        result = NumberScan::kDone;
        break;
      }
      continue;
    }
    switch (ph) {
      case kNumberStart:
        // The caller has checked that the first byte is a minus or a digit.
        ph = c == '-' ? kAfterMinus : c == '0' ? kAfterZero : kIntDigits;
        continue;
      case kAfterMinus:
        if (!digit) return NumberScan::kFail;
        ph = c == '0' ? kAfterZero : kIntDigits;
        continue;
      case kAfterZero:
        if (c == '.') {
          ph = kAfterDot;
        } else if (c == 'e' || c == 'E') {
          ph = kAfterE;
        } else {
          result = NumberScan::kDone;
          // Leaves just the switch; the break after the switch then ends the loop. The `continue`
          // in the other cases skips that one.
          break;
        }
        continue;
      case kAfterDot:
        if (!digit) return NumberScan::kFail;
        ph = kFracDigits;
        continue;
      case kAfterE:
        if (c == '+' || c == '-') {
          ph = kAfterExpSign;
        } else if (digit) {
          ph = kExpDigits;
        } else {
          return NumberScan::kFail;
        }
        continue;
      default:  // kAfterExpSign
        if (!digit) return NumberScan::kFail;
        ph = kExpDigits;
        continue;
    }
    break;
  }
  *at = i;
  *phase = ph;
  return result;
}

}  // namespace

// Without a pick function no member is ever wanted, so this form checks the text and finds the
// members but allocates no output buffer.
JsonStream::JsonStream() : state_(State::kValue) {}

JsonStream::JsonStream(Pick pick, Sink sink, std::size_t pieceSize)
    : pick_(std::move(pick)),
      sink_(std::move(sink)),
      pieceSize_(pieceSize < 1 ? 1 : pieceSize),
      state_(State::kValue) {}

JsonStream::~JsonStream() = default;

bool JsonStream::failed() const { return state_ == State::kFailed; }

// `text` is the whole text so far, not just the new part: it must begin with the bytes passed
// before. Since offsets are kept between calls and not pointers, the caller's buffer may move as
// it grows.
void JsonStream::advance(std::string_view text) {
  if (state_ != State::kFailed && text.size() > pos_) run(text);
}

bool JsonStream::finish(std::string_view text) {
  advance(text);
  members_.clear();
  // No byte follows to end such a number, so the scanner is still waiting. "12" is accepted here,
  // "1." is not, and "[1" fails because a container is open.
  if (state_ == State::kNumber && pos_ == text.size()) {
    // The text ends with a number; the top-level value is the only one that may.
    state_ = numberMayEnd(numberPhase_) && depth_ == 0 ? State::kEnd : State::kFailed;
  }
  if (state_ != State::kEnd || pos_ != text.size()) {
    state_ = State::kFailed;
    len_ = 0;
    return false;
  }
  // Offsets become pieces of the text only now that it is complete. An empty root object never
  // sets rootObject_, so it gives true with no members.
  if (rootObject_) {
    members_.reserve(places_.size());
    for (const Place& m : places_) {
      members_.push_back({m.name, text.substr(m.start, m.end - m.start)});
    }
  }
  return true;
}

// Sends what the buffer holds and gives the place to write next. When the sink refuses, it is
// dropped and null comes back: indenting stops for this and later members, while the text is still
// checked to its end.
char* JsonStream::handOver(char* o) {
  std::size_t k = static_cast<std::size_t>(o - buf_.get());
  if (k > 0 && !sink_(std::string_view(buf_.get(), k))) {
    sink_ = nullptr;
    return nullptr;
  }
  return buf_.get();
}

// Fills the piece, sends it and goes on. With a piece size of 4, 2 bytes buffered and 5 to copy,
// it takes 2, hands over, then takes 3. The result is null once the sink has refused.
char* JsonStream::copyOut(char* o, const char* from, std::size_t k) {
  char* pieceEnd = buf_.get() + pieceSize_;
  while (o != nullptr && k > 0) {
    if (o >= pieceEnd) {
      o = handOver(o);
      continue;
    }
    std::size_t take = std::min(k, static_cast<std::size_t>(pieceEnd - o));
    std::memcpy(o, from, take);
    o += take;
    from += take;
    k -= take;
  }
  return o;
}

// The states are labels of one loop over the text. `o` is where indented text goes, null
// when none is wanted; `depth` the number of open containers. Both live in locals and go back
// to the members when the text so far is used up.
void JsonStream::run(std::string_view t) {
  const char* const p = t.data();
  const size_t n = t.size();
  size_t i = pos_;
  size_t depth = depth_;
  char* o = emitting_ ? buf_.get() + len_ : nullptr;
  char* pieceEnd = buf_ ? buf_.get() + pieceSize_ : nullptr;
  // Sized once for the deepest nesting, so pushing a bracket below is a plain store.
  if (stack_.empty()) stack_.resize(kMaxDepth);
  char c;
  const bool* plain;
  size_t run;

  // Copies p[from, from + k) to the indented text (a short run in one block when it can).
#define TVR_COPY(from, k)                               \
  do {                                                  \
    size_t k_ = (k);                                    \
    if (k_ <= kCopyBlock && (from) + kCopyBlock <= n) { \
      std::memcpy(o, p + (from), kCopyBlock);           \
      o += k_;                                          \
    } else {                                            \
      o = copyOut(o, p + (from), k_);                   \
    }                                                   \
  } while (0)
// May turn `o` into null, so code after it must test `o` again before writing.
#define TVR_CHECK_PIECE() \
  if (o != nullptr && o >= pieceEnd) o = handOver(o)

  switch (state_) {
    case State::kValue:
      goto value;
    case State::kOpen:
      goto open;
    case State::kKey:
      goto key;
    case State::kColon:
      goto colon;
    case State::kAfter:
      goto after;
    case State::kString:
      goto string;
    case State::kNumber:
      goto number;
    case State::kEnd:
      goto end;
    case State::kFailed:
      goto out;
  }

value:
  TVR_CHECK_PIECE();
  i = skipSpaces(t, i);
  if (i >= n) {
    state_ = State::kValue;
    goto out;
  }
  // Taken up only when the value's first byte is there. If the text ends in the blanks after the
  // colon, the flag stays set for the next call, and `pick_` is still asked once per member.
  if (memberNext_) {
    memberNext_ = false;
    memberOpen_ = true;
    // The end offset is provisional; it is set when the value is done.
    places_.push_back({keyName_, i, i});
    bool wanted = pick_ && pick_(keyName_);
    if (wanted && sink_) {
      if (!buf_) {
        // Made for the first wanted member and reused by later ones, so a text with no wanted
        // member costs no buffer.
        buf_.reset(new char[pieceSize_ + kEmitSlack]);
        pieceEnd = buf_.get() + pieceSize_;
      }
      o = buf_.get();
    }
  }
  c = p[i];
  if (c == '"') {
    keyString_ = false;
    if (o) *o++ = '"';
    ++i;
    goto string;
  }
  if (c == '{' || c == '[') {
    if (depth >= static_cast<size_t>(kMaxDepth)) goto failed;
    if (o) *o++ = c;
    opened_ = c;
    ++i;
    goto open;
  }
  if (c == '-' || isDigit(c)) {
    numberPhase_ = kNumberStart;
    goto number;
  }
  if (c == 't' || c == 'f' || c == 'n') {
    std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    size_t k = 0;
    while (k < word.size() && i + k < n && p[i + k] == word[k]) ++k;
    // A word cut off by the end of the text leaves i at its first letter, so "tru" is read again
    // from the t when more text comes. Nothing has been written for it by then.
    if (k < word.size()) {
      if (i + k < n) goto failed;
      state_ = State::kValue;  // the end of the text: wait for more
      goto out;
    }
    if (o) {
      std::memcpy(o, word.data(), k);
      o += k;
    }
    i += k;
    goto valueDone;
  }
  goto failed;

open : {
  i = skipSpaces(t, i);
  if (i >= n) {
    state_ = State::kOpen;
    goto out;
  }
  char close = opened_ == '{' ? '}' : ']';
  if (p[i] == close) {
    if (o) *o++ = close;
    ++i;
    goto valueDone;
  }
  if (depth == 0 && opened_ == '{') rootObject_ = true;
  // From here `depth` counts the new container, root included, so a member is indented as it sits
  // in the whole document: for {"a":[1]} the text sent is "[", a line feed, four blanks, "1", a
  // line feed, two blanks, "]".
  stack_[depth++] = opened_;
  if (o) o = putIndent(o, depth);
  if (opened_ == '{') goto key;
  goto value;
}

key:
  TVR_CHECK_PIECE();
  i = skipSpaces(t, i);
  if (i >= n) {
    state_ = State::kKey;
    goto out;
  }
  if (p[i] != '"') goto failed;
  keyString_ = true;
  // An offset into the whole text, so the name can be decoded in one go even when the key came in
  // over several calls.
  keyStart_ = i;
  if (o) *o++ = '"';
  ++i;
  goto string;

colon:
  i = skipSpaces(t, i);
  if (i >= n) {
    state_ = State::kColon;
    goto out;
  }
  if (p[i] != ':') goto failed;
  if (o) {
    o[0] = ':';
    o[1] = ' ';
    o += 2;
  }
  ++i;
  // Marks the coming value as a root member; values deeper down do not set it.
  if (rootObject_ && depth == 1) memberNext_ = true;
  goto value;

valueDone:
  if (depth == 0) goto end;
  // Values nested in the member finish at a greater depth, so this holds only when the member's
  // own value ends. What is buffered is sent and `o` goes back to null, which keeps the comma and
  // the next key out of the output.
  if (memberOpen_ && depth == 1) {
    memberOpen_ = false;
    places_.back().end = i;
    if (o) handOver(o);
    o = nullptr;
  }
  // fall through
after : {
  TVR_CHECK_PIECE();
  i = skipSpaces(t, i);
  if (i >= n) {
    state_ = State::kAfter;
    goto out;
  }
  c = p[i];
  char top = stack_[depth - 1];
  if (c == ',') {
    if (o) {
      *o++ = ',';
      o = putIndent(o, depth);
    }
    ++i;
    if (top == '{') goto key;
    goto value;
  }
  if (c == (top == '{' ? '}' : ']')) {
    // Lowered first, so the closing bracket lines up with the line that opened the container.
    --depth;
    if (o) {
      o = putIndent(o, depth);
      *o++ = c;
    }
    ++i;
    goto valueDone;
  }
  goto failed;
}

string:
  // While indenting, the scan must also stop at <, > and & to escape them; when only checking, it
  // can run over them.
  plain = o ? kBytes.plainCopied : kBytes.plainInString;
  run = i;  // the bytes from here to i go to the indented text as they are
  for (;;) {
    while (i < n && plain[u8(p[i])]) ++i;
    if (i >= n) break;
    unsigned char b = u8(p[i]);
    if (b == '"') {
      ++i;
      if (o) {
        TVR_COPY(run, i - run);
        TVR_CHECK_PIECE();
      }
      if (!keyString_) goto valueDone;
      if (rootObject_ && depth == 1) {
        // Decoded so that `pick_` and the member list get the plain name, whatever escapes the
        // text used.
        keyName_ = decodeJsonString(t.substr(keyStart_, i - keyStart_));
      }
      goto colon;
    }
    if (b == '\\') {
      if (i + 1 >= n) break;
      char e = p[i + 1];
      if (e == 'u') {
        size_t k = 2;
        while (k < 6 && i + k < n && isHex(p[i + k])) ++k;
        if (k < 6) {
          if (i + k < n) goto failed;
          break;
        }
        i += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                 e == 'r' || e == 't') {
        i += 2;
      } else {
        goto failed;
      }
      continue;
    }
    if (b < 0x20) goto failed;
    size_t len = 1;
    bool escaped = b < 0x80;  // <, > or & in indented text
    if (!escaped) {
      len = utf8Announced(b);
      if (len == 0) goto failed;
      if (i + len > n) break;
      if (utf8Length(std::string_view(p + i, len)) != len) goto failed;
      escaped =
          o && b == 0xE2 && u8(p[i + 1]) == 0x80 && (u8(p[i + 2]) == 0xA8 || u8(p[i + 2]) == 0xA9);
      // The first two bytes are the same for both separators; the third one picks the escape.
      if (escaped) b = u8(p[i + 2]);
    }
    if (escaped && o) {
      TVR_COPY(run, i - run);
      // The copy just above may have handed over a piece and been refused, so `o` is tested again.
      if (o) {
        std::memcpy(o, escapeOf(b), 6);
        o += 6;
        TVR_CHECK_PIECE();
      }
      run = i + len;
      // With the output gone, <, > and & need no stop any more.
      if (!o) plain = kBytes.plainInString;
    }
    i += len;
  }
  // The text so far ends inside the string.
  if (o) {
    TVR_COPY(run, i - run);
    TVR_CHECK_PIECE();
  }
  state_ = State::kString;
  goto out;

number : {
  size_t start = i;
  NumberScan r = scanNumber(p, n, &i, &numberPhase_);
  if (r == NumberScan::kFail) goto failed;
  if (o) {
    TVR_COPY(start, i - start);
    TVR_CHECK_PIECE();
  }
  if (r == NumberScan::kDone) goto valueDone;
  state_ = State::kNumber;
  goto out;
}

end:
  i = skipSpaces(t, i);
  if (i < n) goto failed;
  state_ = State::kEnd;
  goto out;

failed:
  // Text still buffered is dropped, but pieces sent earlier stay with the sink. A caller must wait
  // for finish() before taking the indented text as belonging to valid JSON.
  state_ = State::kFailed;
  o = nullptr;

out:
#undef TVR_COPY
#undef TVR_CHECK_PIECE
  // Puts the locals back so the next call resumes at this byte; `len_` keeps the bytes of a piece
  // that is not yet full.
  emitting_ = o != nullptr;
  len_ = o ? static_cast<size_t>(o - buf_.get()) : 0;
  depth_ = depth;
  pos_ = i;
}

JsonKind jsonKind(std::string_view valid) {
  size_t i = skipSpaces(valid, 0);
  // Goes by the first byte alone and checks nothing else. Empty or blank text counts as null.
  char c = i < valid.size() ? valid[i] : 'n';
  switch (c) {
    case '{':
      return JsonKind::kObject;
    case '[':
      return JsonKind::kArray;
    case '"':
      return JsonKind::kString;
    case 't':
    case 'f':
      return JsonKind::kBool;
    case 'n':
      return JsonKind::kNull;
    default:
      return JsonKind::kNumber;
  }
}

const char* jsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBool:
      return "bool";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kString:
      return "string";
    case JsonKind::kArray:
      return "array";
    case JsonKind::kObject:
      return "object";
  }
  return "value";
}

bool objectMembers(std::string_view t, std::vector<JsonMember>* members) {
  // Another kind of value is turned away by its first byte, without being validated. `members`
  // must not be null here, unlike in validateJson.
  if (jsonKind(t) != JsonKind::kObject) {
    members->clear();
    return false;
  }
  return validateJson(t, members).ok();
}

std::string decodeJsonString(std::string_view token) {
  std::string out;
  // Too short to hold two quotes, which gives empty text. Beyond this the token has to be valid,
  // as escapes are read without bounds checks.
  if (token.size() < 2) return out;
  std::string_view t = token.substr(1, token.size() - 2);
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    char e = t[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        unsigned cp = hex4(t, i);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= t.size() && t[i] == '\\' && t[i + 1] == 'u') {
          unsigned lo = hex4(t, i + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          } else {
            // A high surrogate without its low half becomes U+FFFD, and i stays before the second
            // escape, which is then decoded on its own.
            cp = 0xFFFD;
          }
        } else if (cp >= 0xD800 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        appendUtf8(cp, &out);
        break;
      }
      // A quote, backslash or slash stands for itself.
      default:
        out.push_back(e);
    }
  }
  return out;
}

// Folds ASCII letters only and does not depend on the locale; other bytes must be equal.
bool namesMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Takes any bytes and appends a valid token, quotes included. The extra escapes are the ones
// copyString applies, so values set as text and as raw JSON come out alike.
void appendJsonString(std::string_view s, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // An invalid byte becomes U+FFFD.
      size_t len = utf8Length(s.substr(i));
      if (len == 0) {
        out->append("\\ufffd");
        // Moves by a single byte, so each invalid byte gives its own U+FFFD and a valid character
        // right after it is kept.
        ++i;
        continue;
      }
      if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out->append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      } else {
        out->append(s.data() + i, len);
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '<':
        out->append("\\u003c");
        break;
      case '>':
        out->append("\\u003e");
        break;
      case '&':
        out->append("\\u0026");
        break;
      default:
        if (c < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out->push_back('"');
}

// Values are stored already encoded, so text() only has to join them. Setting a name again
// replaces its value.
JsonObject& JsonObject::set(const std::string& name, const std::string& value) {
  std::string enc;
  appendJsonString(value, &enc);
  members_[name] = std::move(enc);
  return *this;
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and ranks above making a std::string. `value` must not be null.
JsonObject& JsonObject::set(const std::string& name, const char* value) {
  return set(name, std::string(value));
}

JsonObject& JsonObject::set(const std::string& name, std::int64_t value) {
  members_[name] = std::to_string(value);
  return *this;
}

JsonObject& JsonObject::set(const std::string& name, bool value) {
  members_[name] = value ? "true" : "false";
  return *this;
}

// `valid` is not checked, and bad JSON would end up in the object's text as it is; the caller
// validates first.
JsonObject& JsonObject::setRaw(const std::string& name, std::string_view valid) {
  std::string enc;
  compactJson(valid, &enc);
  members_[name] = std::move(enc);
  return *this;
}

std::string JsonObject::text() const {
  // Three bytes for the braces and the line feed, and four per member for two quotes, a colon and
  // a comma. {"a":1} reserves 3 + 1 + 1 + 4 = 9 and uses 8. Escapes in a name can go beyond the
  // estimate, and the string then grows.
  size_t total = 3;
  for (const auto& [name, value] : members_) total += name.size() + value.size() + 4;
  std::string out;
  out.reserve(total);
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : members_) {
    if (!first) out.push_back(',');
    first = false;
    appendJsonString(name, &out);
    out.push_back(':');
    out.append(value);
  }
  out.append("}\n");
  return out;
}

}  // namespace tavaro
