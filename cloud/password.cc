/*
 * Makes and checks salted password texts with libsodium, where both directions first pass through
 * sodiumReady, so a library that fails to start gives nullopt or false.
 */
#include "password.h"

#include <sodium.h>

namespace tavaro::cloud {

namespace {
bool sodiumReady() {
  // The static runs sodium_init once, even with several threads; 0 and 1 (already initialised)
  // both count as ready.
  static const bool ok = sodium_init() >= 0;
  return ok;
}
}  // namespace

std::optional<std::string> hashPassword(std::string_view password, const PasswordCost& cost) {
  if (!sodiumReady()) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.opsLimit, cost.memLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out);
}

bool verifyPassword(std::string_view hash, std::string_view password) {
  if (!sodiumReady()) return false;
  // crypto_pwhash_str_verify wants a NUL-terminated text that fits its buffer size.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  if (hash.substr(0, 10) != "$argon2id$") return false;
  std::string h(hash);
  return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes look like 10xxxxxx, so C3 A4 counts once: A4 & C0 is 80 and is
    // skipped.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace tavaro::cloud
