// The Env of Windows: wide-character calls throughout, so that paths with blanks and umlauts
// work; UTF-8 text on the host's side of the interface.
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "host/command_line.h"
#include "host/env.h"

namespace tavaro {
namespace {

// The API is called twice: with no output buffer it returns the number of wide units needed, then
// it fills a string of that size. Passing explicit lengths means no terminator is counted or
// stored. For "ü", two bytes in UTF-8, the first call gives 1. Empty input returns early because
// the API treats a length of 0 as an error.
std::wstring widen(std::string_view s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The reverse of `widen`, with the same two calls. The last two arguments have to stay null, since
// the API rejects a default character for CP_UTF8.
std::string narrow(std::wstring_view w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// The system's text for an error code, without the trailing line break.
std::string errorText(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer parameter, hence the cast of `&buf`. That memory belongs to this function,
  // which copies the text and releases it with LocalFree.
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.')) w.pop_back();
  // A code the system has no text for still gives a usable message, for example "Fehler 12345".
  if (w.empty()) return "Fehler " + std::to_string(code);
  return narrow(w);
}

// Turns the thread's last error into a Status. Call it directly after the failed call and before
// any cleanup, because a CloseHandle in between may overwrite the code. A missing file and a
// missing folder on the way to it both become NotFound, which callers such as `readEnvelopeFile`
// treat differently from other errors.
Status lastError(const std::string& what) {
  DWORD code = GetLastError();
  std::string msg = what + ": " + errorText(code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Status::NotFound(msg);
  return Status::Error(msg);
}

bool writeAll(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so a larger size would be cut off by the cast. Pieces are
    // capped at 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return false;
    // Advancing by what was written, not by `chunk`, lets a short write continue where it stopped.
    data += written;
    size -= written;
  }
  return true;
}

// A file written piece by piece (Windows starts writing cached pieces on its own).
class WinOutFile : public OutFile {
 public:
  // Takes ownership of the open handle. The path serves only the error texts.
  WinOutFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  // Closes the handle when the object is dropped without `finish`, as after a failed `append`.
  // Nothing is flushed then and the file stays on disk.
  ~WinOutFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

  Status append(std::string_view bytes) override {
    if (!writeAll(h_, bytes.data(), bytes.size())) return lastError("write " + path_);
    return Status::Ok();
  }

  // Has to be the last call on the file. The member is cleared first, so whichever way this
  // returns, the destructor does not close the same handle again.
  Status finish(bool durable) override {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    // The flush needs the open handle, so it comes before the close. Its error is fetched before
    // CloseHandle can replace the code.
    if (durable && !FlushFileBuffers(h)) {
      Status st = lastError("sync " + path_);
      CloseHandle(h);
      return st;
    }
    if (!CloseHandle(h)) return lastError("close " + path_);
    return Status::Ok();
  }

 private:
  HANDLE h_;
  std::string path_;
};

// Owns its handle for its whole life. `append` returns nothing, so a failed write is dropped
// silently and does not disturb the caller.
class Win32LogFile : public LogFile {
 public:
  explicit Win32LogFile(HANDLE h) : h_(h) {}
  ~Win32LogFile() override { CloseHandle(h_); }
  void append(std::string_view line) override {
    // Keeps lines from several threads apart: `writeAll` may need more than one WriteFile for a
    // line, and another line could otherwise land between them.
    std::lock_guard<std::mutex> lock(mu_);
    (void)writeAll(h_, line.data(), line.size());
  }

 private:
  std::mutex mu_;
  HANDLE h_;
};

// Adds no fields of its own; each call opens and closes what it needs, or hands an owned handle to
// the file object it returns. Paths come in as UTF-8 and are widened just before the system call.
class Win32Env : public Env {
 public:
  std::string getEnv(const std::string& name) override {
    std::wstring wname = widen(name);
    // The first call counts the terminator, the second does not: for "abc" they return 4 and then
    // 3, and the resize drops the extra null. An unset variable and an empty one both give "".
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return "";
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
  }

  std::string executablePath() override {
    // GetModuleFileNameW cuts a long path short and returns the full buffer size, so only a result
    // below that size is a whole path. The buffer doubles from 260 units up to 33280; if that is
    // still too small, the result is "".
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return "";
      if (n < buf.size()) {
        buf.resize(n);
        return narrow(buf);
      }
      if (buf.size() > 32768) return "";
      buf.resize(buf.size() * 2);
    }
  }

  std::string userConfigDir() override { return getEnv("AppData"); }

  std::string tempDir() override {
    // A result above the size passed in is the size needed, not a length, and `buf` then holds no
    // path. That case and a failure both take the fixed folder.
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    // Trailing separators are removed, but three characters are kept so that the root "C:\" does
    // not shrink to "C:", which means the current folder of that drive.
    std::wstring t(buf, n);
    while (t.size() > 3 && (t.back() == L'\\' || t.back() == L'/')) t.pop_back();
    return narrow(t);
  }

  char pathListSeparator() const override { return ';'; }

  Status readFile(const std::string& path, std::string* contents) override {
    contents->clear();
    // The sharing flags let others write, rename or delete the file while it is being read.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    LARGE_INTEGER size;
    // The size is only a hint to avoid reallocations. The loop below reads until ReadFile delivers
    // 0 bytes, so a file that grows meanwhile, or whose size is unknown, is still read to its end.
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
      contents->reserve(static_cast<size_t>(size.QuadPart));
    }
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
        // The status is formed before the close, which may change the last error. `contents` keeps
        // the bytes read so far.
        Status st = lastError("read " + path);
        CloseHandle(h);
        return st;
      }
      if (n == 0) break;
      contents->append(buf, n);
    }
    CloseHandle(h);
    return Status::Ok();
  }

