// The desktop of Windows: browsers only in their installation folders, rundll32 for the
// user's default browser, explorer for folders.
#include <windows.h>

#include <string>

#include "host/desktop.h"

namespace tavaro {
namespace {

// The full path of a program of the system, so that a file of the same name in the
// executable's folder or in the current folder (which a bare name would search first) is
// never started in its place. Falls back to the bare name.
std::string systemProgram(bool inWindowsFolder, const char* name) {
  wchar_t buf[MAX_PATH];
  UINT n =
      inWindowsFolder ? GetWindowsDirectoryW(buf, MAX_PATH) : GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return name;
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (len <= 0) return name;
  std::string dir(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), dir.data(), len, nullptr, nullptr);
  if (dir.back() != '\\') dir.push_back('\\');
  return dir + name;
}

}  // namespace

const DesktopPlatform& desktopPlatform() {
  static const DesktopPlatform platform{
      '\\',
      {},
      systemProgram(false, "rundll32.exe"),
      {"url.dll,FileProtocolHandler"},
      systemProgram(true, "explorer.exe"),
  };
  return platform;
}

}  // namespace tavaro
