#ifndef TAVARO_HOST_LIVENESS_H_
#define TAVARO_HOST_LIVENESS_H_

#include <chrono>
#include <mutex>
#include <optional>

namespace tavaro {

using SteadyTime = std::chrono::steady_clock::time_point;

/// A consistent copy of the window-liveness record.
struct LivenessSnapshot {
  int openStreams = 0;
  bool everConnected = false;
  std::optional<SteadyTime> lastDisconnect;  // unset until a stream has ended
};

/// The window-liveness record under its own lock (the state lock). Every call holds the lock
/// only for a few reads or writes.
class Liveness {
 public:
  /// An event stream began: one more open stream, and a window has connected.
  void streamBegan();
  /// An event stream ended at `now`.
  void streamEnded(SteadyTime now);
  /// A ping arrived: a window has connected.
  void pinged();
  LivenessSnapshot snapshot();

 private:
  std::mutex mu_;
  LivenessSnapshot state_;
};

/// Limits of the watchdog.
inline constexpr std::chrono::seconds kWatchdogInterval{2};
inline constexpr std::chrono::seconds kNoWindowLimit{90};
inline constexpr std::chrono::seconds kClosedWindowLimit{10};

enum class WatchdogVerdict {
  kKeepRunning,
  kNoWindow,      // no window connected within the limit after the start
  kWindowClosed,  // the last stream ended more than the limit ago (or none ever ran)
};

/// The watchdog's decision at `now` for a watchdog started at `start`. Both limits are
/// strict: exactly 90 s or exactly 10 s keeps the process running.
WatchdogVerdict watchdogVerdict(const LivenessSnapshot& s, SteadyTime start, SteadyTime now);

/// The log line for a verdict that ends the process; empty for kKeepRunning.
const char* watchdogMessage(WatchdogVerdict v);

}  // namespace tavaro

#endif  // TAVARO_HOST_LIVENESS_H_
