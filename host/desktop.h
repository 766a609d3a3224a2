#ifndef TAVARO_HOST_DESKTOP_H_
#define TAVARO_HOST_DESKTOP_H_

#include <string>
#include <vector>

#include "host/env.h"
#include "host/log.h"

namespace tavaro {

/// What differs between desktops when the host opens its window, a folder or the user's
/// default browser. Each platform file (desktop_posix.cc, desktop_win32.cc) defines one.
struct DesktopPlatform {
  /// Separator inside the browser paths below the installation folders.
  char separator;
  /// Browser program names looked for on PATH after the installation folders, in order.
  std::vector<std::string> pathBrowsers;
  /// The program that opens an address in the user's default browser, and the arguments
  /// that come before the address.
  std::string urlOpener;
  std::vector<std::string> urlOpenerArgs;
  /// The program that shows a folder in the file manager (the folder is its only argument).
  std::string fileManager;
};

/// The platform this executable is built for.
const DesktopPlatform& desktopPlatform();

/// Every place a browser is looked for, in order: under each of ProgramFiles(x86),
/// ProgramFiles and LOCALAPPDATA (unset ones skipped) the paths of Microsoft Edge, Google
/// Chrome and Brave; then each of the platform's PATH browsers in each folder of PATH.
std::vector<std::string> browserCandidates(Env* env, const DesktopPlatform& platform);

/// The first candidate that exists as a file, or empty text.
std::string findBrowser(Env* env, const DesktopPlatform& platform);

/// The app window's browser profile: LOCALAPPDATA/Tavaro-Anwesenheit/Fenster, or
/// ".fenster-profil" in the data folder when LOCALAPPDATA is not set. Not created here.
std::string windowProfileDir(Env* env, const std::string& dataDir);

/// The seven arguments that start a Chromium-family browser as the app window.
std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir);

/// Starts the app window on `url`: the found browser with the app-window arguments (logging
/// "Fenster geöffnet mit {browser}"), else — or when that start fails — the user's default
/// browser through the platform's address opener, whose failure is ignored. Never waits.
void openWindow(Env* env, Log* log, const std::string& url, const std::string& dataDir);

/// Shows `folder` in the file manager; never waits, ignores failures.
void openFolder(Env* env, const std::string& folder);

/// Tells the user of a failure: a log line, standard error, and a modal error box where
/// the desktop has one. Returns once the box is closed.
void showError(Env* env, Log* log, const std::string& text);

}  // namespace tavaro

#endif  // TAVARO_HOST_DESKTOP_H_
