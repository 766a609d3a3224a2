#ifndef TAVARO_HOST_ENV_H_
#define TAVARO_HOST_ENV_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"

namespace tavaro {

/// A calendar date and clock time in the user's local time zone.
struct LocalTime {
  int year = 1970;
  int month = 1;             // 1..12
  int day = 1;               // 1..31
  int hour = 0;              // 0..23
  int minute = 0;            // 0..59
  int second = 0;            // 0..60
  int utcOffsetSeconds = 0;  // local time minus UTC
};

/// What `Env::fileStatus` tells about a path.
struct FileStatus {
  bool exists = false;
  bool isDir = false;
  // What tells one state of a file from another, as far as the system keeps it: the size,
  // the time of the last write and of the last change of the entry (POSIX: mtime and ctime
  // in nanoseconds; Windows: last write and creation time in 100 ns units) and the file's
  // number (POSIX: the inode; Windows: 0).
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  std::uint64_t id = 0;

  /// True when both describe the same state of a file (or both no file).
  bool sameState(const FileStatus& o) const {
    return exists == o.exists && isDir == o.isDir && size == o.size && modified == o.modified &&
           changed == o.changed && id == o.id;
  }
};

/// A file open for writing whose `append` calls never interleave.
class LogFile {
 public:
  virtual ~LogFile() = default;
  /// Writes `line` with one single write call; concurrent calls are serialised. Failures are
  /// ignored.
  virtual void append(std::string_view line) = 0;
};

/// A file being written piece by piece, for a large file whose bytes are made while it is
/// written. Destroying it closes the file.
class OutFile {
 public:
  virtual ~OutFile() = default;
  /// Writes `bytes` after what was written so far. Where the system allows it, they start on
  /// their way to the disk at once, so that `finish` has less to wait for.
  virtual Status append(std::string_view bytes) = 0;
  /// With `durable` flushes the whole file to the disk; then closes it.
  virtual Status finish(bool durable) = 0;
};

/// A file made in a folder without a name, written at any place, and named only once it is
/// whole: should the process end before, nothing of it remains. Destroying it closes (and,
/// when it has no name, drops) the file.
class UnnamedFile {
 public:
  virtual ~UnnamedFile() = default;
  /// Writes `bytes` at `offset`. Where the system allows it, they start on their way to the
  /// disk at once, so that `flush` has less to wait for.
  virtual Status writeAt(std::uint64_t offset, std::string_view bytes) = 0;
  /// Flushes the whole file to the disk.
  virtual Status flush() = 0;
  /// Gives the file the name `path` (permissions 0644 where kept), where nothing may be.
  virtual Status linkAs(const std::string& path) = 0;
};

/// The host's window onto the operating system. Everything platform-specific that the host
/// needs passes through this interface, so that tests can substitute an in-memory fake and the
/// Windows build only adds its own implementation. All paths are UTF-8 text. Every file and
/// socket the implementation opens is kept from being inherited by started processes.
class Env {
 public:
  using WallClock = std::chrono::system_clock;
  using SteadyClock = std::chrono::steady_clock;

  virtual ~Env() = default;

  /// The process-wide environment of the real operating system.
  static Env* Default();

  // --- process and environment ---

  /// The value of the environment variable `name`; empty when it is not set or set empty.
  virtual std::string getEnv(const std::string& name) = 0;
  /// The full path of the running executable; empty when it cannot be found.
  virtual std::string executablePath() = 0;
  /// The user's configuration folder (XDG_CONFIG_HOME or ~/.config on Linux, the roaming
  /// application-data folder on Windows); empty when it cannot be determined.
  virtual std::string userConfigDir() = 0;
  /// The system's folder for temporary files; never empty.
  virtual std::string tempDir() = 0;
  /// The separator between folders of the environment variable PATH (':' or ';').
  virtual char pathListSeparator() const = 0;

  // --- files and folders ---

  /// Reads the whole file into `*contents`. A missing file gives a NotFound status.
  virtual Status readFile(const std::string& path, std::string* contents) = 0;
  /// Creates or empties the file (permissions 0644 where kept) and writes `contents`. With
  /// `durable` the data is flushed to the disk before the call returns.
  virtual Status writeFile(const std::string& path, std::string_view contents, bool durable) = 0;
  /// Creates or empties the file (permissions 0644 where kept) and opens it for writing piece
  /// by piece.
  virtual Status createFile(const std::string& path, std::unique_ptr<OutFile>* file) = 0;
  /// Creates an unnamed file in the folder `dir`. Fails where the system or its file system
  /// there has no such files; callers then write a named temporary file instead.
  virtual Status createUnnamedFile(const std::string& dir, std::unique_ptr<UnnamedFile>* file) = 0;
  /// Moves `from` onto `to`, replacing `to` when it exists, so that `to` holds either its old
  /// or the complete new contents at every moment; the change itself is flushed to the disk
  /// (the folder's entry on POSIX, a write-through move on Windows).
  virtual Status replaceFile(const std::string& from, const std::string& to) = 0;
  /// Creates the folder and any missing parents (0755 where kept); an existing folder is fine.
  virtual Status createDirs(const std::string& path) = 0;
  /// Gives the names of the entries of a folder (without "." and ".."), in no set order.
  virtual Status listDir(const std::string& path, std::vector<std::string>* names) = 0;
  /// Deletes a file.
  virtual Status removeFile(const std::string& path) = 0;
  /// Tells whether the path exists and whether it is a folder; failures count as missing.
  virtual FileStatus fileStatus(const std::string& path) = 0;
  /// Creates or empties the file (0644) and opens it for appending lines.
  virtual Status openLogFile(const std::string& path, std::unique_ptr<LogFile>* file) = 0;

  // --- processes and the desktop ---

  /// Starts `program` (a full path, or a bare name searched on PATH) with `args` and does not
  /// wait for it. The new process inherits no handle of this one (standard input and output
  /// lead nowhere), runs in a session of its own and outlives this process. The status tells
  /// whether the start succeeded.
  virtual Status startDetached(const std::string& program,
                               const std::vector<std::string>& args) = 0;
  /// Shows `text` to the user as an error: written to standard error and, where a desktop
  /// is available, in a modal box titled "Tavaro Anwesenheit" with one OK button. Returns when
  /// the box is closed (or at once when no box can be shown). Failures are ignored.
  virtual void showErrorBox(const std::string& text) = 0;
  /// Keeps the socket or file `handle` (a native descriptor or handle) from being inherited
  /// by processes started later.
  virtual void preventInheritance(std::intptr_t handle) = 0;

  // --- clocks ---

  /// The wall clock.
  virtual WallClock::time_point wallNow() = 0;
  /// The wall-clock time `t` in the local time zone.
  virtual LocalTime localTime(WallClock::time_point t) = 0;
  /// A clock that never goes backwards, for intervals.
  virtual SteadyClock::time_point steadyNow() = 0;
};

/// Joins two path pieces with the platform's folder separator ('/' or '\\').
std::string joinPath(const std::string& dir, const std::string& name);

/// The platform's folder separator.
char pathSeparator();

}  // namespace tavaro

#endif  // TAVARO_HOST_ENV_H_
