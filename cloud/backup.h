// Backups of the service's database while it runs: a consistent copy through SQLite's online
// backup interface into backups/ of the data folder, one file per local date (30 kept), made
// every day and on `tavaro-cloud backup`; and `tavaro-cloud restore FILE`, which checks a copy
// before it puts it back, while the server is stopped.
#ifndef TAVARO_CLOUD_BACKUP_H_
#define TAVARO_CLOUD_BACKUP_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "outcome.h"

namespace tavaro::cloud {

inline constexpr const char* kBackupsDir = "backups";
inline constexpr int kBackupsKept = 30;
inline constexpr const char* kDataLockFile = "tavaro-cloud.lock";

/// "tavaro-cloud-YYYY-MM-DD.sqlite" for the local date of `nowMillis`.
std::string backupName(std::int64_t nowMillis);

/// Copies the database `dbPath` as one consistent snapshot into `dir`/backupName(nowMillis)
/// (replacing that day's earlier copy), through a temporary file that is flushed to disk before
/// it takes the name, as a single file without journal; then removes all but the newest `keep`
/// dated copies. Writers of the database go on meanwhile. Answers the copy's path.
Outcome<std::string> makeBackup(const std::string& dbPath, const std::string& dir,
                                std::int64_t nowMillis, int keep = kBackupsKept);

/// Whether `file` is an intact database of tavaro-cloud: SQLite reads it, `PRAGMA
/// integrity_check` answers ok, and it holds the documents' and the accounts' tables. The
/// failure says in German what is wrong.
Failure checkBackup(const std::string& file);

/// Puts the copy `file` back as the database `dbPath`, after checkBackup (a damaged copy is
/// refused and nothing changes). The database as it was is first saved in `dir` as
/// "vor-wiederherstellung-YYYY-MM-DD-HHMMSS.sqlite"; answers that file's path (empty when there
/// was no database yet). The server must be stopped (see DataLock).
Outcome<std::string> restoreBackup(const std::string& file, const std::string& dbPath,
                                   const std::string& dir, std::int64_t nowMillis);

/// The lock on a data folder: a running server holds it shared, a restore exclusively, so that
/// a restore never replaces the database under a running server.
class DataLock {
 public:
  /// Takes the lock on `dataDir`/tavaro-cloud.lock without waiting; the failure says who holds
  /// it.
  static Outcome<std::unique_ptr<DataLock>> acquire(const std::string& dataDir, bool exclusive);
  ~DataLock();
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

 private:
  explicit DataLock(int fd) : fd_(fd) {}
  int fd_;
};

/// Makes the day's backup while the server runs: at the start when today's copy is missing,
/// and again whenever the local date has moved on (checked every `every`, a few minutes).
class DailyBackup {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds since the epoch
  DailyBackup(std::string dbPath, std::string dir, std::function<void(const std::string&)> log,
              Clock now = {}, std::chrono::milliseconds every = std::chrono::minutes(5));
  /// Stops the thread (waits for a backup in progress).
  ~DailyBackup();
  DailyBackup(const DailyBackup&) = delete;
  DailyBackup& operator=(const DailyBackup&) = delete;

 private:
  void run();

  std::string dbPath_, dir_;
  std::function<void(const std::string&)> log_;
  Clock now_;
  std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_BACKUP_H_
