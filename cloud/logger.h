// The log file of tavaro-cloud in its data folder: one line per event, local date and time,
// a blank and the message. Safe from several threads.
#ifndef TAVARO_CLOUD_LOGGER_H_
#define TAVARO_CLOUD_LOGGER_H_

#include <cstdio>
#include <mutex>
#include <string>

namespace tavaro::cloud {

class Logger {
 public:
  /// Appends to `path` (created when missing); a file over 10 MiB is moved to `path`.1 first.
  /// An empty path or a failure to open logs nowhere.
  explicit Logger(const std::string& path);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  /// Writes one line (line breaks in `message` become blanks) and flushes it.
  void line(const std::string& message);
  bool ok() const { return file_ != nullptr; }

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_LOGGER_H_
