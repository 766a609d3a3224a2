/*
 * Keeps a list of event times per address key and decides by its length. Old times fall out when
 * an entry is next used, not by a timer. exhausted asks, record counts, and admit does both under
 * one lock, so two threads cannot take the same last slot. prune and makeRoom take no lock; their
 * callers hold mu_.
 */
#include "address_limit.h"

#include "client_address.h"

namespace tavaro::cloud {

// With a cap of 0 the second loop of makeRoom would go on erasing from an empty map, so the cap is
// at least 1.
AddressLimiter::AddressLimiter(AddressPolicy policy, std::size_t maxAddresses)
    : policy_(policy), maxAddresses_(maxAddresses == 0 ? 1 : maxAddresses) {}

void AddressLimiter::prune(Entry& e, std::int64_t nowMillis) const {
  // With a window of 1000 ms, an event at 100 still counts at 1099 and is dropped at 1100.
  while (!e.times.empty() && e.times.front() <= nowMillis - policy_.windowMillis) {
    e.times.pop_front();
  }
}

bool AddressLimiter::exhausted(std::string_view address, std::int64_t nowMillis) {
  if (address.empty()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(addressLimitKey(address));
  if (it == entries_.end()) return false;
  prune(it->second, nowMillis);
  return static_cast<int>(it->second.times.size()) >= policy_.maxEvents;
}

void AddressLimiter::makeRoom(std::int64_t nowMillis) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    prune(it->second, nowMillis);
    it = it->second.times.empty() ? entries_.erase(it) : std::next(it);
  }
  // Goes below the cap, not just down to it, because the caller inserts its new key right after.
  while (entries_.size() >= maxAddresses_) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.lastSeen < oldest->second.lastSeen) oldest = it;
    }
    entries_.erase(oldest);
  }
}

void AddressLimiter::record(std::string_view address, std::int64_t nowMillis) {
  if (address.empty()) return;
  std::string key = addressLimitKey(address);
  std::lock_guard<std::mutex> lock(mu_);
  if (entries_.find(key) == entries_.end() && entries_.size() >= maxAddresses_) {
    makeRoom(nowMillis);
  }
  Entry& e = entries_[key];
  prune(e, nowMillis);
  e.times.push_back(nowMillis);
  // Never more than the cap plus one is needed to decide.
  while (static_cast<int>(e.times.size()) > policy_.maxEvents + 1) e.times.pop_front();
  e.lastSeen = nowMillis;
}

bool AddressLimiter::admit(std::string_view address, std::int64_t nowMillis) {
  if (address.empty()) return true;
  std::string key = addressLimitKey(address);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    prune(it->second, nowMillis);
    if (static_cast<int>(it->second.times.size()) >= policy_.maxEvents) return false;
  } else if (entries_.size() >= maxAddresses_) {
    makeRoom(nowMillis);
  }
  Entry& e = entries_[key];
  e.times.push_back(nowMillis);
  e.lastSeen = nowMillis;
  return true;
}

}  // namespace tavaro::cloud
