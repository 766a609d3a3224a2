/*
 * Splits the raw text at '&' and then at the first '=' before decoding, so an escaped %26 or %3D
 * stays inside its name or value instead of cutting it.
 */
#include "auth_form.h"

#include "http_message.h"
#include "utf8.h"

namespace tavaro::cloud {

namespace {
std::optional<std::string> decode(std::string_view s) {
  auto out = percentDecode(s, /*plusIsSpace=*/true);
  // Has to follow the decoding: "%FF" is plain ASCII until then.
  if (!out || !validUtf8(*out)) return std::nullopt;
  return out;
}
}  // namespace

std::optional<std::map<std::string, std::string>> parseForm(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto name = decode(pair.substr(0, eq));
    auto value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    // emplace leaves an existing entry as it is, which makes the first of repeated names win.
    out.emplace(std::move(*name), std::move(*value));
  }
  return out;
}

}  // namespace tavaro::cloud
