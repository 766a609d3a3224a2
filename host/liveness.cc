/*
 * Keeps the counts and times of window connections under one mutex and judges from a copy of them,
 * without the lock, whether the process should go on.
 */
#include "host/liveness.h"

namespace tavaro {

void Liveness::streamBegan() {
  std::lock_guard<std::mutex> lock(mu_);
  ++state_.openStreams;
  state_.everConnected = true;
}

void Liveness::streamEnded(SteadyTime now) {
  std::lock_guard<std::mutex> lock(mu_);
  --state_.openStreams;
  state_.lastDisconnect = now;
}

void Liveness::pinged() {
  std::lock_guard<std::mutex> lock(mu_);
  state_.everConnected = true;
}

LivenessSnapshot Liveness::snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

WatchdogVerdict watchdogVerdict(const LivenessSnapshot& s, SteadyTime start, SteadyTime now) {
  if (!s.everConnected) {
    return now - start > kNoWindowLimit ? WatchdogVerdict::kNoWindow
                                        : WatchdogVerdict::kKeepRunning;
  }
  // Has to precede the time check: `lastDisconnect` stays set from an earlier stream while another
  // is open.
  if (s.openStreams > 0) return WatchdogVerdict::kKeepRunning;
  // The unset case is tested first, since an empty optional must not be dereferenced. A ping
  // without any ended stream therefore counts as closed.
  if (!s.lastDisconnect || now - *s.lastDisconnect > kClosedWindowLimit) {
    return WatchdogVerdict::kWindowClosed;
  }
  return WatchdogVerdict::kKeepRunning;
}

const char* watchdogMessage(WatchdogVerdict v) {
  switch (v) {
    case WatchdogVerdict::kNoWindow:
      return "Kein Fenster verbunden, beende.";
    case WatchdogVerdict::kWindowClosed:
      return "Fenster geschlossen, beende.";
    case WatchdogVerdict::kKeepRunning:
      break;
  }
  return "";
}

}  // namespace tavaro
