/*
 * Turns the text of requests into checked values and turns values and errors into JSON answers. A
 * body passes parseJsonBody, which checks size, encoding and nesting before parseJsonText hands it
 * to the JSON library's event parser; BodyBuilder receives the events and asks wholeNumberText
 * about numbers that arrive as floating point. Query strings are split first and each piece is
 * decoded afterwards by percentDecode. Nothing is kept between calls, and bad input comes back as
 * nullopt or an error Outcome.
 */
#include "http_message.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "utf8.h"

namespace tavaro::cloud {

namespace {

using json = nlohmann::json;

/// The exact decimal text of a JSON number literal when it is a whole number of at most 40
/// digits ("-1.50e3" gives "-1500", "2.5" and "1e400" give nothing).
std::optional<std::string> wholeNumberText(const std::string& literal) {
  // The literal is held as digits times ten to the power shift, with no rounding. "-1.50e3" gives
  // digits "150" and shift -2 + 3 = 1, so one zero is appended and the result is "-1500".
  std::size_t i = 0;
  const bool negative = i < literal.size() && literal[i] == '-';
  if (negative) ++i;
  std::string digits;   // integer and fraction digits
  long long shift = 0;  // decimal exponent applied to `digits`
  while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') digits += literal[i++];
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') {
      digits += literal[i++];
      --shift;
    }
  }
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
      expNegative = literal[i++] == '-';
    }
    long long exp = 0;
    while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') {
      // The exponent stops growing once it reaches 100000, so a very long one cannot overflow. Its
      // remaining digits are still consumed, because the check for leftover text needs i to reach
      // the end.
      if (exp < 100000) exp = exp * 10 + (literal[i] - '0');
      ++i;
    }
    shift += expNegative ? -exp : exp;
  }
  if (i != literal.size() || digits.empty()) return std::nullopt;
  std::size_t first = digits.find_first_not_of('0');
  // Zero is answered before the length check, so "0e999" is "0", and "-0.0" loses its sign.
  if (first == std::string::npos) return std::string("0");
  digits.erase(0, first);
  // Zeros at the end of the fraction cancel against a negative shift: "2.50e1" has "250" and -1,
  // which becomes "25" and 0. The first digit is not zero here, so the loop stops before digits is
  // empty.
  while (shift < 0 && digits.back() == '0') {
    digits.pop_back();
    ++shift;
  }
  if (shift < 0) return std::nullopt;  // a fraction remains
  // Checked before the zeros are appended, so a short literal with a huge exponent cannot ask for
  // a huge string.
  if (static_cast<long long>(digits.size()) + shift > 40) return std::nullopt;
  digits.append(static_cast<std::size_t>(shift), '0');
  return (negative ? "-" : "") + digits;
}

/// Builds the JSON value like the library's own parser, but hands whole numbers of
/// "integerValue" members that the parser would round on as exact text (see parseJsonText).
class BodyBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit BodyBuilder(json& out) : json_sax_dom_parser(out, /*allow_exceptions=*/false) {}

  // sax_parse is a template over the handler's type, so these methods take the events by hiding
  // the base's methods of the same names.
  bool key(std::string& k) {
    integerMember_ = k == "integerValue";
    return json_sax_dom_parser::key(k);
  }
  // The library reports a number here when it has a fraction or exponent or does not fit 64 bits.
  // Under "integerValue", 1e3 is stored as the string "1000", while 2.5 has no whole text and
  // stays a double.
  bool number_float(double value, const std::string& literal) {
    if (std::exchange(integerMember_, false)) {
      if (auto text = wholeNumberText(literal)) {
        std::string s = std::move(*text);
        return json_sax_dom_parser::string(s);
      }
    }
    return json_sax_dom_parser::number_float(value, literal);
  }
  // Every other value ends what the last key named.
  bool null() { return clear(json_sax_dom_parser::null()); }
  bool boolean(bool v) { return clear(json_sax_dom_parser::boolean(v)); }
  bool number_integer(std::int64_t v) { return clear(json_sax_dom_parser::number_integer(v)); }
  bool number_unsigned(std::uint64_t v) { return clear(json_sax_dom_parser::number_unsigned(v)); }
  bool string(std::string& v) { return clear(json_sax_dom_parser::string(v)); }
  bool binary(json::binary_t& v) { return clear(json_sax_dom_parser::binary(v)); }
  bool start_object(std::size_t n) { return clear(json_sax_dom_parser::start_object(n)); }
  // Opening an array or object also clears the flag, so in {"integerValue": [1e3]} the inner
  // number stays a double.
  bool start_array(std::size_t n) { return clear(json_sax_dom_parser::start_array(n)); }

 private:
  bool clear(bool result) {
    integerMember_ = false;
    return result;
  }
  // True only between an "integerValue" key and the start of its value.
  bool integerMember_ = false;
};

}  // namespace

