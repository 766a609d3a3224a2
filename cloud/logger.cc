/*
 * Appends timestamped lines to one file; the text is prepared before the lock, which covers just
 * the write and the flush, so lines of different threads do not mix.
 */
#include "logger.h"

#include <ctime>
#include <filesystem>

namespace tavaro::cloud {

Logger::Logger(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  // file_size reports failure as the largest value, so ec must be tested too, after the call.
  if (std::filesystem::file_size(path, ec) > 10 * 1024 * 1024 && !ec) {
    std::filesystem::rename(path, path + ".1", ec);
  }
  file_ = std::fopen(path.c_str(), "a");
}

Logger::~Logger() {
  if (file_) std::fclose(file_);
}

void Logger::line(const std::string& message) {
  if (!file_) return;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string clean = message;
  for (char& c : clean) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::lock_guard lock(mu_);
  std::fprintf(file_, "%s %s\n", stamp, clean.c_str());
  std::fflush(file_);
}

}  // namespace tavaro::cloud
