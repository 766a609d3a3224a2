#include "database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tavaro::cloud {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("database_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    DatabaseConfig cfg;
    cfg.path = (dir_ / "db.sqlite").string();
    cfg.setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
    cfg.schema =
        "CREATE TABLE rows(name TEXT PRIMARY KEY); "
        "CREATE TABLE counter(n INTEGER NOT NULL); INSERT INTO counter VALUES(0);";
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
    Statement st = c.prepare("INSERT INTO rows(name) VALUES(?1)");
    st.bind(name);
    return st.run("write row");
  }

  std::vector<std::string> rows() {
    std::vector<std::string> out;
    db_->read([&](Connection& c) -> Failure {
      Statement st = c.prepare("SELECT name FROM rows ORDER BY name");
      while (st.step() == SQLITE_ROW) out.push_back(st.text(0));
      return std::nullopt;
    });
    return out;
  }
  std::int64_t counter() {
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
  // Answers each waiting writer's result (a thrown exception's text as an error message).
  std::vector<Failure> group(std::size_t others,
                             const std::function<Failure(Connection&, std::size_t)>& work) {
    std::vector<Failure> results(others);
    std::atomic<bool> inside{false};
    std::thread first([&] {
      Failure f = db_->write([&](Connection& c) -> Failure {
        inside = true;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (db_->waitingWriters() < others && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(db_->waitingWriters(), others);
        return addRow(c, "first");
      });
      EXPECT_FALSE(f);
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < others; ++i) {
      threads.emplace_back([&, i] {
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

TEST_F(DatabaseTest, WritersArrivingDuringATransactionShareTheNextCommit) {
  constexpr std::size_t kOthers = 12;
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

TEST_F(DatabaseTest, AFailingOrThrowingWriterInAGroupTakesBackOnlyItsOwnChanges) {
  constexpr std::size_t kOthers = 6;
  auto results = group(kOthers, [](Connection& c, std::size_t i) -> Failure {
    std::string name = "w" + std::to_string(i);
    if (auto f = addRow(c, name)) return f;
    if (i == 2) return invalidArgument("refused after writing");
    if (i == 4) throw std::runtime_error("broken after writing");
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
  EXPECT_EQ(counter(), 4);
}

TEST_F(DatabaseTest, ManyConcurrentWritersLoseNothing) {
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
  EXPECT_EQ(counter(), kThreads * kEach);
}

}  // namespace
}  // namespace tavaro::cloud
