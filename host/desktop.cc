/*
 * Finds a browser among fixed installation paths and PATH folders and starts it as an app window,
 * falling back to the platform's address opener. The search only builds and checks paths; every
 * look at the system and every program start goes through Env, and what differs between desktops
 * comes from DesktopPlatform.
 */
#include "host/desktop.h"

namespace tavaro {
namespace {

// A folder that already ends in the separator, or in '/' on any platform, gets no second one.
std::string joinWith(const std::string& dir, const std::string& rest, char sep) {
  if (dir.empty()) return rest;
  char last = dir.back();
  if (last == sep || last == '/') return dir + rest;
  return dir + sep + rest;
}

std::string subPath(std::initializer_list<const char*> parts, char sep) {
  std::string out;
  for (const char* p : parts) {
    if (!out.empty()) out.push_back(sep);
    out += p;
  }
  return out;
}

}  // namespace

std::vector<std::string> browserCandidates(Env* env, const DesktopPlatform& platform) {
  const char sep = platform.separator;
  const std::string browsers[] = {
      subPath({"Microsoft", "Edge", "Application", "msedge.exe"}, sep),
      subPath({"Google", "Chrome", "Application", "chrome.exe"}, sep),
      subPath({"BraveSoftware", "Brave-Browser", "Application", "brave.exe"}, sep),
  };
  std::vector<std::string> out;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    std::string base = env->getEnv(var);
    if (base.empty()) continue;
    for (const std::string& b : browsers) out.push_back(joinWith(base, b, sep));
  }
  if (!platform.pathBrowsers.empty()) {
    std::vector<std::string> dirs;
    std::string path = env->getEnv("PATH");
    size_t start = 0;
    // Empty parts are skipped: "/a::/b" gives /a and /b. After the last part `start` is one past
    // the text's size, which ends the loop.
    while (!path.empty() && start <= path.size()) {
      size_t end = path.find(env->pathListSeparator(), start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      if (!dir.empty()) dirs.push_back(dir);
      start = end + 1;
    }
    // Names form the outer loop, so a preferred browser in a late folder comes before a less
    // preferred one in an early folder.
    for (const std::string& name : platform.pathBrowsers) {
      for (const std::string& dir : dirs) out.push_back(joinPath(dir, name));
    }
  }
  return out;
}

std::string findBrowser(Env* env, const DesktopPlatform& platform) {
  for (const std::string& c : browserCandidates(env, platform)) {
    FileStatus st = env->fileStatus(c);
    if (st.exists && !st.isDir) return c;
  }
  return "";
}

std::string windowProfileDir(Env* env, const std::string& dataDir) {
  std::string local = env->getEnv("LOCALAPPDATA");
  if (local.empty()) return joinPath(dataDir, ".fenster-profil");
  return joinPath(joinPath(local, "Tavaro-Anwesenheit"), "Fenster");
}

std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir) {
  return {
      "--app=" + url,
      "--user-data-dir=" + profileDir,
      "--window-size=1500,900",
      "--start-maximized",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=Translate",
  };
}

void openWindow(Env* env, Log* log, const std::string& url, const std::string& dataDir) {
  const DesktopPlatform& platform = desktopPlatform();
  std::string browser = findBrowser(env, platform);
  if (!browser.empty()) {
    // Only the first browser found is tried. If it fails to start, control falls through to the
    // address opener, not to the next candidate.
    if (env->startDetached(browser, appWindowArgs(url, windowProfileDir(env, dataDir))).ok()) {
      log->logf("Fenster geöffnet mit %s", browser.c_str());
      return;
    }
  }
  // This is a copy because the platform's description is shared and constant.
  std::vector<std::string> args = platform.urlOpenerArgs;
  args.push_back(url);
  (void)env->startDetached(platform.urlOpener, args);
}

void openFolder(Env* env, const std::string& folder) {
  (void)env->startDetached(desktopPlatform().fileManager, {folder});
}

void showError(Env* env, Log* log, const std::string& text) {
  // The line is logged first, since the error box can hold up the call until the user closes it.
  log->line(text);
  env->showErrorBox(text);
}

}  // namespace tavaro
