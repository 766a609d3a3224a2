/*
 * Copies a live SQLite database into dated files, puts such a copy back, and runs the daily copy
 * on its own thread. Both the daily backup and the save made before a restore go through
 * copyToFile, which leaves one flushed file. A dated copy gets its final name by a rename only
 * after that, so an interrupted run never leaves a half-written file under a dated name. The daily
 * thread keeps no record of its runs: the presence of today's file in the folder is its only
 * state. A restore relies on its caller holding the exclusive DataLock, as it does not take the
 * lock itself.
 */
#include "backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <vector>

#include "database.h"
#include "oob.h"

namespace tavaro::cloud {

namespace fs = std::filesystem;

namespace {

constexpr auto kCheckEvery = std::chrono::minutes(5);
// A backup is written in steps of 4 MiB (of 4 KiB pages), each flushed, with a short pause.
constexpr int kPagesPerStep = 1024;
// With 4 KiB pages, a 400 MiB database takes 100 steps, so the pauses add about 200 ms in total.
constexpr auto kPauseBetweenSteps = std::chrono::milliseconds(2);

// Uses localtime_r because the daily thread and other callers may convert times at once, and
// localtime shares one static buffer. The result follows the time zone of the process, so the day
// changes at local midnight.
std::tm localTime(std::int64_t nowMillis) {
  std::time_t secs = static_cast<std::time_t>(nowMillis / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::int64_t systemMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// Flushes the file or folder `path` to disk.
Failure syncPath(const std::string& path, bool directory) {
  // A folder cannot be opened for writing, hence read-only with O_DIRECTORY. Syncing a folder
  // makes the names in it durable, such as a rename just done.
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return internalError(path + ": " + std::strerror(errno));
  int rc = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  int saved = errno;
  ::close(fd);
  if (rc != 0) return internalError(path + ": " + std::strerror(saved));
  return std::nullopt;
}

/// Copies the database at `from` into the new file `to` (one file, no journal), flushed.
///
/// The copy is written in steps of a few MiB, each flushed to disk before the next: one flush
/// of the whole file at the end would hold the file system's journal, and with it every commit
/// of the running server waiting for its own flush, for as long as that takes.
Failure copyToFile(const std::string& from, const std::string& to) {
  auto src = Connection::open(from, "", OpenMode::kExisting);
  if (!src) return src.error();
  {
    // A temporary file: neither a journal nor SQLite's own flushes are needed, only ours.
    auto dst = Connection::open(to, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    if (!dst) return dst.error();
    // A second descriptor on the file SQLite is writing: fdatasync flushes the file's dirty pages
    // whichever descriptor wrote them.
    int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return internalError(to + ": " + std::strerror(errno));
    Failure copied = copyDatabase(**src, **dst, kPagesPerStep, [fd] {
      ::fdatasync(fd);
      std::this_thread::sleep_for(kPauseBetweenSteps);
    });
    ::close(fd);
    // The partly written file stays behind on failure; both callers remove it.
    if (copied) return copied;
  }
  {
    // The copy carries the source's WAL mark; as a backup it is one self-contained file.
    auto dst = Connection::open(to, "", OpenMode::kExisting);
    if (!dst) return dst.error();
    if (auto f = (*dst)->exec("PRAGMA journal_mode=DELETE")) return f;
  }
  // The journal mode change above writes to the file after the last step's flush, so it needs one
  // more.
  return syncPath(to, false);
}

// Matched against the whole name, so the files a restore saves ("vor-wiederherstellung-...") do
// not count as dated copies and are never pruned.
const std::regex& datedName() {
  static const std::regex re(R"(tavaro-cloud-\d{4}-\d{2}-\d{2}\.sqlite)");
  return re;
}

/// Removes all but the newest `keep` dated copies, and temporary files a crash left behind.
void prune(const std::string& dir, int keep) {
  std::error_code ec;
  std::vector<std::string> dated;
  // If the folder cannot be read, the loop ends without entries and nothing is removed.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (std::regex_match(name, datedName())) {
      dated.push_back(name);
    } else if (name.rfind(".tavaro-cloud-", 0) == 0 && name.size() > 4 &&
               name.substr(name.size() - 4) == ".tmp") {
      // Only old temporary files go, since a younger one may belong to a backup running in another
      // process. If the age cannot be read, for instance because the file was just renamed, it is
      // left alone.
      auto age = fs::file_time_type::clock::now() - fs::last_write_time(entry.path(), ec);
      if (!ec && age > std::chrono::hours(24)) fs::remove(entry.path(), ec);
    }
  }
  // The zero-padded year-month-day names sort by date as plain text, so the oldest come first.
  // With 32 copies and keep = 30, i = 0 and 1 are removed and i = 2 ends the loop.
  std::sort(dated.begin(), dated.end());
  for (std::size_t i = 0; i + keep < dated.size(); ++i) fs::remove(fs::path(dir) / dated[i], ec);
}

}  // namespace

// tm counts years from 1900 and months from 0: tm_year 124, tm_mon 2, tm_mday 5 gives
// "tavaro-cloud-2024-03-05.sqlite". The pattern in datedName must match this format, or prune
// would no longer find the copies.
std::string backupName(std::int64_t nowMillis) {
  std::tm tm = localTime(nowMillis);
  char buf[64];
  std::snprintf(buf, sizeof buf, "tavaro-cloud-%04d-%02d-%02d.sqlite", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

Outcome<std::string> makeBackup(const std::string& dbPath, const std::string& dir,
                                std::int64_t nowMillis, int keep) {
  std::error_code ec;
  if (!fs::exists(dbPath, ec)) return internalError("Keine Datenbank " + dbPath + " zum Sichern.");
  // Creates only the last folder of the path, so its parent must exist; a folder already there is
  // fine.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return internalError("Sicherungsordner " + dir + ": " + std::strerror(errno));
  }
  const std::string name = backupName(nowMillis);
  const std::string finalPath = dir + "/" + name;
  // Unique, so that the daily backup and `tavaro-cloud backup` never share a temporary file.
  const std::string tmpPath = dir + "/." + name + "." + randomUrlToken(6) + ".tmp";
  if (auto f = copyToFile(dbPath, tmpPath)) {
    fs::remove(tmpPath, ec);
    return internalError("Sicherung nach " + finalPath + " fehlgeschlagen: " + f->message);
  }
  ::chmod(tmpPath.c_str(), 0600);  // holds password hashes
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // replaces an earlier copy of the day in one step.
  if (::rename(tmpPath.c_str(), finalPath.c_str()) != 0) {
    std::string why = std::strerror(errno);
    fs::remove(tmpPath, ec);
    return internalError("Sicherung " + finalPath + ": " + why);
  }
  // Makes the new name durable before prune deletes older copies. On failure nothing is pruned,
  // though the copy already has its final name.
  if (auto f = syncPath(dir, true)) return *f;
  prune(dir, keep);
  return finalPath;
}

Failure checkBackup(const std::string& file) {
  const std::string unchanged = " Es wurde nichts geändert.";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    return invalidArgument("Die Datei " + file + " gibt es nicht." + unchanged);
  }
  auto c = Connection::open(file, "", OpenMode::kReadOnly);
  if (!c) return invalidArgument(c.error().message + "." + unchanged);
  std::vector<std::string> problems;
  {
    // Answers a single row "ok" for an intact database, otherwise up to 10 rows that each describe
    // a problem.
    Statement st = (*c)->prepare("PRAGMA integrity_check(10)");
    int rc;
    while ((rc = st.step()) == 100 /* SQLITE_ROW */) problems.push_back(st.text(0));
    // SQLite may notice only on the first read that a file is not a database, so that case can
    // surface here rather than at open.
    if (rc != 101 /* SQLITE_DONE */) {
      return invalidArgument("Die Datei " + file + " ist keine lesbare SQLite-Datenbank (" +
                             (*c)->failure("integrity_check").message + ")." + unchanged);
    }
  }
  if (!(problems.size() == 1 && problems[0] == "ok")) {
    std::string list;
    for (const auto& p : problems) list += (list.empty() ? "" : "; ") + p;
    return invalidArgument("Die Sicherung " + file +
                           " ist beschädigt (PRAGMA integrity_check: " + list + ")." + unchanged);
  }
  Statement tables = (*c)->prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('docs', "
      "'auth_accounts')");
  // Both tables must exist: a valid SQLite file of another program, or one with only docs, counts
  // fewer than 2 and is refused.
  if (tables.step() != 100 || tables.integer(0) != 2) {
    return invalidArgument("Die Datei " + file +
                           " ist keine Datenbank von tavaro-cloud (Tabellen docs und "
                           "auth_accounts fehlen)." +
                           unchanged);
  }
  return std::nullopt;
}

Outcome<std::string> restoreBackup(const std::string& file, const std::string& dbPath,
                                   const std::string& dir, std::int64_t nowMillis) {
  if (auto f = checkBackup(file)) return *f;
  // Stays empty when there is no database yet, which tells the caller that nothing was saved.
  std::string saved;
  std::error_code ec;
  if (fs::exists(dbPath, ec)) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return internalError("Sicherungsordner " + dir + ": " + std::strerror(errno));
    }
    // The name carries the time as well, so two restores on one day keep separate files: 14:05:09
    // ends in "-140509.sqlite".
    std::tm tm = localTime(nowMillis);
    char name[96];
    std::snprintf(name, sizeof name, "vor-wiederherstellung-%04d-%02d-%02d-%02d%02d%02d.sqlite",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    saved = dir + "/" + name;
    if (auto f = copyToFile(dbPath, saved)) {
      fs::remove(saved, ec);
      return internalError("Der bisherige Stand ließ sich nicht sichern (" + f->message +
                           "); es wurde nichts geändert.");
    }
    ::chmod(saved.c_str(), 0600);
  }
  auto src = Connection::open(file, "", OpenMode::kReadOnly);
  if (!src) return src.error();
  auto dst = Connection::open(dbPath, "");
  if (!dst) return dst.error();
  if (auto f = copyDatabase(**src, **dst)) {
    return internalError("Zurückspielen fehlgeschlagen (" + f->message +
                         "); die Datenbank ist unverändert.");
  }
  // Moves what the restore left in the write-ahead log into the database file and cuts the log to
  // zero length.
  if (auto f = (*dst)->exec("PRAGMA wal_checkpoint(TRUNCATE)")) return *f;
  ::chmod(dbPath.c_str(), 0600);
  return saved;
}

Outcome<std::unique_ptr<DataLock>> DataLock::acquire(const std::string& dataDir, bool exclusive) {
  std::string path = dataDir + "/" + kDataLockFile;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return internalError("Sperrdatei " + path + ": " + std::strerror(errno));
  // flock belongs to this open descriptor, so a second acquire in the same process conflicts just
  // like one in another process. Shared locks coexist; an exclusive one needs the folder to
  // itself. LOCK_NB makes a conflict fail at once with EWOULDBLOCK, which the code below tells
  // apart from real errors.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    int saved = errno;
    ::close(fd);
    if (saved != EWOULDBLOCK) {
      return internalError("Sperrdatei " + path + ": " + std::strerror(saved));
    }
    return internalError(exclusive ? "tavaro-cloud läuft noch auf dem Datenordner " + dataDir +
                                         "; zuerst den Dienst beenden (z. B. systemctl stop "
                                         "tavaro-cloud). Es wurde nichts geändert."
                                   : "Auf dem Datenordner " + dataDir +
                                         " wird gerade eine Sicherung zurückgespielt.");
  }
  return std::unique_ptr<DataLock>(new DataLock(fd));
}

