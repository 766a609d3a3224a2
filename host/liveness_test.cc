/*
 * Checks the watchdog's decision, the liveness record and the log lines with made-up times, so no
 * test waits or reads the real clock.
 */
#include "host/liveness.h"

#include <gtest/gtest.h>

namespace tavaro {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(WatchdogVerdict, AppliesTheStrictLimits) {
  // An arbitrary fixed point; only differences from it matter.
  const SteadyTime start = SteadyTime(std::chrono::hours(5));
  struct Case {
    const char* what;
    // The rows give open streams, ever connected and last disconnect, in that order.
    LivenessSnapshot state;
    // Milliseconds let a row lie just past a limit: 30001 ms less the disconnect at 20 s is 10.001
    // s, over the 10 s limit.
    std::chrono::milliseconds sinceStart;
    WatchdogVerdict want;
  } cases[] = {
      {"no window, early", {0, false, {}}, seconds(2), WatchdogVerdict::kKeepRunning},
      {"no window, exactly 90 s", {0, false, {}}, seconds(90), WatchdogVerdict::kKeepRunning},
      {"no window, just over 90 s",
       {0, false, {}},
       milliseconds(90001),
       WatchdogVerdict::kNoWindow},
      {"no window, 92 s", {0, false, {}}, seconds(92), WatchdogVerdict::kNoWindow},
      {"stream open long after start", {1, true, {}}, seconds(500), WatchdogVerdict::kKeepRunning},
      {"two streams, one ended long ago",
       {1, true, start + seconds(1)},
       seconds(500),
       WatchdogVerdict::kKeepRunning},
      {"pinged, no stream ever ended", {0, true, {}}, seconds(2), WatchdogVerdict::kWindowClosed},
      {"closed exactly 10 s ago",
       {0, true, start + seconds(20)},
       seconds(30),
       WatchdogVerdict::kKeepRunning},
      {"closed 10.001 s ago",
       {0, true, start + seconds(20)},
       milliseconds(30001),
       WatchdogVerdict::kWindowClosed},
      {"closed 9 s ago",
       {0, true, start + seconds(20)},
       seconds(29),
       WatchdogVerdict::kKeepRunning},
      {"connected window is past the 90 s limit",
       {0, true, start + seconds(95)},
       seconds(100),
       WatchdogVerdict::kKeepRunning},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watchdogVerdict(c.state, start, start + c.sinceStart), c.want) << c.what;
  }
}

TEST(Liveness, CountsStreamsAndRemembersTheLastEnd) {
  Liveness l;
  EXPECT_FALSE(l.snapshot().everConnected);
  // A ping marks the window as connected but must not count as an open stream.
  l.pinged();
  EXPECT_TRUE(l.snapshot().everConnected);
  EXPECT_EQ(l.snapshot().openStreams, 0);

  Liveness s;
  s.streamBegan();
  s.streamBegan();
  EXPECT_EQ(s.snapshot().openStreams, 2);
  EXPECT_TRUE(s.snapshot().everConnected);
  const SteadyTime t1 = SteadyTime(seconds(7));
  s.streamEnded(t1);
  EXPECT_EQ(s.snapshot().openStreams, 1);
  // Asserted, not just expected, so that the test stops before an empty optional is dereferenced.
  ASSERT_TRUE(s.snapshot().lastDisconnect.has_value());
  EXPECT_EQ(*s.snapshot().lastDisconnect, t1);
  s.streamEnded(t1 + seconds(3));
  EXPECT_EQ(s.snapshot().openStreams, 0);
  // The second end, at 10 s, must replace the first one at 7 s.
  EXPECT_EQ(*s.snapshot().lastDisconnect, t1 + seconds(3));
}

TEST(WatchdogMessage, NamesTheReason) {
  // Compares the characters; comparing the pointers would depend on where the literals are stored.
  EXPECT_STREQ(watchdogMessage(WatchdogVerdict::kNoWindow), "Kein Fenster verbunden, beende.");
  EXPECT_STREQ(watchdogMessage(WatchdogVerdict::kWindowClosed), "Fenster geschlossen, beende.");
  EXPECT_STREQ(watchdogMessage(WatchdogVerdict::kKeepRunning), "");
}

}  // namespace
}  // namespace tavaro
