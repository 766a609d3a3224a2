/*
 * Checks with fixed inputs which address a peer and its header yield when two loopback proxies are
 * trusted, and how addresses group into limit keys.
 */
#include "client_address.h"

#include <gtest/gtest.h>

namespace tavaro::cloud {
namespace {

TEST(ClientAddress, ForwardedForCountsOnlyFromATrustedProxy) {
  const std::vector<std::string> proxies = {"127.0.0.1", "::1"};
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* want;
  } cases[] = {
      {"203.0.113.7", "", "203.0.113.7"},
      // A client that is not the proxy cannot name another address.
      {"203.0.113.7", "198.51.100.1", "203.0.113.7"},
      {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"::1", "2001:db8::5", "2001:db8::5"},
      {"::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1"},
      // Only the last entry is the proxy's own: earlier ones come from the client.
      {"127.0.0.1", "10.9.9.9, 198.51.100.2", "198.51.100.2"},
      {"127.0.0.1", "[2001:db8::6]", "2001:db8::6"},
      {"127.0.0.1", "not-an-address", "127.0.0.1"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"::ffff:198.51.100.3", "", "198.51.100.3"},
      {"", "198.51.100.1", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clientAddress(c.peer, c.forwarded, proxies), c.want)
        << c.peer << " / " << c.forwarded;
  }
  // With no trusted proxies, the header is ignored even from a loopback peer.
  EXPECT_EQ(clientAddress("127.0.0.1", "198.51.100.1", {}), "127.0.0.1");
}

TEST(ClientAddress, LimitKeysGroupIpv6Networks) {
  EXPECT_EQ(addressLimitKey("198.51.100.4"), "198.51.100.4");
  EXPECT_EQ(addressLimitKey("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
  // These differ only in the last 64 bits, which the key drops.
  EXPECT_EQ(addressLimitKey("2001:db8:1:2:bbbb::9"), addressLimitKey("2001:db8:1:2:aaaa::1"));
  // Here the fourth group differs (3 and 2); it belongs to the first 64 bits, so the keys stay
  // apart.
  EXPECT_NE(addressLimitKey("2001:db8:1:3::1"), addressLimitKey("2001:db8:1:2::1"));
}

}  // namespace
}  // namespace tavaro::cloud
