/*
 * Runs the log against a `FakeEnv`, whose `local` time sets the stamps and whose `logText` shows
 * what reached the file. The tests cover the line format, holding back until the open, both ways
 * of staying off, and long messages from several threads.
 */
#include "host/log.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/fake_env.h"

namespace tavaro {
namespace {

TEST(Log, FormatsLocalDateTimeAndMessage) {
  EXPECT_EQ(Log::formatLine({2027, 3, 4, 5, 6, 7, 3600}, "Läuft auf x"),
            "2027-03-04 05:06:07 Läuft auf x\n");
}

TEST(Log, HoldsLinesUntilOpenedThenWritesThem) {
  FakeEnv env;
  env.dirs.insert("/d");
  env.local = {2027, 1, 2, 3, 4, 5, 0};
  Log log(&env);
  log.logf("Start, Datenordner: %s", "/d");
  EXPECT_EQ(env.logText, "");
  log.open("/d/protokoll.txt");
  log.logf("n=%d", 5);
  EXPECT_EQ(env.logText, "2027-01-02 03:04:05 Start, Datenordner: /d\n2027-01-02 03:04:05 n=5\n");
}

TEST(Log, DiscardOrAFailedOpenKeepsLoggingOff) {
  FakeEnv env;
  Log log(&env);
  log.line("held");
  log.discard();
  log.line("after");
  EXPECT_EQ(env.logText, "");

  FakeEnv env2;  // no folder: the file cannot be opened
  Log log2(&env2);
  log2.line("held");
  log2.open("/missing/protokoll.txt");
  log2.line("after");
  EXPECT_EQ(env2.logText, "");
}

TEST(Log, LongMessagesAndManyThreadsGiveWholeLines) {
  FakeEnv env;
  env.dirs.insert("/d");
  Log log(&env);
  log.open("/d/protokoll.txt");
  // 2000 characters exceed the 512-byte buffer in `logf`, so each call takes the second formatting
  // pass.
  std::string big(2000, 'x');
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) log.logf("%s", big.c_str());
    });
  }
  for (auto& t : threads) t.join();
  std::string line = Log::formatLine(env.local, big);
  // 8 threads with 50 lines each give 400 equal lines, so a line broken up by another shows as a
  // mismatch at some multiple of the line length.
  ASSERT_EQ(env.logText.size(), line.size() * 400);
  for (size_t i = 0; i < env.logText.size(); i += line.size()) {
    ASSERT_EQ(env.logText.compare(i, line.size(), line), 0) << "at " << i;
  }
}

}  // namespace
}  // namespace tavaro
