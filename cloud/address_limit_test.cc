/*
 * Drives AddressLimiter with times passed in as plain numbers, so nothing here waits or reads a
 * clock. The cases cover the exact edge of the window, the shared count of one IPv6 network, and
 * which entry is given up when the map is full.
 */
#include "address_limit.h"

#include <gtest/gtest.h>

namespace tavaro::cloud {
namespace {

TEST(AddressLimiter, CountsPerAddressWithinASlidingWindow) {
  AddressLimiter limit({3, 1000});
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(limit.exhausted("198.51.100.1", 100 + i));
    limit.record("198.51.100.1", 100 + i);
  }
  EXPECT_TRUE(limit.exhausted("198.51.100.1", 200));
  EXPECT_FALSE(limit.exhausted("198.51.100.2", 200)) << "another address is not affected";
  // The first event leaves the window after 1000 ms, and with it one slot comes free.
  EXPECT_TRUE(limit.exhausted("198.51.100.1", 1099));
  EXPECT_FALSE(limit.exhausted("198.51.100.1", 1100));
  limit.record("198.51.100.1", 1100);
  EXPECT_TRUE(limit.exhausted("198.51.100.1", 1100));
  EXPECT_FALSE(limit.exhausted("198.51.100.1", 1101)) << "the event at 101 has left the window";
  EXPECT_FALSE(limit.exhausted("198.51.100.1", 3000));
}

TEST(AddressLimiter, AdmitChecksAndCountsInOneStep) {
  AddressLimiter limit({2, 1000});
  EXPECT_TRUE(limit.admit("2001:db8::1", 0));
  EXPECT_TRUE(limit.admit("2001:db8::2", 1)) << "same /64 network, second event";
  EXPECT_FALSE(limit.admit("2001:db8::3", 2));
  EXPECT_FALSE(limit.admit("2001:db8::3", 3)) << "a refusal counts nothing";
  // The event at 0 has just left the window and the refusals added none, so only the event at 1
  // still takes a slot.
  EXPECT_TRUE(limit.admit("2001:db8::3", 1000));
  EXPECT_TRUE(limit.admit("2001:db8:0:1::1", 2)) << "another network";
  EXPECT_TRUE(limit.admit("", 2));
  EXPECT_FALSE(limit.exhausted("", 2));
}

TEST(AddressLimiter, BoundedMemoryForgetsTheOldestFirst) {
  // The window is far longer than the times used, so no entry goes stale and lastSeen has to
  // decide.
  AddressLimiter limit({1, 1'000'000}, 2);
  limit.record("198.51.100.1", 1);
  limit.record("198.51.100.2", 2);
  limit.record("198.51.100.3", 3);  // forgets .1, the least recently seen
  EXPECT_FALSE(limit.exhausted("198.51.100.1", 4));
  EXPECT_TRUE(limit.exhausted("198.51.100.2", 4));
  EXPECT_TRUE(limit.exhausted("198.51.100.3", 4));
}

}  // namespace
}  // namespace tavaro::cloud
