/*
 * Tests the grouping of concurrent write transactions, the undoing of a single failed writer and
 * the two ways of flushing, against real SQLite files in a temporary directory. The fixture opens
 * a fresh database per test; writers go through addRow, which raises one shared counter and
 * inserts one row, so a lost or half-undone write shows as a mismatch between counter() and
 * rows(). group() forces writers to queue behind a running transaction, so that grouping does not
 * depend on timing. Tests of the later flush reopen the database with a hook that can block or
 * fail, and arm it only after the opening.
 */
#include "database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavaro::cloud {
namespace {

// Every test runs twice: with the flush inside the commit, and with the flush after it.
class DatabaseTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test ends in its index, as in
    // "ManyConcurrentWritersLoseNothing/0". Left in, the slash would make a nested directory, and
    // TearDown would remove only the inner one. The process id keeps parallel runs apart.
    for (char& ch : name) {
      if (ch == '/') ch = '_';
    }
    dir_ = std::filesystem::temp_directory_path() /
           ("database_test_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::create_directories(dir_);
    open({});
  }
  // (Re)opens the database of the test with the flush of the test's parameter and `beforeFlush`.
  void open(std::function<Failure()> beforeFlush) {
    // Closes the previous database first; the assignment at the end alone would leave two of them
    // open on the same file during the opening.
    db_.reset();
    DatabaseConfig cfg;
    cfg.path = (dir_ / "db.sqlite").string();
    cfg.setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
    // A test may open the same file twice, so the schema must be repeatable: the counter row is
    // inserted only when there is none, which keeps its value and keeps it a single row.
    cfg.schema =
        "CREATE TABLE IF NOT EXISTS rows(name TEXT PRIMARY KEY); "
        "CREATE TABLE IF NOT EXISTS counter(n INTEGER NOT NULL); "
        "INSERT INTO counter SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM counter);";
    cfg.flushAfterCommit = GetParam();
    cfg.beforeFlush = std::move(beforeFlush);
    auto db = Database::open(cfg);
    ASSERT_TRUE(db.ok()) << db.error().message;
    db_ = std::move(*db);
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // One writer's work: reads the counter, stores it plus one, and adds its row.
  static Failure addRow(Connection& c, const std::string& name) {
    // Read, add and write back are separate statements on purpose: two writers seeing the same
    // state would both store the same number, and the counter would fall behind the rows.
    std::int64_t n = 0;
    {
      Statement st = c.prepare("SELECT n FROM counter");
      if (st.step() != SQLITE_ROW) return c.failure("read counter");
      n = st.integer(0);
    }
    {
      Statement st = c.prepare("UPDATE counter SET n=?1");
      st.bind(n + 1);
      if (auto f = st.run("write counter")) return f;
    }
    // The insert comes last, so a duplicate name fails when the counter is already raised, and
    // that change has to be undone as well.
    Statement st = c.prepare("INSERT INTO rows(name) VALUES(?1)");
    st.bind(name);
    return st.run("write row");
  }

  std::vector<std::string> rows() {
    std::vector<std::string> out;
    db_->read([&](Connection& c) -> Failure {
      // Sorted by name, so expected lists hold whatever order the writers committed in.
      Statement st = c.prepare("SELECT name FROM rows ORDER BY name");
      while (st.step() == SQLITE_ROW) out.push_back(st.text(0));
      return std::nullopt;
    });
    return out;
  }
  std::int64_t counter() {
    // Stays -1 when no row is read, a value that no test expects.
    std::int64_t n = -1;
    db_->read([&](Connection& c) -> Failure {
      Statement st = c.prepare("SELECT n FROM counter");
      if (st.step() == SQLITE_ROW) n = st.integer(0);
      return std::nullopt;
    });
    return n;
  }

  // Runs a first writer that holds its transaction until `others` writers wait behind it, then
  // those writers on threads of their own; `work(c, i)` is the i-th waiting writer's function.
  // Answers each waiting writer's result (a thrown exception's text as an error message); the
  // first writer's result is `first` when given, else it must have succeeded.
  std::vector<Failure> group(std::size_t others,
                             const std::function<Failure(Connection&, std::size_t)>& work,
                             Failure* firstResult = nullptr) {
    // Sized before any thread starts: each writer assigns its own element, so no lock is needed
    // and nothing is reallocated.
    std::vector<Failure> results(others);
    std::atomic<bool> inside{false};
    std::thread first([&] {
      Failure f = db_->write([&](Connection& c) -> Failure {
        // Set from within the transaction. The other writers start only once it is seen, so they
        // cannot get ahead of this one or run alone.
        inside = true;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The time limit turns writers that never queue up into a failed expectation below instead
        // of a test that hangs.
        while (db_->waitingWriters() < others && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(db_->waitingWriters(), others);
        return addRow(c, "first");
      });
      if (firstResult) {
        *firstResult = f;
      } else {
        EXPECT_FALSE(f);
      }
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < others; ++i) {
      threads.emplace_back([&, i] {
        // An exception leaving a thread's function would end the whole process, so it is turned
        // into a result the test can compare.
        try {
          results[i] = db_->write([&, i](Connection& c) { return work(c, i); });
        } catch (const std::exception& e) {
          results[i] = internalError(std::string("thrown: ") + e.what());
        }
      });
    }
    first.join();
    for (auto& t : threads) t.join();
    return results;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
};

TEST_P(DatabaseTest, WritersArrivingDuringATransactionShareTheNextCommit) {
  constexpr std::size_t kOthers = 12;
  // Only the difference counts, since opening the database may have committed already.
  const std::uint64_t before = db_->commits();
  auto results = group(kOthers, [](Connection& c, std::size_t i) {
    return addRow(c, "w" + std::to_string(100 + i));
  });
  for (const auto& r : results) EXPECT_FALSE(r) << r->message;
  // The first writer's transaction, then one for all who waited behind it.
  EXPECT_EQ(db_->commits() - before, 2u);
  EXPECT_EQ(counter(), static_cast<std::int64_t>(kOthers + 1));  // each saw the ones before it
  EXPECT_EQ(rows().size(), kOthers + 1);
}

TEST_P(DatabaseTest, AFailingOrThrowingWriterInAGroupTakesBackOnlyItsOwnChanges) {
  constexpr std::size_t kOthers = 6;
  auto results = group(kOthers, [](Connection& c, std::size_t i) -> Failure {
    std::string name = "w" + std::to_string(i);
    if (auto f = addRow(c, name)) return f;
    if (i == 2) return invalidArgument("refused after writing");
    if (i == 4) throw std::runtime_error("broken after writing");
    // This writer raises the counter twice and inserts "w5" before the duplicate "first" fails;
    // all of that must go.
    if (i == 5) return addRow(c, "first");  // a constraint fails: its first row goes too
    return std::nullopt;
  });
  EXPECT_FALSE(results[0]);
  EXPECT_FALSE(results[1]);
  ASSERT_TRUE(results[2]);
  EXPECT_EQ(results[2]->message, "refused after writing");
  EXPECT_FALSE(results[3]);
  ASSERT_TRUE(results[4]);
  EXPECT_EQ(results[4]->message, "thrown: broken after writing");
  ASSERT_TRUE(results[5]);
  EXPECT_NE(results[5]->message.find("UNIQUE"), std::string::npos) << results[5]->message;
  EXPECT_EQ(rows(), (std::vector<std::string>{"first", "w0", "w1", "w3"}));
  // One step each for "first", w0, w1 and w3; any step left behind by writers 2, 4 or 5 would make
  // it higher.
  EXPECT_EQ(counter(), 4);
}

TEST_P(DatabaseTest, ManyConcurrentWritersLoseNothing) {
  constexpr int kThreads = 32, kEach = 20;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto name = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (db_->write([&](Connection& c) { return addRow(c, name); })) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(rows().size(), static_cast<std::size_t>(kThreads * kEach));
  // 32 threads with 20 writes each give 640; a single lost update would leave the counter lower
  // although all rows are there.
  EXPECT_EQ(counter(), kThreads * kEach);
}

TEST_P(DatabaseTest, ConnectionsSyncInsideTheCommitOnlyWithoutTheFlushAfterIt) {
  // The synchronous setting belongs to a connection, not to the file, so it is asked for through
  // the database's own reading connection.
  std::int64_t mode = -1;
  ASSERT_FALSE(db_->read([&](Connection& c) -> Failure {
    Statement st = c.prepare("PRAGMA synchronous");
    if (st.step() == SQLITE_ROW) mode = st.integer(0);
    return std::nullopt;
  }));
  // The setup text asks for FULL in both runs, so 1 shows that the opening lowers it when the
  // flush follows the commit.
  EXPECT_EQ(mode, GetParam() ? 1 : 2);  // NORMAL : FULL
}

// The flush after the commit alone.
class FlushAfterCommitTest : public DatabaseTest {};

TEST_P(FlushAfterCommitTest, WritersAreAnsweredAfterTheFlushOfTheirCommitWhileTheNextOneRuns) {
  std::mutex mu;
  std::condition_variable cv;
  int flushes = 0;
  bool holdFirst = true;
  bool armed = false;  // not yet for the schema's transaction at the opening
  open([&]() -> Failure {
    std::unique_lock lock(mu);
    if (!armed) return std::nullopt;
    ++flushes;
    cv.notify_all();
    // Only the first flush blocks. Waiting releases the mutex, so the second flush can enter the
    // hook and be counted meanwhile.
    if (flushes == 1) cv.wait_for(lock, std::chrono::seconds(20), [&] { return !holdFirst; });
    return std::nullopt;
  });
  {
    std::lock_guard lock(mu);
    armed = true;
  }
  std::atomic<bool> firstAnswered{false}, secondAnswered{false};
  // Both start as errors, so a writer that never got its answer cannot pass for a success.
  Failure firstResult = internalError("not answered"), secondResult = firstResult;
  std::thread first([&] {
    firstResult = db_->write([](Connection& c) { return addRow(c, "a"); });
    firstAnswered = true;
  });
  {
    // The second writer may start only when the first commit has reached its flush; earlier, both
    // could share one transaction and one flush.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return flushes == 1; }));
  }
  // The first commit is held in its flush: its writer waits, the next writer does not.
  std::thread second([&] {
    secondResult = db_->write([](Connection& c) { return addRow(c, "b"); });
    secondAnswered = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!secondAnswered && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(secondAnswered);
  EXPECT_FALSE(firstAnswered);
  {
    // Two flushes while the first is still held show that the second commit did not wait for it.
    // The flag changes under the mutex, so the waiting hook cannot miss the wake-up.
    std::lock_guard lock(mu);
    EXPECT_EQ(flushes, 2);
    holdFirst = false;
    cv.notify_all();
  }
  first.join();
  second.join();
  EXPECT_FALSE(firstResult) << firstResult->message;
  EXPECT_FALSE(secondResult) << secondResult->message;
  EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(counter(), 2);  // the second transaction saw the first one's commit
}

TEST_P(FlushAfterCommitTest, AFailedFlushIsAnsweredToEveryWriterWhoseChangesItHeld) {
  // Atomic because the hook may read it on a writer's thread while the test sets it.
  std::atomic<bool> failing{false};  // not yet for the schema's transaction at the opening
  open([&]() -> Failure {
    if (failing) return internalError("database: flushing to the disk failed: disk I/O error");
    return std::nullopt;
  });
  failing = true;
  constexpr std::size_t kOthers = 4;
  Failure first;
  auto results = group(
      kOthers,
      [](Connection& c, std::size_t i) -> Failure {
        // This writer's changes were never part of the commit, so it keeps its own error and not
        // that of the flush.
        if (i == 1) return invalidArgument("refused");
        return addRow(c, "w" + std::to_string(i));
      },
      &first);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, "database: flushing to the disk failed: disk I/O error");
  for (std::size_t i = 0; i < kOthers; ++i) {
    ASSERT_TRUE(results[i]) << i;
    EXPECT_EQ(results[i]->message,
              i == 1 ? "refused" : "database: flushing to the disk failed: disk I/O error");
  }
  failing = false;
  // A failed flush must not leave the database unusable for later writers.
  EXPECT_FALSE(db_->write([](Connection& c) { return addRow(c, "after"); }));
}

TEST(ConnectionTest, FlushJournalFlushesTheLogOrElseTheDatabaseFileAndNothingInMemory) {
  auto dir = std::filesystem::temp_directory_path() /
             ("database_flush_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // DELETE mode has no write-ahead log, which leaves the database file itself to be flushed.
  for (const char* mode : {"WAL", "DELETE"}) {
    auto c = Connection::open(
        (dir / (std::string(mode) + ".sqlite")).string(),
        std::string("PRAGMA journal_mode=") + mode + "; PRAGMA synchronous=NORMAL;");
    ASSERT_TRUE(c.ok()) << c.error().message;
    Connection& conn = **c;
    ASSERT_FALSE(conn.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
    Failure f = conn.flushJournal();
    EXPECT_FALSE(f) << mode << ": " << f->message;
  }
  std::filesystem::remove_all(dir);
  // SQLite does not switch an in-memory database to WAL, so there is neither a log nor a file
  // here, and the flush must still succeed.
  auto memory = Connection::open(":memory:", "PRAGMA journal_mode=WAL;");
  ASSERT_TRUE(memory.ok()) << memory.error().message;
  ASSERT_FALSE((*memory)->exec("CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
  Failure f = (*memory)->flushJournal();
  EXPECT_FALSE(f) << f->message;
}

INSTANTIATE_TEST_SUITE_P(FlushInsideOrAfterTheCommit, DatabaseTest, ::testing::Bool());
// Tests of a base fixture are not repeated for a derived one, so this runs just the tests that
// need the later flush, with the parameter fixed to true.
INSTANTIATE_TEST_SUITE_P(FlushAfterTheCommit, FlushAfterCommitTest, ::testing::Values(true));

}  // namespace
}  // namespace tavaro::cloud
