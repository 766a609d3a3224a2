// The Env of POSIX systems (Linux first).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "host/env.h"

// POSIX leaves this declaration to the program. spawnProcess hands the variable on, so a started
// process gets the environment as it stands at that moment.
extern char** environ;

namespace tavaro {
namespace {

// The error number is an argument so that a caller can save errno before a close changes it. Only
// ENOENT becomes NotFound, which tells a missing file from one that cannot be opened.
Status errnoStatus(const std::string& what, int err) {
  std::string msg = what + ": " + std::strerror(err);
  if (err == ENOENT) return Status::NotFound(msg);
  return Status::Error(msg);
}

// write may take fewer bytes than offered, so the loop goes on from there: if 4 of 10 bytes are
// taken, the next call offers the last 6. On false, errno is that of the failed write and earlier
// bytes stay written. An empty piece succeeds without a call.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Gives the folder that replaceFile must sync: "/x/y" gives "/x", "/y" gives "/" and a bare "y"
// gives ".".
std::string parentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Owns the descriptor it is given. The lock is held for the whole of writeAll, so a line that
// needs several writes still stays in one piece.
class PosixLogFile : public LogFile {
 public:
  explicit PosixLogFile(int fd) : fd_(fd) {}
  ~PosixLogFile() override { ::close(fd_); }
  void append(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu_);
    (void)writeAll(fd_, line.data(), line.size());
  }

 private:
  std::mutex mu_;
  int fd_;
};

// Finds a bare program name on PATH; a name with a slash is used as it is.
std::string searchPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The test is <= so that an empty last entry counts too: for "/bin:" the second round starts at
  // 5, the size of the list, and looks in the current folder. A PATH set to nothing likewise gives
  // one round there, while an unset PATH takes the default list.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    // An empty entry stands for the current folder, as for the shell.
    std::string_view dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate;
    candidate.reserve(dir.size() + 1 + program.size());
    candidate.append(dir).append(1, '/').append(program);
    struct stat st;
    // Folders carry execute bits as well, so the access check alone would accept a folder of that
    // name.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Starts a process with standard input and output on /dev/null and no other descriptor of
// ours; gives its pid or -1.
pid_t spawnProcess(const std::string& program, const std::vector<std::string>& args,
                   bool newSession) {
  std::string resolved = searchPath(program);
  if (resolved.empty()) return -1;
  std::vector<std::string> argvStore;
  // The process sees the name as the caller gave it as its first argument; the resolved path only
  // selects the file to run.
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argvStore.size() + 1);
  // These pointers lead into the strings of argvStore, which must not change or go away before
  // posix_spawn has returned.
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // File actions run in the order they are added: 0, 1 and 2 are replaced first, then everything
  // from 3 up is closed.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Everything is close-on-exec already; this also covers a descriptor opened by a library.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  // Blocked and ignored signals survive the start of a program. Without these flags the new
  // process would inherit the SIGPIPE setting made in PosixEnv's constructor and the calling
  // thread's signal mask.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  if (newSession) flags |= POSIX_SPAWN_SETSID;
#endif
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, and pid has a meaning only when
  // that number is 0.
  int rc = posix_spawn(&pid, resolved.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// A file written piece by piece; on Linux each piece is handed to the disk at once
// (sync_file_range), so the disk works while the next piece is made.
class PosixOutFile : public OutFile {
 public:
  // Takes over the descriptor. The path is kept for error messages only.
  PosixOutFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixOutFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status append(std::string_view bytes) override {
    if (!writeAll(fd_, bytes.data(), bytes.size())) return errnoStatus("write " + path_, errno);
#ifdef __linux__
    (void)::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(bytes.size()),
                            SYNC_FILE_RANGE_WRITE);
#endif
    // Raised only after the sync_file_range call, which needs the offset where this piece began:
    // after pieces of 100 and 50 bytes, the third starts at 150. This fits because createFile
    // empties the file first.
    written_ += bytes.size();
    return Status::Ok();
  }

  Status finish(bool durable) override {
    // The descriptor is given up before anything can fail, so the destructor does not close it a
    // second time, when its number might already belong to another file. Nothing can be appended
    // after this call.
    int fd = fd_;
    fd_ = -1;
    if (durable && ::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      return errnoStatus("sync " + path_, err);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) return errnoStatus("close " + path_, errno);
    return Status::Ok();
  }

 private:
  int fd_;
  std::string path_;
  std::size_t written_ = 0;
};

#if defined(__linux__) && defined(O_TMPFILE)
// An O_TMPFILE file: it has an inode but no name until it is linked into its folder.
class PosixUnnamedFile : public UnnamedFile {
 public:
  PosixUnnamedFile(int fd, std::string dir) : fd_(fd), dir_(std::move(dir)) {}
  ~PosixUnnamedFile() override { ::close(fd_); }

