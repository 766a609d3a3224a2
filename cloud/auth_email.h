// E-mail addresses of accounts: validation and the lower-case form in which they are stored and
// matched.
#ifndef TAVARO_CLOUD_AUTH_EMAIL_H_
#define TAVARO_CLOUD_AUTH_EMAIL_H_

#include <optional>
#include <string>
#include <string_view>

namespace tavaro::cloud {

/// The address in lower case when `email` is a plain ASCII address "local@domain": at most 254
/// characters; a local part of 1 to 64 atom characters (letters, digits, !#$%&'*+/=?^_`{|}~-)
/// with single dots between them; a domain of at least two dot-separated labels of letters,
/// digits and inner hyphens (each 1 to 63), the last not all digits. nullopt otherwise
/// (blanks, quotes, brackets, IP literals and non-ASCII are refused).
std::optional<std::string> normalizeEmail(std::string_view email);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_AUTH_EMAIL_H_
