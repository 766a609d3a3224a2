/*
 * Stamps messages and sends each to one of three places, chosen under `mu_`: nowhere once
 * `closed_` is set, the `held_` list while no file is open, else the file. `logf` only builds the
 * text and passes it to `line`, which takes the time at the call, so a held line keeps its own
 * time when `open` writes it later.
 */
#include "host/log.h"

#include <cstdarg>
#include <cstdio>

namespace tavaro {

std::string Log::formatLine(const LocalTime& t, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string out(stamp);
  out.append(message);
  out.push_back('\n');
  return out;
}

void Log::open(const std::string& path) {
  std::unique_ptr<LogFile> file;
  Status s = env_->openLogFile(path, &file);
  std::lock_guard<std::mutex> lock(mu_);
  if (!s.ok()) {
    closed_ = true;
    held_.clear();
    return;
  }
  std::string all;
  for (const std::string& l : held_) all += l;
  held_.clear();
  // Written with `mu_` still held, so no line from another thread can get into the file ahead of
  // the held ones.
  if (!all.empty()) file->append(all);
  file_ = std::move(file);
}

void Log::discard() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  held_.clear();
}

void Log::line(std::string_view message) {
  std::string text = formatLine(env_->localTime(env_->wallNow()), message);
  LogFile* file = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    if (!file_) {
      held_.push_back(std::move(text));
      return;
    }
    file = file_.get();
  }
  // The file is never replaced once open; LogFile serialises its own writes.
  file->append(text);
}

void Log::logf(const char* format, ...) {
  char small[512];
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(ap2);
    line(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  // `n` leaves out the ending NUL: 512 characters need 513 bytes and so miss `small`. The second
  // pass reads `ap2`, as the first used up `ap`.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, ap2);
  va_end(ap2);
  big.resize(static_cast<size_t>(n));
  line(big);
}

}  // namespace tavaro
