/*
 * Wraps SQLite in three layers: a Statement borrows a prepared statement from its Connection's
 * cache and gives it back on destruction, a Connection owns the SQLite handle, and a Database
 * lends connections to read and write. In write, one waiting caller becomes the runner, takes the
 * whole queue and runs it through runGroup. mu_ guards the pool and groupMu_ the writer queue;
 * neither is held while a caller's function runs. copyDatabase works on two connections directly,
 * outside the pool.
 */
#include "database.h"

#include <sqlite3.h>

namespace tavaro::cloud {

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), st_(other.st_), inUse_(other.inUse_), bound_(other.bound_) {
  // The emptied source no longer finalizes the statement or clears the mark, so that happens once.
  other.st_ = nullptr;
  other.inUse_ = nullptr;
}

Statement::~Statement() {
  if (!st_) return;
  if (!inUse_) {
    sqlite3_finalize(st_);
    return;
  }
  // Ends an unfinished query and drops pointers to text bound without a copy before the entry is
  // marked free.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  *inUse_ = false;
}

Statement& Statement::bind(std::string_view text) {
  sqlite3_bind_text(st_, ++bound_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindUncopied(std::string_view text) {
  sqlite3_bind_text(st_, ++bound_, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  return *this;
}

Statement& Statement::bind(std::int64_t value) {
  sqlite3_bind_int64(st_, ++bound_, value);
  return *this;
}

int Statement::step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }

Failure Statement::run(std::string_view what) {
  if (step() != SQLITE_DONE) return connection_->failure(what);
  return std::nullopt;
}

void Statement::reset() {
  if (!st_) return;
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  bound_ = 0;
}

std::string Statement::text(int column) const { return std::string(textView(column)); }

std::string_view Statement::textView(int column) const {
  // The text call comes first because it may convert the value to UTF-8; the byte count then fits
  // the converted text. SQL NULL gives an empty view.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
  if (!p) return std::string_view();
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, column)));
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(st_, column); }

Outcome<std::unique_ptr<Connection>> Connection::open(const std::string& path,
                                                      const std::string& setup, OpenMode mode) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::kCreate) flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (mode == OpenMode::kExisting) flags |= SQLITE_OPEN_READWRITE;
  if (mode == OpenMode::kReadOnly) flags |= SQLITE_OPEN_READONLY;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = internalError("Cannot open the database " + path + ": " +
                            (db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_close(db);
    return e;
  }
  std::unique_ptr<Connection> c(new Connection(db));
  sqlite3_busy_timeout(db, 10000);
  if (!setup.empty()) {
    if (auto e = c->exec(setup.c_str())) {
      return internalError("Cannot set up the database " + path + ": " + e->message);
    }
  }
  return c;
}

Connection::~Connection() {
  // sqlite3_close refuses a connection that still has statements, so the kept ones go first.
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.st);
  sqlite3_close(db_);
}

Statement Connection::prepare(const char* sql) {
  auto it = kept_.find(sql);
  if (it != kept_.end() && !it->second.inUse) {
    it->second.inUse = true;
    return Statement(*this, it->second.st, &it->second.inUse);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return Statement(*this, nullptr, nullptr);
  }
  if (it != kept_.end()) return Statement(*this, st, nullptr);  // the kept one is busy
  // Map entries do not move when others are added, so the Statement may keep a pointer to inUse.
  Kept& k = kept_[sql];
  k.st = st;
  k.inUse = true;
  return Statement(*this, st, &k.inUse);
}

Failure Connection::run(const char* sql) { return prepare(sql).run("database"); }

Failure Connection::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return internalError("database: " + m);
  }
  return std::nullopt;
}

Error Connection::failure(std::string_view what) const {
  return internalError(std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// Also turns false when SQLite rolls a transaction back by itself, which runGroup relies on.
bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Failure Connection::flushJournal() {
  sqlite3_file* file = nullptr;
  // In WAL mode the journal is the log; this connection's handle on it is used by no other.
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK ||
      !file || !file->pMethods) {
    file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) {
      return failure("database: no file to flush to the disk");
    }
    if (!file || !file->pMethods) return std::nullopt;  // a database in memory: nothing on disk
  }
  // The call goes to the file layer directly, so its code is turned into text with sqlite3_errstr
  // and not read from the connection.
  const int rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) {
    return internalError(std::string("database: flushing to the disk failed: ") +
                         sqlite3_errstr(rc));
  }
  return std::nullopt;
}