std::optional<nlohmann::json> parseJsonText(std::string_view text) {
  // The library's reader takes a NUL byte for the end of its input; here it is part of the text.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  json out;
  BodyBuilder builder(out);
  // Exceptions are off, so a fault shows as a false result or in is_errored. Text left over after
  // the first value is a fault too.
  if (!json::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored()) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two characters must follow the "%": "%4" fails and "%41" passes.
      if (i + 2 >= text.size()) return std::nullopt;
      int h = hex(text[i + 1]), l = hex(text[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      // The decoded byte goes straight to the output and is not looked at again, so "%2B" stays a
      // plus sign even when plusIsSpace is set. The bytes need not form valid UTF-8;
      // parseQueryString checks that itself.
      out.push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Outcome<std::vector<std::pair<std::string, std::string>>> parseQueryString(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= q.size()) {
    std::size_t amp = q.find('&', start);
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its name or
    // value.
    std::string_view part = q.substr(start, amp == std::string_view::npos ? q.npos : amp - start);
    if (!part.empty()) {
      // Only the first "=" divides: "a=b=c" gives a and "b=c", and "a" alone gives an empty value.
      std::size_t eq = part.find('=');
      auto name = percentDecode(part.substr(0, eq), true);
      auto value = percentDecode(
          eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
      if (!name || !value) return invalidArgument("The query string has a broken %-escape.");
      // Checked after decoding, since escapes such as "%FF" can produce invalid bytes from plain
      // ASCII text.
      if (!validUtf8(*name) || !validUtf8(*value)) {
        return invalidArgument("The query string is not valid UTF-8.");
      }
      out.emplace_back(std::move(*name), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::vector<std::string> paramValues(const std::vector<std::pair<std::string, std::string>>& params,
                                     std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : params) {
    if (k == name) out.push_back(v);
  }
  return out;
}

Outcome<nlohmann::json> parseJsonBody(std::string_view body, int maxDepth) {
  if (body.size() > kMaxBodyBytes) {
    return invalidArgument("Request payload size exceeds the limit: 10485760 bytes.");
  }
  if (!validUtf8(body)) return invalidArgument("Invalid JSON payload received: not valid UTF-8.");
  // The parser recurses; refuse deep nesting before it sees the text.
  int depth = 0;
  // Brackets inside strings do not nest, so the scan follows quotes and skips the character after
  // a backslash; otherwise an escaped quote would seem to end the string.
  bool inString = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // With maxDepth 128, the 128th open bracket passes and the 129th is refused.
      if (++depth > maxDepth) {
        return invalidArgument("Invalid JSON payload received: nesting deeper than " +
                               std::to_string(maxDepth) + " levels.");
      }
    } else if (c == '}' || c == ']') {
      // Closers are not matched to openers here; a stray one may take depth below zero, and the
      // parser then rejects the text.
      --depth;
    }
  }
  auto j = parseJsonText(body);
  if (!j) return invalidArgument("Invalid JSON payload received: malformed JSON.");
  if (!j->is_object()) {
    return invalidArgument("Invalid JSON payload received: expected an object.");
  }
  return std::move(*j);
}

HttpResponse jsonResponse(int status, const nlohmann::json& value) {
  HttpResponse r;
  r.status = status;
  // Invalid UTF-8 in a string is replaced, where the library's default would throw.
  r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

// The error's code serves as both the HTTP status and the code in the body, so the two agree.
HttpResponse errorResponse(const Error& e) {
  return jsonResponse(
      e.code, {{"error", {{"code", e.code}, {"message", e.message}, {"status", e.status}}}});
}

}  // namespace tavaro::cloud
