#ifndef TAVARO_HOST_LOG_H_
#define TAVARO_HOST_LOG_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/env.h"

namespace tavaro {

/// The log: one line per message, "YYYY-MM-DD HH:MM:SS message\n" in local time, no levels.
/// Lines logged before the file is opened are held back and written when it opens (or
/// dropped by `discard`), so a start that only hands over to a running instance can leave
/// that instance's log alone. Safe to use from any thread; lines never interleave.
class Log {
 public:
  explicit Log(Env* env) : env_(env) {}

  /// Creates or empties the log file and writes the lines held back so far. When the file
  /// cannot be opened, logging stays off and the held lines are dropped.
  void open(const std::string& path);
  /// Drops the held-back lines and keeps logging off.
  void discard();

  /// Formats a message like printf and logs it as one line.
  void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// Logs one line.
  void line(std::string_view message);

  /// The line for `message` at local time `t`, with its line feed.
  static std::string formatLine(const LocalTime& t, std::string_view message);

 private:
  Env* env_;
  std::mutex mu_;
  bool closed_ = false;  // open() failed or discard(): nothing is logged any more
  std::unique_ptr<LogFile> file_;
  std::vector<std::string> held_;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_LOG_H_
