#include "oob.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "jwt.h"

namespace tavaro::cloud {

std::string randomUrlToken(std::size_t bytes) {
  if (sodium_init() < 0) return std::string();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string out = base64UrlEncode(raw);
  sodium_memzero(raw.data(), raw.size());
  return out;
}

std::string secretDigest(std::string_view secret) {
  if (sodium_init() < 0) return std::string();
  unsigned char h[32];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), nullptr, 0);
  char hex[sizeof h * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return std::string(hex);
}

std::string resetLink(std::string_view siteBase, std::string_view code) {
  while (!siteBase.empty() && siteBase.back() == '/') siteBase.remove_suffix(1);
  return std::string(siteBase) + "/__/auth/action?mode=resetPassword&oobCode=" + std::string(code);
}

namespace {
bool writeAll(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

Outcome<std::string> writeOutboxMail(const std::string& dir, const OutboxMail& mail,
                                     std::int64_t nowMillis) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return internalError("outbox folder " + dir + ": " + std::strerror(errno));
  }
  std::time_t secs = static_cast<std::time_t>(nowMillis / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(nowMillis % 1000));
  // A random suffix keeps names unique when two mails go out in the same millisecond.
  std::string name = std::string(stamp) + "-" + secretDigest(randomUrlToken(16)).substr(0, 8);
  std::string finalPath = dir + "/" + name + ".txt";
  std::string tmpPath = dir + "/." + name + ".tmp";

  std::string text = "To: " + mail.to + "\nSubject: " + mail.subject + "\n\n" + mail.body;
  if (text.empty() || text.back() != '\n') text += '\n';

  int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return internalError("outbox file " + tmpPath + ": " + std::strerror(errno));
  }
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok || ::rename(tmpPath.c_str(), finalPath.c_str()) != 0) {
    if (ok) saved = errno;
    ::unlink(tmpPath.c_str());
    return internalError("outbox file " + finalPath + ": " + std::strerror(saved));
  }
  return finalPath;
}

}  // namespace tavaro::cloud
