/*
 * Checks the browser search, the window's arguments and the program starts against a fake
 * environment with made-up variables, files and start failures. The search tests pass in their own
 * platform descriptions, so Windows-style paths can be tested on any system; the window tests use
 * the real `desktopPlatform`.
 */
#include "host/desktop.h"

#include <gtest/gtest.h>

#include "host/fake_env.h"

namespace tavaro {
namespace {

// It has no PATH browsers, so its candidates come from the installation folders alone.
const DesktopPlatform kWindowsLike{
    '\\', {}, "rundll32", {"url.dll,FileProtocolHandler"}, "explorer"};
const DesktopPlatform kLinuxLike{'/', {"chromium", "google-chrome"}, "xdg-open", {}, "xdg-open"};

// ProgramFiles is left unset and adds nothing, so two bases with three browsers each make six
// paths. The second base ends in a backslash, which must not be doubled.
TEST(BrowserCandidates, BasesInOrderEachWithItsThreeBrowsers) {
  FakeEnv env;
  env.vars["ProgramFiles(x86)"] = "C:\\PF86";
  env.vars["LOCALAPPDATA"] = "C:\\Users\\u\\AppData\\Local\\";
  std::vector<std::string> want = {
      "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe",
      "C:\\PF86\\Google\\Chrome\\Application\\chrome.exe",
      "C:\\PF86\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      "C:\\Users\\u\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe",
      "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
      "C:\\Users\\u\\AppData\\Local\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
  };
  EXPECT_EQ(browserCandidates(&env, kWindowsLike), want);
}

// Two names in two folders make the last four entries, grouped by name. The empty part between the
// two colons of PATH adds none. No file exists here, because candidates are listed without being
// checked.
TEST(BrowserCandidates, LinuxUsesSlashesThenPathBrowsersByName) {
  FakeEnv env;
  env.vars["ProgramFiles"] = "/opt/pf";
  env.vars["PATH"] = "/usr/local/bin::/usr/bin";
  std::vector<std::string> want = {
      "/opt/pf/Microsoft/Edge/Application/msedge.exe",
      "/opt/pf/Google/Chrome/Application/chrome.exe",
      "/opt/pf/BraveSoftware/Brave-Browser/Application/brave.exe",
      "/usr/local/bin/chromium",
      "/usr/bin/chromium",
      "/usr/local/bin/google-chrome",
      "/usr/bin/google-chrome",
  };
  EXPECT_EQ(browserCandidates(&env, kLinuxLike), want);
}

// This reads the description linked into the test program, so it holds for a POSIX build only.
TEST(BrowserCandidates, ThePosixPlatformSearchesTheFixedChromiumFamilyOrder) {
  const DesktopPlatform& p = desktopPlatform();
  std::vector<std::string> want = {"chromium", "google-chrome", "google-chrome-stable",
                                   "microsoft-edge", "brave-browser"};
  EXPECT_EQ(p.pathBrowsers, want);
  EXPECT_EQ(p.separator, '/');
  EXPECT_EQ(p.urlOpener, "xdg-open");
}

TEST(FindBrowser, TakesTheFirstExistingCandidate) {
  // The cases show what outranks what. The base folder counts before the brand: Chrome under /x86
  // wins over Edge under /la. Any installation folder counts before PATH: Brave under /la wins
  // over /bin/chromium. On PATH the order of names decides, so chromium wins although
  // google-chrome is listed first among the existing files.
  struct Case {
    std::vector<std::string> existing;
    const char* want;
  } cases[] = {
      {{"/x86/Microsoft/Edge/Application/msedge.exe", "/pf/Google/Chrome/Application/chrome.exe"},
       "/x86/Microsoft/Edge/Application/msedge.exe"},
      {{"/x86/Google/Chrome/Application/chrome.exe", "/la/Microsoft/Edge/Application/msedge.exe"},
       "/x86/Google/Chrome/Application/chrome.exe"},
      {{"/la/BraveSoftware/Brave-Browser/Application/brave.exe", "/bin/chromium"},
       "/la/BraveSoftware/Brave-Browser/Application/brave.exe"},
      {{"/bin/google-chrome", "/bin/chromium"}, "/bin/chromium"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    env.vars["ProgramFiles(x86)"] = "/x86";
    env.vars["ProgramFiles"] = "/pf";
    env.vars["LOCALAPPDATA"] = "/la";
    env.vars["PATH"] = "/bin";
    // Only the file's existence matters; the content is never looked at by the search.
    for (const std::string& f : c.existing) env.files[f] = "#!";
    EXPECT_EQ(findBrowser(&env, kLinuxLike), c.want);
  }
  FakeEnv env;
  env.vars["PATH"] = "/bin";
  env.dirs.insert("/bin/chromium");  // a folder is no browser
  EXPECT_EQ(findBrowser(&env, kLinuxLike), "");
}

TEST(WindowProfileDir, BelowLocalAppDataElseInTheDataFolder) {
  FakeEnv env;
  EXPECT_EQ(windowProfileDir(&env, "/d"), "/d/.fenster-profil");
  env.vars["LOCALAPPDATA"] = "/la";
  EXPECT_EQ(windowProfileDir(&env, "/d"), "/la/Tavaro-Anwesenheit/Fenster");
}

TEST(AppWindowArgs, AreTheSevenInOrder) {
  std::vector<std::string> want = {"--app=http://127.0.0.1:47831/",
                                   "--user-data-dir=/p",
                                   "--window-size=1500,900",
                                   "--start-maximized",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-features=Translate"};
  EXPECT_EQ(appWindowArgs("http://127.0.0.1:47831/", "/p"), want);
}

// PATH points at a folder with nothing in it, so a browser is found only when a test puts one in
// place.
class OpenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.dirs.insert("/d");
    env.vars["PATH"] = "/nowhere";
    log.open("/d/protokoll.txt");
  }
  FakeEnv env;
  Log log{&env};
};

TEST_F(OpenWindowTest, StartsTheFoundBrowserAndLogsIt) {
  // This one variable serves twice: it is the base under which the browser is found and the place
  // of the window's profile, hence /la in both the program and the arguments.
  env.vars["LOCALAPPDATA"] = "/la";
  env.files["/la/Google/Chrome/Application/chrome.exe"] = "#!";
  openWindow(&env, &log, "http://127.0.0.1:47832/", "/d");
  ASSERT_EQ(env.started.size(), 1u);
  EXPECT_EQ(env.started[0].program, "/la/Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(env.started[0].args,
            appWindowArgs("http://127.0.0.1:47832/", "/la/Tavaro-Anwesenheit/Fenster"));
  EXPECT_NE(env.logText.find(" Fenster geöffnet mit /la/Google/Chrome/Application/chrome.exe\n"),
            std::string::npos);
}

TEST_F(OpenWindowTest, FallsBackToTheAddressOpener) {
  // No browser at all.
  openWindow(&env, &log, "http://127.0.0.1:47831/", "/d");
  ASSERT_EQ(env.started.size(), 1u);
  EXPECT_EQ(env.started[0].program, desktopPlatform().urlOpener);
  EXPECT_EQ(env.started[0].args.back(), "http://127.0.0.1:47831/");

  // A browser that cannot be started: the fallback, and no log line for either.
  env.started.clear();
  env.vars["ProgramFiles"] = "/pf";
  env.files["/pf/Microsoft/Edge/Application/msedge.exe"] = "#!";
  // The fake records a start even when it fails, so two entries appear: the browser, then the
  // opener. The opener fails too, and nothing may come of that.
  env.failStart.insert("/pf/Microsoft/Edge/Application/msedge.exe");
  env.failStart.insert(desktopPlatform().urlOpener);
  openWindow(&env, &log, "http://127.0.0.1:47831/", "/d");
  ASSERT_EQ(env.started.size(), 2u);
  EXPECT_EQ(env.started[1].program, desktopPlatform().urlOpener);
  // The log line is written only after a successful start, so a browser that was found but didn't
  // start must leave no trace of the word.
  EXPECT_EQ(env.logText.find("Fenster"), std::string::npos);
}

// The folder must be the file manager's only argument, and an error text must reach both the box
// and the log unchanged.
TEST_F(OpenWindowTest, OpenFolderAndShowError) {
  openFolder(&env, "/d");
  ASSERT_EQ(env.started.size(), 1u);
  EXPECT_EQ(env.started[0].program, desktopPlatform().fileManager);
  EXPECT_EQ(env.started[0].args, std::vector<std::string>{"/d"});

  showError(&env, &log, "Es konnte kein freier lokaler Port gefunden werden.");
  EXPECT_EQ(env.errorBoxes,
            std::vector<std::string>{"Es konnte kein freier lokaler Port gefunden werden."});
  EXPECT_NE(env.logText.find(" Es konnte kein freier lokaler Port gefunden werden.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tavaro