  Status writeAt(std::uint64_t offset, std::string_view bytes) override {
    const char* p = bytes.data();
    size_t left = bytes.size();
    off_t at = static_cast<off_t>(offset);
    while (left > 0) {
      // pwrite takes its own offset and leaves the file position alone, so pieces may arrive in
      // any order.
      ssize_t n = ::pwrite(fd_, p, left, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errnoStatus("write (unnamed file in " + dir_ + ")", errno);
      }
      p += n;
      at += n;
      left -= static_cast<size_t>(n);
    }
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(bytes.size()),
                            SYNC_FILE_RANGE_WRITE);
    return Status::Ok();
  }

  Status flush() override {
    if (::fsync(fd_) != 0) return errnoStatus("sync (unnamed file in " + dir_ + ")", errno);
    return Status::Ok();
  }

  Status linkAs(const std::string& path) override {
    // Through /proc, which any user may do; without /proc, by the descriptor itself, which
    // needs a privilege.
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to name the file behind
    // it. linkat fails with EEXIST when the name is taken; it never replaces a file.
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return Status::Ok();
    }
    int err = errno;
    // ENOENT can mean that /proc is absent, but also that the target folder is. In the second case
    // this attempt fails too, and the first error is the one reported.
    if (err == ENOENT && ::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
      return Status::Ok();
    }
    return errnoStatus("link " + path, err);
  }

 private:
  int fd_;
  std::string dir_;
};
#endif

class PosixEnv : public Env {
 public:
  // Changes settings of the whole process, not just of this object; they take effect at the first
  // call of Env::Default.
  PosixEnv() {
#ifdef __GLIBC__
    // Large buffers (a data file, a request body) are mapped for each request and given back
    // to the system when freed. Left to itself, glibc raises this threshold after the first
    // large free and then keeps tens of MiB resident in the heaps of the request threads
    // for the rest of the host's life.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    // A write to a closed connection must give an error, not end the process.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &sa, nullptr);
    // Started processes are never waited for: let the system collect them when they end, so
    // no zombie stays behind while the host runs.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    // With this flag a later waitpid blocks until the child has ended and then fails with ECHILD,
    // so no exit status can be had from it.
    sa.sa_flags = SA_NOCLDWAIT;
    ::sigaction(SIGCHLD, &sa, nullptr);
  }

  std::string getEnv(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : std::string();
  }

  std::string executablePath() override {
    char buf[PATH_MAX + 1];
    // readlink adds no closing zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
  }

  std::string userConfigDir() override {
    std::string xdg = getEnv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over as if unset, since it would depend on the current
    // folder; HOME decides then.
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = getEnv("HOME");
    if (home.empty()) return "";
    return joinPath(home, ".config");
  }

  std::string tempDir() override {
    std::string t = getEnv("TMPDIR");
    return t.empty() ? "/tmp" : t;
  }

  char pathListSeparator() const override { return ':'; }

