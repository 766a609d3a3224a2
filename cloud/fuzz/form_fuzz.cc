// Query strings and form bodies: the form reader accepts exactly what the query-string reader
// accepts and keeps the first value of each name; pairs written again with every byte escaped
// are read back the same; percent-decoding undoes escaping.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "auth_form.h"
#include "fuzz_check.h"
#include "http_message.h"

using namespace tavaro::cloud;
using fuzz::check;

namespace {

std::string escaped(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto form = parseForm(text);
  auto pairs = parseQueryString(text);
  check(form.has_value() == pairs.ok(), "form and query string accept alike",
        [&] { return std::string(text); });
  if (form) {
    std::map<std::string, std::string> first;
    for (const auto& [k, v] : *pairs) first.emplace(k, v);
    check(first == *form, "the form keeps the first value of each name");
    std::string again;
    for (const auto& [k, v] : *pairs) {
      if (!again.empty()) again += '&';
      again += escaped(k) + "=" + escaped(v);
    }
    auto back = parseQueryString(again);
    check(back.ok() && *back == *pairs, "escaped pairs are read back the same",
          [&] { return again; });
  }
  for (bool plus : {false, true}) {
    auto decoded = percentDecode(text, plus);
    if (!decoded) continue;
    auto back = percentDecode(escaped(*decoded), plus);
    check(back && *back == *decoded, "decoding undoes escaping", [&] { return *decoded; });
  }
  return 0;
}
