/*
 * Builds and checks HS256 tokens on top of libsodium. signJwt encodes header and claims, joins
 * them with a dot and appends the encoded MAC of exactly that text; verifyJwt splits the token
 * again and recomputes the MAC over the received text, not over re-serialized JSON. Claims are
 * parsed only after the signature matched.
 */
#include "jwt.h"

#include <sodium.h>

#include <vector>

namespace tavaro::cloud {

namespace {
// sodium_init returns 1 when the library was already initialised, so only a negative result is a
// failure; the static runs it once.
bool sodiumReady() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string mac(std::string_view data, std::string_view key) {
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size());
  crypto_auth_hmacsha256_final(&st, out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}
}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  sodiumReady();
  const std::size_t len =
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // len counts the terminating NUL, which lets the result be built from the plain pointer.
  std::vector<char> out(len);
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(out.data());
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  sodiumReady();
  // One leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
  std::size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  // Given an end pointer, the decoder stops at a foreign character and still reports success, so
  // the position shows whether the whole text was read.
  if (end != text.data() + text.size()) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(out.data()), n);
  // Reject non-canonical encodings (stray low bits in the last character).
  if (base64UrlEncode(result) != text) return std::nullopt;
  return result;
}

std::string signJwt(const nlohmann::json& claims, std::string_view key, std::string_view kid) {
  sodiumReady();
  nlohmann::json header = {{"alg", "HS256"}, {"kid", std::string(kid)}, {"typ", "JWT"}};
  std::string input = base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump());
  return input + "." + base64UrlEncode(mac(input, key));
}

std::optional<nlohmann::json> verifyJwt(std::string_view token, std::string_view key) {
  if (!sodiumReady() || key.size() != kJwtKeyBytes) return std::nullopt;
  if (token.size() > 16 * 1024) return std::nullopt;
  const std::size_t d1 = token.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const std::size_t d2 = token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto headerText = base64UrlDecode(token.substr(0, d1));
  auto payloadText = base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1));
  auto sig = base64UrlDecode(token.substr(d2 + 1));
  if (!headerText || !payloadText || !sig) return std::nullopt;
  // The comparison below reads expected.size() bytes from both buffers, so the signature must have
  // exactly that length.
  if (sig->size() != crypto_auth_hmacsha256_BYTES) return std::nullopt;

  // With exceptions off, broken JSON yields a discarded value, which is_object() refuses as well.
  auto header = nlohmann::json::parse(*headerText, nullptr, false);
  if (!header.is_object()) return std::nullopt;
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || *alg != "HS256") return std::nullopt;
  if (header.contains("crit")) return std::nullopt;  // no extensions are understood

  const std::string expected = mac(token.substr(0, d2), key);
  // Takes the same time wherever the first difference lies, so timing does not reveal a partly
  // right signature.
  if (sodium_memcmp(expected.data(), sig->data(), expected.size()) != 0) return std::nullopt;

  auto claims = nlohmann::json::parse(*payloadText, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  return claims;
}

}  // namespace tavaro::cloud
