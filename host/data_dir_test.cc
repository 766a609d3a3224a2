/*
 * Runs resolveDataDir() on a FakeEnv whose variables, paths and failures are set per case, and
 * checks both the chosen path and what was created.
 */
#include "host/data_dir.h"

#include <gtest/gtest.h>

#include "host/fake_env.h"

namespace tavaro {
namespace {

TEST(ResolveDataDir, TakesTheVariableEvenWhenItCannotBeCreated) {
  FakeEnv env;
  env.vars["TAVARO_DATA_DIR"] = "/srv/a/b";
  EXPECT_EQ(resolveDataDir(&env), "/srv/a/b");
  EXPECT_EQ(env.dirs.count("/srv/a/b"), 1u);
  // The missing parent is created along with the folder.
  EXPECT_EQ(env.dirs.count("/srv/a"), 1u);

  FakeEnv locked;
  locked.vars["TAVARO_DATA_DIR"] = "/ro/x";
  // Creation fails at the parent, yet the path is returned, because the result of createDirs() is
  // ignored for the variable.
  locked.failCreateDir.insert("/ro");
  EXPECT_EQ(resolveDataDir(&locked), "/ro/x");
}

TEST(ResolveDataDir, PrefersTheFolderBesideTheExecutableWhenWritable) {
  FakeEnv env;
  env.exePath = "/opt/tavaro/tavaro-anwesenheit";
  EXPECT_EQ(resolveDataDir(&env), "/opt/tavaro/Tavaro-Anwesenheit-Daten");
  // The probe must not stay behind in the chosen folder.
  EXPECT_EQ(env.files.count("/opt/tavaro/Tavaro-Anwesenheit-Daten/.schreibtest"), 0u);
}

TEST(ResolveDataDir, FallsBackToTheConfigFolderThenTemp) {
  struct Case {
    const char* what;
    std::string exe;
    bool besideCreatable;
    bool testFileWritable;
    std::string configDir;
    const char* want;
  } cases[] = {
      {"no executable path", "", true, true, "/home/u/.config",
       "/home/u/.config/Tavaro-Anwesenheit"},
      {"folder not creatable", "/opt/t/exe", false, true, "/home/u/.config",
       "/home/u/.config/Tavaro-Anwesenheit"},
      {"test file not writable", "/opt/t/exe", true, false, "/home/u/.config",
       "/home/u/.config/Tavaro-Anwesenheit"},
      {"no config folder", "", true, true, "", "/tmp/Tavaro-Anwesenheit"},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    env.exePath = c.exe;
    env.configDir = c.configDir;
    // Both failures are tied to the folder beside "/opt/t/exe", so the fallback folder can still
    // be created.
    if (!c.besideCreatable) env.failCreateDir.insert("/opt/t/Tavaro-Anwesenheit-Daten");
    if (!c.testFileWritable) env.unwritable.insert("/opt/t/Tavaro-Anwesenheit-Daten/.schreibtest");
    EXPECT_EQ(resolveDataDir(&env), c.want) << c.what;
    // The fallback is not just named but made.
    EXPECT_EQ(env.dirs.count(c.want), 1u) << c.what;
  }
}

}  // namespace
}  // namespace tavaro
