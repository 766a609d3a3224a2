// The one way tavaro-cloud talks to SQLite: connections with their prepared statements kept,
// and a pool of connections on one database file that runs read transactions and write
// transactions (one writer of the process at a time, writers arriving meanwhile committed
// together with one flush to the disk). The document store and the account store are both
// built on it.
#ifndef TAVARO_CLOUD_DATABASE_H_
#define TAVARO_CLOUD_DATABASE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavaro::cloud {

class Connection;

/// One use of a prepared statement of a Connection. Values are bound in the order of the
/// placeholders (?1, ?2, ...) by successive bind calls; when the Statement goes out of scope
/// (or on reset()) the statement is reset and its bindings cleared, ready for the next use.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  /// False when the statement could not be prepared (then step() fails).
  bool ok() const { return st_ != nullptr; }
  /// Binds a copy of `text`.
  Statement& bind(std::string_view text);
  /// Binds `text` without copying it: it must stay unchanged until the statement is reset.
  Statement& bindUncopied(std::string_view text);
  Statement& bind(std::int64_t value);
  /// SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  /// Steps a statement without result rows: a failure naming `what` unless it is done.
  Failure run(std::string_view what);
  /// Resets the statement and clears its bindings, for binding it anew.
  void reset();

  /// Columns of the current row.
  std::string text(int column) const;
  std::string_view textView(int column) const;  // valid until the next step or reset
  std::int64_t integer(int column) const;

 private:
  friend class Connection;
  Statement(Connection& connection, sqlite3_stmt* st, bool* inUse)
      : connection_(&connection), st_(st), inUse_(inUse) {}

  Connection* connection_;
  sqlite3_stmt* st_;
  bool* inUse_;  // the cache entry's mark; null for an own copy, finalized when done
  int bound_ = 0;
};

/// How Connection::open treats the file.
enum class OpenMode {
  kCreate,    // read and write, created when missing
  kExisting,  // read and write, an error when missing
  kReadOnly,  // read only, an error when missing
};

/// One SQLite connection with its prepared statements, used by one thread at a time.
class Connection {
 public:
  /// Opens `path` (created when missing, unless `mode` says otherwise) with a busy timeout of
  /// 10 s and runs `setup` (PRAGMA statements) on it; an error naming the file on failure.
  static Outcome<std::unique_ptr<Connection>> open(const std::string& path,
                                                   const std::string& setup,
                                                   OpenMode mode = OpenMode::kCreate);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// The statement of `sql`, prepared once and kept: `sql` must outlive the connection (a
  /// string literal), since the kept statements are found by its address. While a statement is
  /// in use, preparing the same text again gives an own copy.
  Statement prepare(const char* sql);
  /// Runs one kept statement without result rows (BEGIN, COMMIT, ...).
  Failure run(const char* sql);
  /// Runs one or more statements without result rows, not kept.
  Failure exec(const char* sql);
  /// A failure "{what}: {SQLite's message of the last error}".
  Error failure(std::string_view what) const;
  /// Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  /// True while a transaction is open on this connection.
  bool inTransaction() const;
  /// Flushes what this connection's commits wrote to the disk: its write-ahead log (which
  /// holds every commit of every connection since the last checkpoint), or the database file
  /// when no log is open. A failure names the error.
  Failure flushJournal();

 private:
  friend class Statement;
  friend Failure copyDatabase(Connection& from, Connection& to, int pagesPerStep,
                              const std::function<void()>& betweenSteps);
  explicit Connection(sqlite3* db) : db_(db) {}
  struct Kept {
    sqlite3_stmt* st = nullptr;
    bool inUse = false;
  };
  sqlite3* db_;
  std::map<const char*, Kept> kept_;
};

/// Replaces the whole database of `to` by that of `from` with SQLite's online backup
/// interface: `from` is read as one consistent snapshot (one read transaction held throughout)
/// while its other writers go on (WAL), and `to` changes in one transaction, all or nothing.
/// With `pagesPerStep` > 0 the copy goes in steps of that many pages with `betweenSteps` called
/// after each (to flush and pace the writing); -1 copies in one step.
Failure copyDatabase(Connection& from, Connection& to, int pagesPerStep = -1,
                     const std::function<void()>& betweenSteps = {});

struct DatabaseConfig {
  std::string path;             // the SQLite file
  std::string setup;            // PRAGMA statements run on every new connection
  std::string schema;           // run once at open, in one write transaction
  std::size_t connections = 8;  // pool size
  // Commits do not wait for the disk inside the transaction (synchronous=NORMAL, set after
  // `setup`); instead each transaction's writers are answered after a flush of the log that
  // runs while the next transaction already runs (see Database::write). For a write-ahead log.
  bool flushAfterCommit = false;
  // For tests: runs on the flushing thread before each such flush; a failure it answers is
  // taken as the flush's failure.
  std::function<Failure()> beforeFlush;
};

/// A pool of connections on one database file. Thread-safe.
class Database {
 public:
  /// Opens the first connection and creates the schema; an error naming the file on failure.
  static Outcome<std::unique_ptr<Database>> open(const DatabaseConfig& cfg);
  ~Database();

  /// Runs `fn` in a read transaction (one consistent snapshot).
  Failure read(const std::function<Failure(Connection&)>& fn);
  /// Runs `fn` in a write transaction begun with BEGIN IMMEDIATE: writers of this process run
  /// one at a time, writers of other processes are excluded by SQLite, so every
  /// read-modify-write inside `fn` sees the latest state, including that of the writers before
  /// it. Answers after `fn`'s changes reached the disk: when `fn` answers no failure, they are
  /// committed; when it answers one (or throws, which is thrown again here), they are rolled
  /// back and nothing of them stays; a failed commit is answered.
  ///
  /// Group commit: writers that arrive while one transaction is being committed wait, and the
  /// next transaction runs all of them, each in a savepoint of its own (so a failing one takes
  /// back only its own changes), and commits them with one flush to the disk. A writer's `fn`
  /// may therefore run on another writer's thread; the caller waits meanwhile.
  ///
  /// With `flushAfterCommit`, the flush follows the commit outside the transaction: the next
  /// transaction begins as soon as this one is committed, and this one's writers are answered
  /// when the flush of the log, begun after their commit, has ended (a failed flush is answered
  /// to each of them). The log is written in order, so that flush holds every commit before it.
  /// Readers may see a commit before its writers are answered.
  Failure write(const std::function<Failure(Connection&)>& fn);

  /// Transactions committed by write() so far (each may hold several writers).
  std::uint64_t commits() const;
  /// Writers waiting for the next transaction (not counting one being run).
  std::size_t waitingWriters() const;

 private:
  struct Writer;
  Database() = default;
  Outcome<std::unique_ptr<Connection>> acquire();
  void release(std::unique_ptr<Connection> c);
  /// Runs `group` in one transaction on `conn` and commits it; sets every writer's result.
  /// True when a transaction was committed.
  bool runGroup(Connection& conn, const std::vector<Writer*>& group);

  DatabaseConfig cfg_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
  // Writers of this process queue here instead of in SQLite's busy handler, which sleeps in
  // steps of milliseconds. The first waiting writer that finds no transaction running takes
  // every waiting writer into the next one (itself included) and runs it on its own thread.
  mutable std::mutex groupMu_;
  std::deque<Writer*> waiting_;
  bool running_ = false;
  std::uint64_t commits_ = 0;
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_DATABASE_H_
