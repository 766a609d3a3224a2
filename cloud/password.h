// Password hashing for tavaro-cloud's accounts: Argon2id through libsodium, never the password
// itself in storage.
#ifndef TAVARO_CLOUD_PASSWORD_H_
#define TAVARO_CLOUD_PASSWORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavaro::cloud {

/// The work factors of a password hash. The defaults (3 passes over 12 MiB) keep one sign-in
/// well below 100 ms on an ordinary machine while staying in the range recommended for Argon2id.
struct PasswordCost {
  std::uint64_t opsLimit = 3;
  std::size_t memLimit = 12u * 1024 * 1024;
};

/// Hashes `password` with Argon2id and a fresh random salt; the result is the self-describing
/// text form ("$argon2id$v=19$m=...,t=...,p=1$salt$hash"). nullopt only when memory runs out.
std::optional<std::string> hashPassword(std::string_view password, const PasswordCost& cost = {});

/// True exactly when `password` matches `hash` (a text made by hashPassword). A malformed hash
/// never matches.
bool verifyPassword(std::string_view hash, std::string_view password);

/// Number of Unicode code points in the UTF-8 text `s` (the unit of the minimum length).
std::size_t codePointCount(std::string_view s);

/// The shortest password an account accepts, in code points.
inline constexpr std::size_t kMinPasswordLength = 6;

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_PASSWORD_H_
