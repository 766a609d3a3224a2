/*
 * Runs the real POSIX Env against the system itself: files in a fresh temporary folder for each
 * test, and real processes observed through /proc. Calls go through the Env interface, while
 * helpers read results back by other means where that makes the check independent. Started
 * processes run on their own, so those tests poll for an effect with a time limit. Tests that
 * change PATH or TZ change them for the whole test process.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "host/env.h"

namespace tavaro {
namespace {

class PosixEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavaro-env-test.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so tmpl must be a writable array and is copied
    // only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // The result is not checked: the Env lets the system collect ended children, so std::system may
  // report -1 although rm did its work.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // A missing file gives an empty string, which lets a test poll for a file that is yet to appear.
  std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  Env* env = Env::Default();
  std::string dir;
};

TEST_F(PosixEnvTest, ReadTellsAMissingFileApart) {
  // Starts with text to show that a failed read empties it.
  std::string text = "stale";
  Status s = env->readFile(dir + "/none.json", &text);
  EXPECT_TRUE(s.notFound());
  EXPECT_EQ(text, "");
  s = env->readFile(dir, &text);  // a folder is not readable as a file
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.notFound());
}

TEST_F(PosixEnvTest, WriteReplaceReadRoundTrip) {
  // 3,000,007 bytes, so the round trip covers a large file of uneven size.
  std::string big(3 * 1000 * 1000 + 7, 'x');
  ASSERT_TRUE(env->writeFile(dir + "/a.tmp", big, true).ok());
  ASSERT_TRUE(env->writeFile(dir + "/a", "old", false).ok());
  ASSERT_TRUE(env->replaceFile(dir + "/a.tmp", dir + "/a").ok());
  std::string back;
  ASSERT_TRUE(env->readFile(dir + "/a", &back).ok());
  EXPECT_EQ(back, big);
  EXPECT_FALSE(env->fileStatus(dir + "/a.tmp").exists);
  EXPECT_FALSE(env->replaceFile(dir + "/gone", dir + "/a").ok());
  EXPECT_FALSE(env->writeFile(dir + "/no/such/folder/f", "x", true).ok());
}

TEST_F(PosixEnvTest, FoldersAreCreatedListedAndStatted) {
  ASSERT_TRUE(env->createDirs(dir + "/x/y/z").ok());
  ASSERT_TRUE(env->createDirs(dir + "/x/y/z").ok());  // existing is fine
  EXPECT_TRUE(env->fileStatus(dir + "/x/y/z").isDir);
  ASSERT_TRUE(env->writeFile(dir + "/x/f", "1", false).ok());
  // "f" is a file, so no folder can be made beneath it.
  EXPECT_FALSE(env->createDirs(dir + "/x/f/sub").ok());
  std::vector<std::string> names;
  ASSERT_TRUE(env->listDir(dir + "/x", &names).ok());
  // The order of listDir is not set, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f", "y"}));
  ASSERT_TRUE(env->removeFile(dir + "/x/f").ok());
  EXPECT_FALSE(env->fileStatus(dir + "/x/f").exists);
}

TEST_F(PosixEnvTest, LogFileIsEmptiedAtOpenAndAppended) {
  ASSERT_TRUE(env->writeFile(dir + "/log", "earlier run\n", false).ok());
  std::unique_ptr<LogFile> log;
  ASSERT_TRUE(env->openLogFile(dir + "/log", &log).ok());
  log->append("one\n");
  log->append("two\n");
  EXPECT_EQ(slurp(dir + "/log"), "one\ntwo\n");
}

// The pid of the running process whose command line contains `marker`, or 0.
int findProcess(const std::string& marker) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return 0;
  while (dirent* e = readdir(proc.get())) {
    // atoi gives 0 for entries such as "self" or "meminfo", which skips everything that is not a
    // process.
    int pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/cmdline");
    // The arguments in cmdline are separated by zero bytes, so the marker must lie within a single
    // argument.
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(marker) != std::string::npos) return pid;
  }
  return 0;
}

TEST_F(PosixEnvTest, StartedProcessesInheritNoDescriptors) {
  // A file of ours opened without close-on-exec: the start itself must shut it out.
  FILE* leaky = std::fopen((dir + "/leak").c_str(), "w");
  ASSERT_NE(leaky, nullptr);
  std::unique_ptr<LogFile> log;
  ASSERT_TRUE(env->openLogFile(dir + "/log", &log).ok());

  std::string marker = "tavaro-fd-probe-" + std::to_string(getpid());
  // ":" does nothing, but carries the marker in the shell's command line. As it follows the sleep,
  // the shell has to stay alive meanwhile instead of turning into sleep.
  ASSERT_TRUE(env->startDetached("/bin/sh", {"-c", "sleep 3; : " + marker}).ok());
  int pid = 0;
  // Waits about 2 s at most, less than the 3 s of sleep, so the process is normally still there to
  // be examined.
  for (int i = 0; i < 200 && pid == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = findProcess(marker);
  }
  std::fclose(leaky);
  ASSERT_NE(pid, 0);
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> fds;
  ASSERT_TRUE(env->listDir(fdDir, &fds).ok());
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  for (const std::string& fd : fds) {
    char target[256] = {};
    // readlink adds no closing zero; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink((fdDir + "/" + fd).c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null") << fd;
  }
  // It runs in a session of its own, so it outlives a host ended with its terminal.
  EXPECT_EQ(getsid(pid), pid);
  kill(pid, SIGTERM);
}

TEST_F(PosixEnvTest, StartFailsForAMissingProgram) {
  // The path with a slash skips the search and fails in posix_spawn; the bare name below fails in
  // the search itself.
  EXPECT_FALSE(env->startDetached(dir + "/no-such-program", {}).ok());
  EXPECT_FALSE(env->startDetached("tavaro-no-such-program-on-path", {}).ok());
}

TEST_F(PosixEnvTest, BareProgramNamesAreFoundAlongPath) {
  // Along PATH: a missing folder, an empty entry, a folder whose file of that name cannot be
  // run, then the folder that has it.
  const std::string name = "tavaro-path-probe";
  ASSERT_TRUE(env->createDirs(dir + "/plain").ok());
  ASSERT_TRUE(env->createDirs(dir + "/bin").ok());
  ASSERT_TRUE(env->writeFile(dir + "/plain/" + name, "#!/bin/sh\necho plain > \"$1\"\n", false).ok());
  ASSERT_TRUE(env->writeFile(dir + "/bin/" + name, "#!/bin/sh\necho bin > \"$1\"\n", false).ok());
  // The mode is set outright, so the result does not depend on the umask. Without an execute bit
  // this file must be passed over although it comes first.
  ASSERT_EQ(chmod((dir + "/plain/" + name).c_str(), 0644), 0);
  ASSERT_EQ(chmod((dir + "/bin/" + name).c_str(), 0755), 0);
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", (dir + "/missing::" + dir + "/plain:" + dir + "/bin").c_str(), 1);
  Status started = env->startDetached(name, {dir + "/ran"});
  // Restored before the assertion, which would otherwise leave the test's PATH to later tests when
  // it fails.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started.ok()) << started.message();
  std::string ran;
  // The loop also goes on while the script has created the file but not yet written to it.
  for (int i = 0; i < 300 && ran.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ran = slurp(dir + "/ran");
  }
  EXPECT_EQ(ran, "bin\n");
}

TEST_F(PosixEnvTest, LocalTimeCarriesTheOffset) {
  setenv("TZ", "UTC", 1);
  tzset();
  // One day plus 3661 s: 2 January, 1 hour, 1 minute and 1 second.
  LocalTime t = env->localTime(Env::WallClock::time_point(std::chrono::seconds(86400 + 3661)));
  EXPECT_EQ(t.year, 1970);
  EXPECT_EQ(t.day, 2);
  EXPECT_EQ(t.hour, 1);
  EXPECT_EQ(t.minute, 1);
  EXPECT_EQ(t.second, 1);
  EXPECT_EQ(t.utcOffsetSeconds, 0);
  // In this notation the sign is reversed: "CET-1" lies one hour east of UTC, hence +3600.
  setenv("TZ", "CET-1", 1);
  // localtime_r need not look at TZ again by itself, so the change is announced here.
  tzset();
  EXPECT_EQ(env->localTime(Env::WallClock::time_point(std::chrono::seconds(0))).utcOffsetSeconds,
            3600);
}

}  // namespace
}  // namespace tavaro