Outcome<std::unique_ptr<Database>> Database::open(const DatabaseConfig& cfg) {
  std::unique_ptr<Database> d(new Database());
  d->cfg_ = cfg;
  // With 0, acquire would wait forever for a free place.
  if (d->cfg_.connections == 0) d->cfg_.connections = 1;
  if (cfg.flushAfterCommit) d->cfg_.setup += "; PRAGMA synchronous=NORMAL;";
  if (!cfg.schema.empty()) {
    const std::string& schema = d->cfg_.schema;
    // write returns its connection to the pool, so the first connection is opened here; the branch
    // without a schema opens one just to report a bad path now.
    if (auto e = d->write([&](Connection& c) { return c.exec(schema.c_str()); })) return *e;
  } else {
    auto c = d->acquire();
    if (!c) return c.error();
    d->release(std::move(*c));
  }
  return d;
}

Database::~Database() = default;

Outcome<std::unique_ptr<Connection>> Database::acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !idle_.empty() || open_ < cfg_.connections; });
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return c;
  }
  // The place is counted before the lock is dropped, so no other thread exceeds the limit while
  // the file opens; a failed open gives it back and wakes one waiter.
  ++open_;
  lock.unlock();
  auto c = Connection::open(cfg_.path, cfg_.setup);
  if (!c) {
    std::lock_guard g(mu_);
    --open_;
    cv_.notify_one();
  }
  return c;
}

void Database::release(std::unique_ptr<Connection> c) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(c));
  cv_.notify_one();
}

Failure Database::read(const std::function<Failure(Connection&)>& fn) {
  auto c = acquire();
  if (!c) return c.error();
  Failure result = (*c)->run("BEGIN");
  if (!result) {
    result = fn(**c);
    (*c)->run("COMMIT");
  }
  release(std::move(*c));
  return result;
}

/// One caller of write(), waiting for its transaction.
struct Database::Writer {
  const std::function<Failure(Connection&)>* fn = nullptr;
  Failure result;
  std::exception_ptr thrown;
  bool done = false;
  // Woken alone: when its transaction is done, or when it is the first waiting writer and the
  // transaction before has ended (then it runs the next one). Waking every waiting writer at
  // each of these moments would wake dozens of threads for one to go on.
  std::condition_variable cv;
};

Failure Database::write(const std::function<Failure(Connection&)>& fn) {
  Writer me;
  me.fn = &fn;
  std::unique_lock lock(groupMu_);
  waiting_.push_back(&me);
  // While A's transaction runs, B, C and D queue up. When it ends only B, at the front, is woken
  // and takes all three; C and D sleep until done is set.
  me.cv.wait(lock, [&] { return me.done || (!running_ && waiting_.front() == &me); });
  if (!me.done) {
    // No transaction is running: this writer runs the next one, with everyone waiting.
    std::vector<Writer*> group(waiting_.begin(), waiting_.end());
    waiting_.clear();
    // Set before unlocking: a writer arriving now is at the front of the emptied queue and would
    // otherwise start a second transaction.
    running_ = true;
    lock.unlock();
    auto c = acquire();
    bool committed = false;
    if (c) {
      committed = runGroup(**c, group);
    } else {
      for (Writer* w : group) w->result = c.error();
    }
    lock.lock();
    running_ = false;
    if (committed) ++commits_;
    if (committed && cfg_.flushAfterCommit) {
      // The next transaction may begin while this one's log is flushed.
      if (!waiting_.empty()) waiting_.front()->cv.notify_one();
      lock.unlock();
      Failure flushed = cfg_.beforeFlush ? cfg_.beforeFlush() : std::nullopt;
      // The connection is still held here, so no other thread uses its file handle; it is released
      // only after the flush.
      if (!flushed) flushed = (*c)->flushJournal();
      lock.lock();
      if (flushed) {
        for (Writer* w : group) {
          if (!w->result && !w->thrown) w->result = flushed;  // its commit may not be on disk
        }
      }
    }
    for (Writer* w : group) {
      // A Writer lives on its caller's stack and is gone once that caller sees done, so it is
      // notified while groupMu_ is held.
      w->done = true;
      if (w != &me) w->cv.notify_one();
    }
    if (!waiting_.empty()) waiting_.front()->cv.notify_one();
    lock.unlock();
    if (c) release(std::move(*c));
  } else {
    lock.unlock();
  }
  if (me.thrown) std::rethrow_exception(me.thrown);
  return me.result;
}

