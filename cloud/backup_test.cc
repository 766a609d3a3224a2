/*
 * Runs the backup functions against real SQLite files in a temporary directory: making a copy,
 * checking it, restoring it, locking the data folder and the daily background copy. Each test
 * begins with a fresh write-ahead-log database of 400 documents, held open through live_. Tests
 * that restore close live_ first, then read the files again through bodyOf, which opens its own
 * read-only connection. Times are passed in as milliseconds, so the dates in the file names are
 * fixed.
 */
#include "backup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "database.h"

namespace tavaro::cloud {
namespace {

namespace fs = std::filesystem;

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate
    // directories.
    dir_ = fs::temp_directory_path() /
           ("tavaro-backup-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = (dir_ / "tavaro-cloud.sqlite").string();
    backups_ = (dir_ / "backups").string();
    auto c = Connection::open(db_, "PRAGMA journal_mode=WAL;");
    ASSERT_TRUE(c.ok()) << c.error().message;
    live_ = std::move(*c);
    ASSERT_FALSE(
        live_->exec("CREATE TABLE docs(id TEXT PRIMARY KEY, body BLOB);"
                    "CREATE TABLE auth_accounts(uid TEXT PRIMARY KEY);"));
    // Row i holds 300 times the letter 'a' + i % 26, so doc7 is all 'h'. The bodies alone are
    // 120,000 bytes, which puts the offsets overwritten in the damage tests well inside the file.
    for (int i = 0; i < 400; ++i) put("doc" + std::to_string(i), std::string(300, 'a' + i % 26));
  }
  void TearDown() override {
    live_.reset();
    fs::remove_all(dir_);
  }

  // A failed ASSERT leaves only this helper; the test is marked failed but goes on.
  void put(const std::string& id, const std::string& body) {
    Statement st = live_->prepare("INSERT OR REPLACE INTO docs(id, body) VALUES (?1, ?2)");
    st.bind(id).bind(body);
    ASSERT_FALSE(st.run("insert"));
  }
  static std::string bodyOf(const std::string& file, const std::string& id) {
    auto c = Connection::open(file, "", OpenMode::kReadOnly);
    if (!c) return "(" + c.error().message + ")";
    Statement st = (*c)->prepare("SELECT body FROM docs WHERE id = ?1");
    st.bind(id);
    // 100 is SQLITE_ROW; any other result of the step, an error included, reads as absent.
    return st.step() == 100 ? st.text(0) : "(absent)";
  }