  Status readFile(const std::string& path, std::string* contents) override {
    // Cleared before the open, so old text does not survive a failure.
    contents->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoStatus("open " + path, errno);
    struct stat st;
    // Opening a folder for reading succeeds on POSIX, so it has to be turned away here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Status::Error("read " + path + ": " + std::strerror(EISDIR));
    }
    // Read straight into the string: the file's size first, then whatever follows.
    size_t have = 0;
    // The extra byte lets the end be seen without growing: a file of 100 bytes gets a buffer of
    // 101, the first read fills 100 and the next, with one byte of room, returns 0. Files that
    // report size 0, such as those in /proc, start with 64 KiB.
    contents->resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536);
    for (;;) {
      // Also keeps the read from being offered zero bytes, whose result of 0 would look like the
      // end of the file.
      if (have == contents->size()) contents->resize(contents->size() * 2);
      ssize_t n = ::read(fd, contents->data() + have, contents->size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        contents->clear();
        return errnoStatus("read " + path, err);
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    contents->resize(have);
    ::close(fd);
    return Status::Ok();
  }

  Status writeFile(const std::string& path, std::string_view contents, bool durable) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errnoStatus("open " + path, errno);
    if (!writeAll(fd, contents.data(), contents.size())) {
      // Saved first, because close may overwrite errno. After a failure the file stays behind,
      // emptied or partly written.
      int err = errno;
      ::close(fd);
      return errnoStatus("write " + path, err);
    }
    if (durable && ::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      return errnoStatus("sync " + path, err);
    }
    if (::close(fd) != 0) return errnoStatus("close " + path, errno);
    return Status::Ok();
  }

  Status createFile(const std::string& path, std::unique_ptr<OutFile>* file) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errnoStatus("open " + path, errno);
    *file = std::make_unique<PosixOutFile>(fd, path);
    return Status::Ok();
  }

  Status createUnnamedFile(const std::string& dir, std::unique_ptr<UnnamedFile>* file) override {
#if defined(__linux__) && defined(O_TMPFILE)
    // O_TMPFILE takes the folder, not a file name. Without O_EXCL the file may be linked later,
    // which linkAs depends on.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return errnoStatus("open (unnamed file in " + dir + ")", errno);
    *file = std::make_unique<PosixUnnamedFile>(fd, dir);
    return Status::Ok();
#else
    (void)dir;
    (void)file;
    return Status::Error("unnamed files are not supported here");
#endif
  }

  Status replaceFile(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return errnoStatus("rename " + from + " " + to, errno);
    }
    // rename changes the folder's entry, and only a sync of the folder puts that on the disk. An
    // error from here on means that the change may not last, although `to` already has the new
    // contents.
    std::string dir = parentDir(to);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoStatus("open " + dir, errno);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    // EINVAL is how a file system says that it cannot sync a folder; the rename still counts as
    // done.
    if (rc != 0 && err != EINVAL) return errnoStatus("sync " + dir, err);
    return Status::Ok();
  }

  Status createDirs(const std::string& path) override {
    if (path.empty()) return Status::Error("mkdir: empty path");
    std::string cur;
    size_t pos = 0;
    // Each round makes one more level: "/x/y" gives "/x", then, with no further slash found, the
    // whole path, and the loop ends.
    while (pos != std::string::npos) {
      size_t next = path.find('/', pos + 1);
      cur = path.substr(0, next);
      pos = next;
      if (cur.empty() || cur == "/") continue;
      // EEXIST is let through for files too. A file in the middle makes the next mkdir fail; one
      // at the end is caught by the check after the loop.
      if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
        return errnoStatus("mkdir " + cur, errno);
      }
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoStatus("mkdir " + path, errno);
    if (!S_ISDIR(st.st_mode)) return Status::Error("mkdir " + path + ": not a directory");
    return Status::Ok();
  }

  Status listDir(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(path.c_str());
    if (!d) return errnoStatus("open " + path, errno);
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      names->push_back(std::move(n));
    }
    ::closedir(d);
    return Status::Ok();
  }

  Status removeFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return errnoStatus("remove " + path, errno);
    return Status::Ok();
  }

  FileStatus fileStatus(const std::string& path) override {
    struct stat st;
    FileStatus fs;
    // stat follows symbolic links, so a link to a folder counts as a folder and a dangling link as
    // missing.
    if (::stat(path.c_str(), &st) == 0) {
      fs.exists = true;
      fs.isDir = S_ISDIR(st.st_mode);
      fs.size = static_cast<std::uint64_t>(st.st_size);
      // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
      fs.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      fs.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
      fs.id = static_cast<std::uint64_t>(st.st_ino);
    }
    return fs;
  }

  Status openLogFile(const std::string& path, std::unique_ptr<LogFile>* file) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return errnoStatus("open " + path, errno);
    *file = std::make_unique<PosixLogFile>(fd);
    return Status::Ok();
  }

  Status startDetached(const std::string& program, const std::vector<std::string>& args) override {
    // The pid is dropped, since the system collects the process when it ends.
    pid_t pid = spawnProcess(program, args, true);
    if (pid < 0) return Status::Error("cannot start " + program);
    return Status::Ok();
  }

  void showErrorBox(const std::string& text) override {
    std::string line = "Tavaro Anwesenheit: " + text + "\n";
    (void)writeAll(2, line.data(), line.size());
    // With neither variable set there is no display to open a box on, and standard error has to
    // do.
    if (getEnv("DISPLAY").empty() && getEnv("WAYLAND_DISPLAY").empty()) return;
    struct Tool {
      const char* name;
      std::vector<std::string> args;
    };
    const Tool tools[] = {
        {"zenity", {"--error", "--title=Tavaro Anwesenheit", "--text=" + text}},
        {"kdialog", {"--title", "Tavaro Anwesenheit", "--error", text}},
        {"xmessage", {"-center", "-title", "Tavaro Anwesenheit", "-buttons", "OK", text}},
    };
    // The first tool that starts ends the search, whatever becomes of it afterwards. The text
    // travels as an argument without a shell, so quotes in it need no escaping.
    for (const Tool& tool : tools) {
      if (searchPath(tool.name).empty()) continue;
      pid_t pid = spawnProcess(tool.name, tool.args, false);
      if (pid < 0) continue;
      int st;
      // Only an interruption repeats the wait. Because of SA_NOCLDWAIT it normally ends with
      // ECHILD once the box is closed, which leaves the loop as well.
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return;
    }
  }

  void preventInheritance(std::intptr_t handle) override {
    int fd = static_cast<int>(handle);
    // The other descriptor flags are read first and kept. A descriptor that is not open is left
    // alone.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }

  WallClock::time_point wallNow() override { return WallClock::now(); }

  LocalTime localTime(WallClock::time_point t) override {
    time_t secs = WallClock::to_time_t(t);
    struct tm tm;
    LocalTime lt;
    // On failure the caller gets the defaults of LocalTime, the start of 1970.
    if (::localtime_r(&secs, &tm) == nullptr) return lt;
    // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.utcOffsetSeconds = static_cast<int>(tm.tm_gmtoff);
    return lt;
  }

  SteadyClock::time_point steadyNow() override { return SteadyClock::now(); }
};

}  // namespace

Env* Env::Default() {
  // Made once, even when several threads call at the same time, and never deleted, so it stays
  // usable while other static objects are destroyed at exit.
  static Env* env = new PosixEnv();
  return env;
}

}  // namespace tavaro