  // Writes in place: CREATE_ALWAYS empties an existing file at once, so a failure later on leaves
  // it partly written. Where the old content must survive, write another file with `createFile`
  // and then call `replaceFile`.
  Status writeFile(const std::string& path, std::string_view contents, bool durable) override {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    if (!writeAll(h, contents.data(), contents.size())) {
      Status st = lastError("write " + path);
      CloseHandle(h);
      return st;
    }
    if (durable && !FlushFileBuffers(h)) {
      Status st = lastError("sync " + path);
      CloseHandle(h);
      return st;
    }
    if (!CloseHandle(h)) return lastError("close " + path);
    return Status::Ok();
  }

  // `startPreformed` passes this error on, so with this Env a preformed data file does not get
  // started and `*file` stays untouched.
  Status createUnnamedFile(const std::string&, std::unique_ptr<UnnamedFile>*) override {
    // Windows names every file it creates; saves write a named temporary file instead.
    return Status::Error("unnamed files are not supported here");
  }

  Status createFile(const std::string& path, std::unique_ptr<OutFile>* file) override {
    // While the handle is open others may read the file but not write, rename or delete it. It
    // therefore has to be finished before `replaceFile` can move it.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    *file = std::make_unique<WinOutFile>(h, path);
    return Status::Ok();
  }

