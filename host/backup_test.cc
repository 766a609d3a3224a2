/*
 * Checks the naming, the choice of names to delete and the daily copy on a FakeEnv. The helper
 * days() builds runs of dated names, which serve both as listings for backupsToRemove() and as
 * files already lying in the backup folder. The tests of backupOnce() set up the env's files
 * directly, run it for a chosen day and then look at which files exist and what they hold.
 */
#include "host/backup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/fake_env.h"

namespace tavaro {
namespace {

TEST(BackupFileName, IsTheLocalDate) {
  EXPECT_EQ(backupFileName({2027, 3, 4, 23, 59, 0, 0}), "daten-2027-03-04.json");
  EXPECT_EQ(backupFileName({999, 12, 31, 0, 0, 0, 0}), "daten-0999-12-31.json");
}

// Names of consecutive days in a calendar where months have 28 days, which keeps every date valid.
// Counting from 0, index 27 is 2027-01-28 and index 28 is 2027-02-01, so days(0, 30) ends with
// 2027-02-02.
std::vector<std::string> days(int from, int count) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    out.push_back(backupFileName({2027, 1 + (from + i) / 28, 1 + (from + i) % 28, 0, 0, 0, 0}));
  }
  return out;
}

TEST(BackupsToRemove, KeepsTheNewestThirtyDatenEntries) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> removed;
  } cases[] = {
      {days(0, 30), {}},
      {days(0, 31), {"daten-2027-01-01.json"}},
      {days(0, 32), {"daten-2027-01-01.json", "daten-2027-01-02.json"}},
      // Other names never count and never go; "daten-" with letters sorts after the dates.
      {[] {
         auto v = days(0, 30);
         v.push_back("notiz.txt");
         // Carries the prefix and so counts: with the 30 dates that makes 31 entries, and the
         // oldest date has to go. The note above does not count.
         v.push_back("daten-kopie.json");
         return v;
       }(),
       {"daten-2027-01-01.json"}},
      // The listing's order does not matter.
      {[] {
         auto v = days(0, 31);
         std::reverse(v.begin(), v.end());
         return v;
       }(),
       {"daten-2027-01-01.json"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(backupsToRemove(c.names), c.removed);
}

class BackupOnceTest : public ::testing::Test {
 protected:
  // The backup folder is left out here, so that a test can see whether backupOnce() created it.
  void SetUp() override { env.dirs.insert("/d"); }
  std::string backup(const char* name) { return "/d/Sicherungen/" + std::string(name); }
  FakeEnv env;
  const std::string file = "/d/anwesenheit-daten.json";
  const LocalTime today{2027, 2, 3, 10, 0, 0, 3600};
};

TEST_F(BackupOnceTest, NoDataFileMeansNoBackupAndNoFolder) {
  backupOnce(&env, "/d", file, today);
  EXPECT_EQ(env.dirs.count("/d/Sicherungen"), 0u);
}

TEST_F(BackupOnceTest, CopiesTheFileOncePerDay) {
  env.files[file] = "first";
  backupOnce(&env, "/d", file, today);
  EXPECT_EQ(env.files.at(backup("daten-2027-02-03.json")), "first");
  // The data file changes within the day, and the copy must keep the first content; the new
  // content shows up under the next day's name.
  env.files[file] = "second";
  backupOnce(&env, "/d", file, today);
  EXPECT_EQ(env.files.at(backup("daten-2027-02-03.json")), "first");
  LocalTime tomorrow = today;
  tomorrow.day = 4;
  backupOnce(&env, "/d", file, tomorrow);
  EXPECT_EQ(env.files.at(backup("daten-2027-02-04.json")), "second");
}

TEST_F(BackupOnceTest, CopiesBytesTheCallerReadInsteadOfReadingAgain) {
  env.files[file] = "on disk";
  env.unreadable.insert(file);  // a second read would fail
  // Differs from the text on disk, so the content of the backup tells which of the two was copied.
  const std::string known = "read under the lock";
  backupOnce(&env, "/d", file, today, &known);
  EXPECT_EQ(env.files.at(backup("daten-2027-02-03.json")), known);
  // The day's backup stays as it is.
  const std::string later = "later";
  backupOnce(&env, "/d", file, today, &later);
  EXPECT_EQ(env.files.at(backup("daten-2027-02-03.json")), known);
  // Without a data file there is no backup, whatever the caller holds.
  env.files.erase(file);
  LocalTime tomorrow = today;
  tomorrow.day = 4;
  backupOnce(&env, "/d", file, tomorrow, &later);
  EXPECT_EQ(env.files.count(backup("daten-2027-02-04.json")), 0u);
}

TEST_F(BackupOnceTest, RotatesToThirtyAfterANewBackup) {
  env.files[file] = "now";
  env.dirs.insert("/d/Sicherungen");
  for (const std::string& n : days(0, 30)) env.files["/d/Sicherungen/" + n] = "old";
  // With the 30 dates and the new backup this makes 32 entries with the prefix, so two dates go.
  // The name sorts after the digits, so it is never among the lowest here.
  env.files[backup("daten-kopie.json")] = "hand-made";
  // Later than the last prepared date, 2027-02-02; the new backup therefore sorts behind the dates
  // and survives its own rotation.
  LocalTime later{2027, 6, 1, 0, 0, 0, 0};
  backupOnce(&env, "/d", file, later);
  std::vector<std::string> names;
  ASSERT_TRUE(env.listDir("/d/Sicherungen", &names).ok());
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.rfind("daten-", 0) == 0; }),
            30);
  EXPECT_EQ(env.files.count(backup("daten-2027-01-01.json")), 0u);
  EXPECT_EQ(env.files.count(backup("daten-2027-01-02.json")), 0u);
  EXPECT_EQ(env.files.at(backup("daten-2027-06-01.json")), "now");
  EXPECT_EQ(env.files.at(backup("daten-kopie.json")), "hand-made");
}

TEST_F(BackupOnceTest, AnExistingBackupOfTheDayStopsBeforeRotation) {
  env.files[file] = "now";
  env.dirs.insert("/d/Sicherungen");
  for (const std::string& n : days(0, 31)) env.files["/d/Sicherungen/" + n] = "old";
  // The day of the oldest prepared file. Its backup exists, so backupOnce() returns before
  // listing, and the folder keeps 31 entries, one over the limit.
  LocalTime first{2027, 1, 1, 0, 0, 0, 0};
  backupOnce(&env, "/d", file, first);
  // Still the old text: the existing backup was not overwritten with the current data.
  EXPECT_EQ(env.files.at(backup("daten-2027-01-01.json")), "old");
  EXPECT_EQ(env.files.count(backup("daten-2027-01-01.json")), 1u);  // no rotation
}

TEST_F(BackupOnceTest, AnUnreadableFileSkipsTheCopyButNotTheRotation) {
  env.files[file] = "x";
  env.unreadable.insert(file);
  env.dirs.insert("/d/Sicherungen");
  // One over the limit even without a new copy, so the rotation has something to delete although
  // the read fails.
  for (const std::string& n : days(0, 31)) env.files["/d/Sicherungen/" + n] = "old";
  LocalTime later{2027, 6, 1, 0, 0, 0, 0};
  backupOnce(&env, "/d", file, later);
  EXPECT_EQ(env.files.count(backup("daten-2027-06-01.json")), 0u);
  EXPECT_EQ(env.files.count(backup("daten-2027-01-01.json")), 0u);
}

}  // namespace
}  // namespace tavaro
