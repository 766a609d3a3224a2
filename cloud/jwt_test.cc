/*
 * Tests the base64 coding and the token functions against each other and against hand-built input.
 * Tokens come from signJwt and are then altered, or are put together from encoded parts and a MAC
 * computed directly with libsodium, which gives a correct signature under headers that signJwt
 * would not write.
 */
#include "jwt.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace tavaro::cloud {
namespace {

const std::string kKey(32, 'k');

// Skips i dots and returns the text up to the next dot or the end, so 0 is the header and 2 the
// signature; token must hold at least i dots.
std::string part(const std::string& token, int i) {
  std::size_t a = 0;
  for (int k = 0; k < i; ++k) a = token.find('.', a) + 1;
  std::size_t b = token.find('.', a);
  return token.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(Base64UrlTest, RoundTripsAndRejectsForeignForms) {
  for (const std::string& s : {std::string(), std::string("f"), std::string("fo"),
                               std::string("foo"), std::string("\xff\xfe\x00\x01", 4)}) {
    auto enc = base64UrlEncode(s);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos) << enc;
    auto dec = base64UrlDecode(enc);
    ASSERT_TRUE(dec.has_value()) << enc;
    EXPECT_EQ(*dec, s);
  }
  // The bits 111110 111111 1111, filled up with 00, give 62, 63 and 60: the two characters that
  // differ from standard base64, then 8.
  EXPECT_EQ(base64UrlEncode("\xfb\xff"), "-_8");
  // The five-character forms fall to the length check, 5 % 4 being 1; the plus and the slash stop
  // the decoder.
  for (const char* bad : {"Zm9v=", "Zm+v", "Zm/v", "Z", "Zm9v!", "Zh"}) {
    EXPECT_FALSE(base64UrlDecode(bad).has_value()) << bad;  // "Zh": stray bits, not canonical
  }
}

TEST(JwtTest, SignedTokenVerifiesWithItsClaimsAndHeader) {
  nlohmann::json claims = {{"sub", "u1"}, {"n", 5}};
  std::string t = signJwt(claims, kKey, "kid1");
  auto header = nlohmann::json::parse(*base64UrlDecode(part(t, 0)));
  EXPECT_EQ(header, (nlohmann::json{{"alg", "HS256"}, {"kid", "kid1"}, {"typ", "JWT"}}));
  auto got = verifyJwt(t, kKey);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, claims);
}

TEST(JwtTest, WrongKeyOrTamperingIsRejected) {
  std::string t = signJwt({{"sub", "u1"}, {"admin", false}}, kKey, "k");
  EXPECT_FALSE(verifyJwt(t, std::string(32, 'x')).has_value());
  // Refused for its length of 5, before a MAC is computed.
  EXPECT_FALSE(verifyJwt(t, "short").has_value());

  // Same header and signature, other claims.
  std::string forged =
      part(t, 0) + "." + base64UrlEncode(R"({"sub":"u2","admin":false})") + "." + part(t, 2);
  EXPECT_FALSE(verifyJwt(forged, kKey).has_value());

  // One flipped character of the signature.
  std::string flipped = t;
  // The last of the 43 characters carries only 4 bits, so a change there could fail as
  // non-canonical; the third from the end is fully used and reaches the MAC comparison.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(verifyJwt(flipped, kKey).has_value());
}

TEST(JwtTest, OnlyHs256IsAccepted) {
  const std::string payload = base64UrlEncode(R"({"sub":"u1"})");
  struct Case {
    const char* header;
  } cases[] = {
      {R"({"alg":"none","typ":"JWT"})"},   {R"({"alg":"HS512","typ":"JWT"})"},
      {R"({"alg":"hs256","typ":"JWT"})"},  {R"({"typ":"JWT"})"},
      {R"({"alg":"HS256","crit":["x"]})"}, {R"(["HS256"])"},
  };
  for (const auto& c : cases) {
    // Correctly MACed with the right key, but under a header that must be refused.
    std::string input = base64UrlEncode(c.header) + "." + payload;
    unsigned char sig[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(kKey.data()),
                                kKey.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(input.data()),
                                  input.size());
    crypto_auth_hmacsha256_final(&st, sig);
    std::string macd = base64UrlEncode(std::string(reinterpret_cast<char*>(sig), sizeof sig));
    // An empty signature decodes to zero bytes and fails the length check before the header is
    // read.
    EXPECT_FALSE(verifyJwt(input + ".", kKey).has_value()) << c.header;
    EXPECT_FALSE(verifyJwt(input + "." + macd, kKey).has_value()) << c.header;
  }
  // The same construction under the accepted header verifies, so the refusals above come from
  // the header alone.
  std::string okInput = base64UrlEncode(R"({"alg":"HS256"})") + "." + payload;
  // The one-shot call takes no key length and reads 32 bytes, which kKey has.
  unsigned char sig[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(sig, reinterpret_cast<const unsigned char*>(okInput.data()),
                         okInput.size(), reinterpret_cast<const unsigned char*>(kKey.data()));
  EXPECT_TRUE(verifyJwt(okInput + "." +
                            base64UrlEncode(std::string(reinterpret_cast<char*>(sig), sizeof sig)),
                        kKey)
                  .has_value());
}

TEST(JwtTest, MalformedTokensAreRejected) {
  std::string t = signJwt({{"sub", "u1"}}, kKey, "k");
  // Correctly signed, so only the check that the claims are an object can refuse it.
  const std::string notObject = signJwt(nlohmann::json::array({1}), kKey, "k");
  // Cutting the last character of t leaves a signature of 42, which is 31 bytes and 4 bits: too
  // short whatever those bits are.
  for (const std::string& bad :
       {std::string(), std::string("abc"), std::string("a.b"), t + ".x", std::string("..."),
        t.substr(0, t.size() - 1), "." + t, notObject}) {
    EXPECT_FALSE(verifyJwt(bad, kKey).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tavaro::cloud