  fs::path dir_;
  std::string db_, backups_;
  std::unique_ptr<Connection> live_;
};

// 2026-05-01 12:00 UTC: the same local date in every zone from UTC-11 to UTC+11.
constexpr std::int64_t kMay1 = 1777636800000;
constexpr std::int64_t kDay = 86'400'000;

TEST_F(BackupTest, CopyIsOneIntactFileNamedByDate) {
  auto made = makeBackup(db_, backups_, kMay1);
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(*made, backups_ + "/tavaro-cloud-2026-05-01.sqlite");
  // The message is streamed only when the expectation fails, so the empty result is not
  // dereferenced on success.
  EXPECT_FALSE(checkBackup(*made)) << checkBackup(*made)->message;
  EXPECT_EQ(bodyOf(*made, "doc7"), std::string(300, 'h'));
  EXPECT_FALSE(fs::exists(*made + "-wal")) << "a backup is a single file";
  EXPECT_EQ(fs::status(*made).permissions() & fs::perms::others_read, fs::perms::none);
  // A second backup of the day replaces the first and holds the newer state.
  put("doc7", "neu");
  ASSERT_TRUE(makeBackup(db_, backups_, kMay1 + 1000).ok());
  EXPECT_EQ(bodyOf(*made, "doc7"), "neu");
  std::size_t files = 0;
  // Each regular file adds 1, so a leftover beside the copy would also be counted.
  for (const auto& e : fs::directory_iterator(backups_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(BackupTest, KeepsTheNewestThirty) {
  // 33 days run from May 1 to June 2; keeping 30 drops May 1, 2 and 3, so the oldest left is May
  // 4.
  for (int d = 0; d < 33; ++d) ASSERT_TRUE(makeBackup(db_, backups_, kMay1 + d * kDay).ok());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(backups_)) names.push_back(e.path().filename());
  // Directory order is unspecified; year-month-day names sort by date as plain text.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names.front(), "tavaro-cloud-2026-05-04.sqlite");
  EXPECT_EQ(names.back(), "tavaro-cloud-2026-06-02.sqlite");
}

TEST_F(BackupTest, DamagedOrForeignFilesAreRefusedWithAClearMessage) {
  auto made = makeBackup(db_, backups_, kMay1);
  ASSERT_TRUE(made.ok());
  std::string damaged = (dir_ / "damaged.sqlite").string();
  fs::copy_file(*made, damaged);
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // Starts at byte 20,580, so the file header stays intact and the damage lies further in. The
    // block closes the stream, which writes the bytes out before the check.
    f.seekp(4096 * 5 + 100);
    std::string junk(2000, '\xa5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  std::string text = (dir_ / "text.sqlite").string();
  std::ofstream(text) << "keine Datenbank\n";
  std::string truncated = (dir_ / "truncated.sqlite").string();
  fs::copy_file(*made, truncated);
  // The empty needle below matches any message, so this case leaves open which reason is given.
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  std::string foreign = (dir_ / "foreign.sqlite").string();
  {
    auto c = Connection::open(foreign, "");
    ASSERT_TRUE(c.ok());
    ASSERT_FALSE((*c)->exec("CREATE TABLE other(x)"));
  }
  const std::pair<std::string, const char*> cases[] = {
      {damaged, "beschädigt"},
      {text, "keine lesbare SQLite-Datenbank"},
      {truncated, ""},
      {foreign, "keine Datenbank von tavaro-cloud"},
      {(dir_ / "missing.sqlite").string(), "gibt es nicht"},
  };
  for (const auto& [file, needle] : cases) {
    auto f = checkBackup(file);
    ASSERT_TRUE(f) << file;
    EXPECT_NE(f->message.find(file), std::string::npos) << f->message;
    EXPECT_NE(f->message.find(needle), std::string::npos) << f->message;
    EXPECT_NE(f->message.find("nichts geändert"), std::string::npos) << f->message;
  }
}

TEST_F(BackupTest, RestoreGivesExactlyTheBackedUpStateAndKeepsTheOldOne) {
  auto made = makeBackup(db_, backups_, kMay1);
  ASSERT_TRUE(made.ok());
  put("doc1", "nach der Sicherung");
  put("extra", "nach der Sicherung");
  live_.reset();
  auto saved = restoreBackup(*made, db_, backups_, kMay1 + 5000);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(bodyOf(db_, "doc1"), std::string(300, 'b'));
  // A row added after the backup is gone: restoring replaces the state, it does not merge.
  EXPECT_EQ(bodyOf(db_, "extra"), "(absent)");
  EXPECT_EQ(bodyOf(db_, "doc399"), std::string(300, 'a' + 399 % 26));
  EXPECT_EQ(bodyOf(*saved, "extra"), "nach der Sicherung") << "the state before is kept";
  EXPECT_NE(saved->find("vor-wiederherstellung-2026-05-01-"), std::string::npos) << *saved;
}

TEST_F(BackupTest, ADamagedBackupChangesNothing) {
  auto made = makeBackup(db_, backups_, kMay1);
  ASSERT_TRUE(made.ok());
  put("doc1", "aktuell");
  live_.reset();
  {
    std::fstream f(*made, std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites bytes 12,288 to 16,383 of the backup, behind an intact header.
    f.seekp(4096 * 3);
    std::string junk(4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  // Taken after live_ closed: closing the last connection moves the log into the main file, so
  // that can no longer change the size.
  auto before = fs::file_size(db_);
  auto r = restoreBackup(*made, db_, backups_, kMay1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(bodyOf(db_, "doc1"), "aktuell");
  EXPECT_EQ(fs::file_size(db_), before);
  std::size_t saved = 0;
  for (const auto& e : fs::directory_iterator(backups_)) {
    // rfind at position 0 tests for a prefix; a refused restore must not leave a copy of the
    // previous state.
    saved += e.path().filename().string().rfind("vor-", 0) == 0;
  }
  EXPECT_EQ(saved, 0u);
}

TEST_F(BackupTest, ARunningServerBlocksARestore) {
  auto server = DataLock::acquire(dir_.string(), false);
  ASSERT_TRUE(server.ok()) << server.error().message;
  auto second = DataLock::acquire(dir_.string(), false);
  EXPECT_TRUE(second.ok()) << "two readers of a folder are allowed";
  // The flag asks for an exclusive hold, which fails while shared ones exist.
  auto restore = DataLock::acquire(dir_.string(), true);
  ASSERT_FALSE(restore.ok());
  EXPECT_NE(restore.error().message.find("zuerst den Dienst beenden"), std::string::npos);
  server->reset();
  second->reset();
  EXPECT_TRUE(DataLock::acquire(dir_.string(), true).ok());
}

TEST_F(BackupTest, DailyBackupMakesTodaysCopyAtTheStart) {
  // Declared before the DailyBackup, so the list and the mutex outlive it and its callback.
  std::vector<std::string> lines;
  std::mutex mu;
  {
    DailyBackup daily(
        db_, backups_,
        [&](const std::string& l) {
          std::lock_guard<std::mutex> lock(mu);
          lines.push_back(l);
        },
        [] { return kMay1; });
    // Polls for up to about 5 seconds (500 times 10 ms) and stops at the first line.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!lines.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Read without the mutex, since the DailyBackup was destroyed with the block above.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("tavaro-cloud-2026-05-01.sqlite"), std::string::npos) << lines[0];
  EXPECT_FALSE(checkBackup(backups_ + "/tavaro-cloud-2026-05-01.sqlite"));
}

TEST_F(BackupTest, DailyBackupMakesANewCopyWhenTheDateMovesOnAndOnlyOneADay) {
  std::vector<std::string> lines;
  std::mutex mu;
  std::atomic<std::int64_t> now{kMay1};
  // Waits until n lines are logged; false after about 5 seconds without them.
  auto logged = [&](std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (lines.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  {
    DailyBackup daily(
        db_, backups_,
        [&](const std::string& l) {
          std::lock_guard<std::mutex> lock(mu);
          lines.push_back(l);
        },
        [&] { return now.load(); }, std::chrono::milliseconds(5));
    ASSERT_TRUE(logged(1));
    // Written after the first copy, so it may appear only in the second; finding it in the first
    // would mean that copy was made again.
    put("after-first", "b");
    // Many checks on the same day add nothing; the next day brings the next copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = kMay1 + kDay;
    ASSERT_TRUE(logged(2));
    // Leaves time for further checks at the 5 ms interval, so a surplus copy would show up in the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("tavaro-cloud-2026-05-01.sqlite"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("tavaro-cloud-2026-05-02.sqlite"), std::string::npos) << lines[1];
  EXPECT_EQ(bodyOf(backups_ + "/tavaro-cloud-2026-05-01.sqlite", "after-first"), "(absent)");
  EXPECT_EQ(bodyOf(backups_ + "/tavaro-cloud-2026-05-02.sqlite", "after-first"), "b");
}

}  // namespace
}  // namespace tavaro::cloud
