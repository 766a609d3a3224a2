// Compact JSON Web Tokens signed with HMAC-SHA256 (alg "HS256"), and the URL-safe base64 they use.
#ifndef TAVARO_CLOUD_JWT_H_
#define TAVARO_CLOUD_JWT_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavaro::cloud {

/// Size of an HS256 signing key in bytes.
inline constexpr std::size_t kJwtKeyBytes = 32;

/// URL-safe base64 without padding.
std::string base64UrlEncode(std::string_view bytes);
/// Decodes URL-safe base64 without padding; nullopt for any other character, padding or a
/// length that no encoding produces.
std::optional<std::string> base64UrlDecode(std::string_view text);

/// Signs `claims` as a compact JWT with header {"alg":"HS256","kid":kid,"typ":"JWT"}.
/// `key` must hold kJwtKeyBytes bytes.
std::string signJwt(const nlohmann::json& claims, std::string_view key, std::string_view kid);

/// The claims of `token` when it is a well-formed compact JWT whose header says alg "HS256"
/// (nothing else is accepted, "none" included) and whose signature matches `key`; the claims
/// must be a JSON object. Says nothing about expiry or audience: the caller checks those.
std::optional<nlohmann::json> verifyJwt(std::string_view token, std::string_view key);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_JWT_H_
