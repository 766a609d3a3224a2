// Decoding of application/x-www-form-urlencoded bodies and URL query texts.
#ifndef TAVARO_CLOUD_AUTH_FORM_H_
#define TAVARO_CLOUD_AUTH_FORM_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavaro::cloud {

/// The name/value pairs of `text` ("a=1&b=x+y&c=%C3%A4"): '+' stands for a blank, %XX for a
/// byte; a pair without '=' has an empty value; empty pairs are skipped; of repeated names the
/// first counts. nullopt for a broken %-escape or a name or value that is not valid UTF-8.
std::optional<std::map<std::string, std::string>> parseForm(std::string_view text);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_AUTH_FORM_H_