bool Database::runGroup(Connection& conn, const std::vector<Writer*>& group) {
  std::vector<Writer*> kept;  // writers whose changes are in the open transaction
  std::size_t next = 0;
  while (next < group.size()) {
    // Checked for each writer, since SQLite may have ended the transaction during the one before.
    if (!conn.inTransaction()) {
      if (auto f = conn.run("BEGIN IMMEDIATE")) {
        for (std::size_t i = next; i < group.size(); ++i) group[i]->result = f;
        break;
      }
    }
    Writer* w = group[next++];
    if (auto f = conn.run("SAVEPOINT writer")) {
      w->result = f;
      continue;
    }
    try {
      w->result = (*w->fn)(conn);
    } catch (...) {
      w->thrown = std::current_exception();
    }
    const bool failed = w->result || w->thrown;
    if (conn.inTransaction()) {
      // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE then removes it,
      // so the next writer starts from the outer transaction.
      if (failed) conn.run("ROLLBACK TO writer");
      conn.run("RELEASE writer");
      if (!failed) kept.push_back(w);
    } else {
      // SQLite ended the transaction itself (a failure that rolls back everything): the writers
      // before this one lost their changes too; the next one begins a new transaction.
      Error lost = w->result ? *w->result : internalError("database: the write was rolled back");
      if (!failed) w->result = lost;
      for (Writer* k : kept) k->result = lost;
      kept.clear();
    }
  }
  bool committed = false;
  if (conn.inTransaction()) {
    if (kept.empty()) {
      conn.run("ROLLBACK");
    } else if (auto f = conn.run("COMMIT")) {
      // A failed COMMIT can leave the transaction open; the connection must not go back to the
      // pool like that.
      if (conn.inTransaction()) conn.run("ROLLBACK");
      for (Writer* k : kept) k->result = f;
    } else {
      committed = true;
    }
  }
  return committed;
}

std::uint64_t Database::commits() const {
  std::lock_guard lock(groupMu_);
  return commits_;
}

std::size_t Database::waitingWriters() const {
  std::lock_guard lock(groupMu_);
  return waiting_.size();
}

Failure copyDatabase(Connection& from, Connection& to, int pagesPerStep,
                     const std::function<void()>& betweenSteps) {
  // One read transaction on the source for the whole copy: the snapshot cannot move between
  // the steps, so writers of other connections never make the copy start over.
  if (auto f = from.exec("BEGIN; SELECT count(*) FROM sqlite_master;")) return f;
  sqlite3_backup* b = sqlite3_backup_init(to.db_, "main", from.db_, "main");
  if (!b) {
    from.exec("ROLLBACK");
    return to.failure("backup init");
  }
  int rc;
  // SQLITE_OK means pages remain. For 25 pages in steps of 10, two steps return it and
  // betweenSteps runs twice; the third returns SQLITE_DONE. 0 and negative values copy everything
  // in one step.
  while ((rc = sqlite3_backup_step(b, pagesPerStep > 0 ? pagesPerStep : -1)) == SQLITE_OK) {
    if (betweenSteps) betweenSteps();
  }
  // Called after an error too, since it frees the backup and undoes an unfinished copy; the
  // source's read transaction ends only afterwards.
  int finished = sqlite3_backup_finish(b);
  from.exec("ROLLBACK");
  if (rc != SQLITE_DONE) {
    return internalError(std::string("backup: ") + sqlite3_errstr(rc));
  }
  if (finished != SQLITE_OK) return to.failure("backup finish");
  return std::nullopt;
}

}  // namespace tavaro::cloud