  Status replaceFile(const std::string& from, const std::string& to) override {
    // Without the flag that allows copying, a move to another volume fails, so both paths must lie
    // on the same one. MOVEFILE_WRITE_THROUGH holds the return back until the move has reached the
    // disk.
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return lastError("rename " + from + " " + to);
    }
    return Status::Ok();
  }

  Status createDirs(const std::string& path) override {
    if (path.empty()) return Status::Error("mkdir: empty path");
    std::wstring w = widen(path);
    // Skip what cannot be created: a drive ("C:\") or the server and share of a UNC path.
    size_t start = 0;
    // `start` is the length of the prefix that is not created. For "C:\a\b" it is 2: the loop
    // skips "C:", then creates "C:\a" and "C:\a\b". For "\\srv\share\x" it is 11, so only the
    // whole path is created. A UNC path that ends at its share creates nothing.
    if (w.size() >= 2 && w[1] == L':') {
      start = 2;
    } else if (w.rfind(L"\\\\", 0) == 0) {
      size_t server = w.find_first_of(L"\\/", 2);
      size_t share = server == std::wstring::npos ? server : w.find_first_of(L"\\/", server + 1);
      start = share == std::wstring::npos ? w.size() : share;
    }
    for (size_t pos = start; pos <= w.size(); ++pos) {
      if (pos != w.size() && w[pos] != L'\\' && w[pos] != L'/') continue;
      std::wstring part = w.substr(0, pos);
      if (part.empty() || part.size() <= start) continue;
      // Parents come before children, and a part that is already there is accepted. The same code
      // is reported when a plain file has that name, which is why the attributes of the whole path
      // are checked after the loop.
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return lastError("mkdir " + narrow(part));
      }
    }
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return lastError("mkdir " + path);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
      return Status::Error("mkdir " + path + ": not a directory");
    return Status::Ok();
  }

  Status listDir(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(widen(joinPath(path, "*")).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
      // Ordinary folders at least list "." and "..", so this code comes up for places without
      // these entries, such as an empty drive root. A missing folder reports ERROR_PATH_NOT_FOUND
      // and becomes NotFound below.
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return Status::Ok();  // an empty folder
      return lastError("open " + path);
    }
    // FindFirstFileW has already filled `fd` with the first entry, so the body runs before the
    // next one is fetched. The `continue` jumps to the loop condition and so still advances.
    do {
      std::wstring n = fd.cFileName;
      if (n == L"." || n == L"..") continue;
      names->push_back(narrow(n));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return Status::Ok();
  }

  Status removeFile(const std::string& path) override {
    if (!DeleteFileW(widen(path).c_str())) return lastError("remove " + path);
    return Status::Ok();
  }

  // When the attributes cannot be read, for whatever reason, the FileStatus is returned just as
  // constructed.
  FileStatus fileStatus(const std::string& path) override {
    FileStatus fs;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
      fs.exists = true;
      fs.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      fs.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      // Joins the two halves of a FILETIME into one count of 100-nanosecond steps since 1601, in
      // UTC.
      auto ticks = [](const FILETIME& t) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                         t.dwLowDateTime);
      };
      fs.modified = ticks(data.ftLastWriteTime);
      // `changed` holds the creation time here, which later writes to the same file leave as it
      // is.
      fs.changed = ticks(data.ftCreationTime);
    }
    return fs;
  }

  Status openLogFile(const std::string& path, std::unique_ptr<LogFile>* file) override {
    std::wstring w = widen(path);
    // Empty it first, then keep it open for appending only, so that every line lands at the
    // end even when another start empties the file meanwhile.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    CloseHandle(h);
    // FILE_APPEND_DATA without the general write right makes the system put each write at the
    // current end of the file, whatever the handle's position. OPEN_ALWAYS creates the file again
    // should it have vanished since the first open.
    h = CreateFileW(w.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    *file = std::make_unique<Win32LogFile>(h);
    return Status::Ok();
  }

  Status startDetached(const std::string& program, const std::vector<std::string>& args) override {
    // CreateProcessW may modify the command line buffer, so it must be a writable string. No
    // program name is passed separately: the system takes it from the first token, and the quoting
    // done by `windowsCommandLine` decides where that token ends.
    std::wstring cmd = widen(windowsCommandLine(program, args));
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    // No handle of this process is inherited; the new one has a process group of its own
    // and runs on after this one ends.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &si, &pi)) {
      return lastError("cannot start " + program);
    }
    // Closing these handles does not end the new process; it only gives up this side's references,
    // which would otherwise leak with each start.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return Status::Ok();
  }

  void showErrorBox(const std::string& text) override {
    using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    // The function is looked up at run time, and if library or function is missing the text is
    // silently not shown. The call returns once the user has closed the box.
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (!user32) return;
    auto box = reinterpret_cast<MessageBoxWFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
    if (!box) return;
    std::wstring message = widen(text);
    (void)box(nullptr, message.c_str(), L"Tavaro Anwesenheit", 0x10);
  }

  // Clears just the inherit flag; the handle stays open and still belongs to the caller. A failure
  // is not reported.
  void preventInheritance(std::intptr_t handle) override {
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  }

  WallClock::time_point wallNow() override { return WallClock::now(); }

  LocalTime localTime(WallClock::time_point t) override {
    time_t secs = WallClock::to_time_t(t);
    struct tm tm;
    LocalTime lt;
    // A time that cannot be converted gives a LocalTime as constructed.
    if (localtime_s(&tm, &secs) != 0) return lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    // Reading the local fields as if they were UTC and subtracting the real time gives the offset,
    // daylight saving included. At 12:00 UTC in a UTC+2 zone the fields say 14:00, so the result
    // is 7200. `_mkgmtime` may rewrite its argument, hence the copy.
    struct tm copy = tm;
    lt.utcOffsetSeconds = static_cast<int>(_mkgmtime(&copy) - secs);
    return lt;
  }

  SteadyClock::time_point steadyNow() override { return SteadyClock::now(); }
};

}  // namespace

Env* Env::Default() {
  // Created on the first call, thread-safe as a local static, and not deleted, so it can still be
  // used while other statics are destroyed at exit. Callers must not delete it.
  static Env* env = new Win32Env();
  return env;
}

}  // namespace tavaro