// Closing the descriptor releases the lock, as does the end of the process. The lock file itself
// stays: were it deleted, a newcomer could lock a fresh file while another process still held the
// old one.
DataLock::~DataLock() { ::close(fd_); }

// The thread starts inside the initializer list and uses the other members at once, so thread_
// must stay the last member declared in the class.
DailyBackup::DailyBackup(std::string dbPath, std::string dir,
                         std::function<void(const std::string&)> log, Clock now)
    : dbPath_(std::move(dbPath)),
      dir_(std::move(dir)),
      log_(std::move(log)),
      now_(now ? std::move(now) : Clock(systemMillis)),
      thread_([this] { run(); }) {}

DailyBackup::~DailyBackup() {
  {
    // Set under the mutex, so the change cannot fall between the thread's check of stopping_ and
    // its going to sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void DailyBackup::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    std::int64_t now = now_();
    std::error_code ec;
    // A backup that failed before its rename leaves no such file, so it is tried again at the next
    // check. The same `now` goes to makeBackup, so the name tested is the name written even if
    // midnight passes meanwhile.
    if (!fs::exists(dir_ + "/" + backupName(now), ec)) {
      // The copy and the log callback run without the mutex, so the destructor can set stopping_
      // during a long backup.
      lock.unlock();
      auto t0 = std::chrono::steady_clock::now();
      auto made = makeBackup(dbPath_, dir_, now);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - t0)
                    .count();
      if (log_) {
        log_(made ? "Tägliche Sicherung " + *made + " (" + std::to_string(ms) + " ms)"
                  : "Tägliche Sicherung fehlgeschlagen: " + made.error().message);
      }
      lock.lock();
    }
    // The predicate is tested before sleeping, so a stop requested during the backup ends the loop
    // without a wait. After a check at 23:58 the next comes at about 00:03 and finds the new day's
    // file missing.
    cv_.wait_for(lock, kCheckEvery, [this] { return stopping_; });
  }
}

}  // namespace tavaro::cloud
