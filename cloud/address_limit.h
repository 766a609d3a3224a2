// Caps per client address for a server open to a network: how many events (failed sign-ins,
// sign-up attempts, reset mails) one address may cause within a sliding window, beside the
// per-account lockout. Kept in memory: a restart forgets them. Thread-safe.
#ifndef TAVARO_CLOUD_ADDRESS_LIMIT_H_
#define TAVARO_CLOUD_ADDRESS_LIMIT_H_

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavaro::cloud {

struct AddressPolicy {
  int maxEvents = 20;                       // events allowed within the window
  std::int64_t windowMillis = 15 * 60'000;  // the sliding window
};

class AddressLimiter {
 public:
  /// `maxAddresses` bounds the memory: beyond it, addresses whose events all lie outside the
  /// window are forgotten first, then the least recently seen.
  explicit AddressLimiter(AddressPolicy policy, std::size_t maxAddresses = 100'000);

  /// True while `address` has used up its events within the window ending at `nowMillis`.
  /// An empty address (no connection, a call from inside the process) is never limited.
  bool exhausted(std::string_view address, std::int64_t nowMillis);
  /// Counts one event of `address` at `nowMillis`.
  void record(std::string_view address, std::int64_t nowMillis);
  /// Checks and counts in one step: false (and nothing counted) when exhausted.
  bool admit(std::string_view address, std::int64_t nowMillis);

 private:
  struct Entry {
    std::deque<std::int64_t> times;  // oldest first, all within the window after pruning
    std::int64_t lastSeen = 0;
  };
  void prune(Entry& e, std::int64_t nowMillis) const;
  void makeRoom(std::int64_t nowMillis);

  AddressPolicy policy_;
  std::size_t maxAddresses_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_ADDRESS_LIMIT_H_
