// What the fuzz targets compare the host's JSON handling with: nlohmann-json, and the
// differences between the two that are known and meant.
#ifndef TAVARO_TESTS_FUZZ_HOST_REFERENCE_H_
#define TAVARO_TESTS_FUZZ_HOST_REFERENCE_H_

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavaro::fuzz {

using json = nlohmann::json;

/// Stops the run with a message: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "property broken: %s\ninput (%zu bytes): %.*s\n", what, input.size(),
               static_cast<int>(input.size() > 400 ? 400 : input.size()), input.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view input) {
  if (!ok) fail(what, input);
}

/// nlohmann-json's verdict on a text, with its members in document order when it is an
/// object.
struct Reference {
  bool accepted = false;
  std::string error;
  json value;
  bool isObject = false;
  std::vector<std::pair<std::string, json>> members;  // top-level members, repeats kept
};

inline Reference reference(std::string_view text) {
  Reference r;
  std::optional<std::string> key;
  try {
    r.value = json::parse(text.begin(), text.end(),
                          [&](int depth, json::parse_event_t ev, json& parsed) {
                            if (depth != 1) return true;
                            if (ev == json::parse_event_t::key) {
                              key = parsed.get<std::string>();
                            } else if (key && (ev == json::parse_event_t::value ||
                                               ev == json::parse_event_t::object_end ||
                                               ev == json::parse_event_t::array_end)) {
                              r.members.emplace_back(std::move(*key), parsed);
                              key.reset();
                            }
                            return true;
                          });
    r.accepted = true;
    r.isObject = r.value.is_object();
    if (!r.isObject) r.members.clear();
  } catch (const json::exception& e) {
    r.error = e.what();
  }
  return r;
}

/// Known differences, where the reference refuses what the host's scanner accepts:
///  - a lone UTF-16 surrogate in a \u escape ("\ud800"): the host keeps the escape as it was
///    sent (it never decodes the data document) and decodes it to U+FFFD where it needs the
///    text (member names, `saved`);
///  - a number beyond the range of a double ("1e400"): the host keeps the token as it was
///    sent and never computes with it;
/// And the other way round, where the host refuses what the reference accepts:
///  - a byte order mark before the value: nlohmann-json skips it, the host refuses it (so
///    does the client's own JSON.parse);
///  - a NUL byte after the value: nlohmann-json takes it for the end of the input and ignores
///    whatever follows, the host refuses the text (nothing after the value is ignored);
///  - nesting deeper than 10 000 levels.
inline bool referenceRefusesWhatWeAccept(const Reference& r) {
  return r.error.find("surrogate") != std::string::npos ||
         r.error.find("number overflow") != std::string::npos;
}

inline bool weRefuseWhatReferenceAccepts(std::string_view text, const std::string& ourError) {
  bool byteOrderMark = text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
  return byteOrderMark || text.find('\0') != std::string_view::npos ||
         ourError.find("exceeded max depth") != std::string::npos;
}

/// Decodes a JSON integer the way the host's readers want it: a signed 64-bit integer.
inline std::optional<std::int64_t> int64Of(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 9223372036854775807ULL) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  return std::nullopt;
}

inline bool namesMatchAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tavaro::fuzz

#endif  // TAVARO_TESTS_FUZZ_HOST_REFERENCE_H_
