#ifndef TAVARO_HOST_FAKE_ENV_H_
#define TAVARO_HOST_FAKE_ENV_H_

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/env.h"

namespace tavaro {

/// An Env for tests: in-memory files and folders, set environment variables, a clock the
/// test moves, and a record of started processes and error boxes. Paths use '/'.
class FakeEnv : public Env {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> args;
  };

  // --- what the test arranges ---
  std::map<std::string, std::string> vars;
  std::map<std::string, std::string> files;  // path -> contents
  std::set<std::string> dirs;
  std::set<std::string> unreadable;     // readFile fails (not as "not found")
  std::set<std::string> unwritable;     // writeFile fails
  std::set<std::string> failRename;     // replaceFile onto these fails
  bool unnamedFiles = true;             // createUnnamedFile works (in folders that exist)
  bool failUnnamedWrites = false;       // UnnamedFile::writeAt fails
  std::set<std::string> failLink;       // UnnamedFile::linkAs onto these (or unwritable) fails
  std::set<std::string> failStart;      // startDetached of these programs fails
  std::set<std::string> failCreateDir;  // createDirs of these (and below) fails
  std::string exePath = "/opt/tavaro/tavaro-anwesenheit";
  std::string configDir = "/home/user/.config";
  WallClock::time_point wall = WallClock::time_point(std::chrono::seconds(1798761600));
  LocalTime local{2027, 1, 1, 12, 0, 0, 3600};  // what localTime gives, whatever the time
  SteadyClock::time_point steady = SteadyClock::time_point(std::chrono::hours(1));

  // --- what the test reads afterwards ---
  std::vector<Started> started;
  std::vector<std::string> errorBoxes;
  std::vector<std::string> durableWrites;  // paths written with durable = true
  std::map<std::string, int> reads;        // readFile calls per path
  std::map<std::string, int> pieces;       // OutFile::append calls per path
  int unnamedCreated = 0;                  // createUnnamedFile calls that gave a file
  int unnamedPieces = 0;                   // UnnamedFile::writeAt calls
  // Runs before each OutFile::append, with the file's path, and before each
  // UnnamedFile::writeAt, with its folder's path (for a test to act in the middle of a write).
  std::function<void(const std::string&)> beforeAppend;
  std::string logText;  // everything appended to opened log files

  // Env
  std::string getEnv(const std::string& name) override;
  std::string executablePath() override { return exePath; }
  std::string userConfigDir() override { return configDir; }
  std::string tempDir() override { return "/tmp"; }
  char pathListSeparator() const override { return ':'; }
  Status readFile(const std::string& path, std::string* contents) override;
  Status writeFile(const std::string& path, std::string_view contents, bool durable) override;
  Status createFile(const std::string& path, std::unique_ptr<OutFile>* file) override;
  Status createUnnamedFile(const std::string& dir, std::unique_ptr<UnnamedFile>* file) override;
  Status replaceFile(const std::string& from, const std::string& to) override;
  Status createDirs(const std::string& path) override;
  Status listDir(const std::string& path, std::vector<std::string>* names) override;
  Status removeFile(const std::string& path) override;
  FileStatus fileStatus(const std::string& path) override;
  Status openLogFile(const std::string& path, std::unique_ptr<LogFile>* file) override;
  Status startDetached(const std::string& program, const std::vector<std::string>& args) override;
  void showErrorBox(const std::string& text) override;
  void preventInheritance(std::intptr_t) override {}
  WallClock::time_point wallNow() override { return wall; }
  LocalTime localTime(WallClock::time_point) override { return local; }
  SteadyClock::time_point steadyNow() override { return steady; }

 private:
  bool parentExists(const std::string& path) const;
  std::mutex mu_;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_FAKE_ENV_H_
