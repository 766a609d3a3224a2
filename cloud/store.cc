#include "store.h"

#include <chrono>
#include <map>
#include <thread>

#include "values.h"

namespace tavaro::cloud {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS docs(
  parent TEXT NOT NULL,
  id TEXT NOT NULL,
  create_us INTEGER NOT NULL,
  update_us INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  fields TEXT NOT NULL,
  UNIQUE(parent, id));
CREATE TABLE IF NOT EXISTS doc_index(
  parent TEXT NOT NULL,
  field TEXT NOT NULL,
  kind INTEGER NOT NULL,
  vkey TEXT NOT NULL,
  id TEXT NOT NULL,
  PRIMARY KEY(parent, field, kind, vkey, id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS doc_index_by_doc ON doc_index(parent, id);
)sql";

Error dbError(sqlite3* db, const std::string& what) {
  return internalError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

/// One SQLite connection with its prepared statements.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db(db) {}
  ~Connection() {
    for (auto& [sql, st] : stmts) sqlite3_finalize(st);
    sqlite3_close(db);
  }
  /// A reset prepared statement for `sql` (a string literal), or nullptr on failure.
  sqlite3_stmt* stmt(const char* sql) {
    auto it = stmts.find(sql);
    if (it != stmts.end()) {
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
      return nullptr;
    }
    stmts.emplace(sql, st);
    return st;
  }
  /// Runs one statement without result rows through the statement cache.
  Status run(const char* sql) {
    sqlite3_stmt* st = stmt(sql);
    if (!st) return internalError(std::string("database: ") + sqlite3_errmsg(db));
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return internalError(std::string("database: ") + sqlite3_errmsg(db));
    return std::nullopt;
  }
  Status exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string m = msg ? msg : "unknown";
      sqlite3_free(msg);
      return internalError(std::string("database: ") + m);
    }
    return std::nullopt;
  }
  sqlite3* db;
  std::map<const char*, sqlite3_stmt*> stmts;
};

namespace {

void bindText(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p ? std::string(p, sqlite3_column_bytes(st, i)) : std::string();
}

nlohmann::json parseColumn(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  auto j = nlohmann::json::parse(p, p + sqlite3_column_bytes(st, i), nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

// Reads a row (id, create_us, update_us, fields) into a document of `parent`.
StoredDoc rowDoc(sqlite3_stmt* st, const std::string& parent) {
  StoredDoc d;
  d.parent = parent;
  d.id = columnText(st, 0);
  d.createUs = sqlite3_column_int64(st, 1);
  d.updateUs = sqlite3_column_int64(st, 2);
  d.fields = parseColumn(st, 3);
  return d;
}

// Documents whose text is at least this long are worth keeping parsed.
constexpr std::size_t kCacheFrom = 4096;

}  // namespace

namespace {

/// A thread that destroys what it is given; lives as long as the process.
class Reaper {
 public:
  Reaper() {
    std::thread([this] {
      while (true) {
        std::vector<std::shared_ptr<const nlohmann::json>> batch;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return !queue_.empty(); });
          batch.swap(queue_);
        }
        batch.clear();
      }
    }).detach();
  }
  void add(std::shared_ptr<const nlohmann::json> p) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(p));
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<const nlohmann::json>> queue_;
};

}  // namespace

void releaseLater(std::shared_ptr<const nlohmann::json> fields) {
  if (!fields || fields.use_count() > 1) return;  // others still hold it; dropping is cheap
  static Reaper* reaper = new Reaper();           // never destroyed: outlives every caller
  reaper->add(std::move(fields));
}

std::shared_ptr<const nlohmann::json> DocCache::find(const std::string& path,
                                                     std::int64_t updateUs) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.updateUs != updateUs) return nullptr;
  it->second.used = ++clock_;
  return it->second.fields;
}

void DocCache::forget(const std::string& path, const nlohmann::json* fields) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.fields.get() != fields) return;
  bytes_ -= it->second.bytes;
  entries_.erase(it);  // the caller still holds the fields, so nothing is freed here
}

void DocCache::insert(const std::string& path, std::int64_t updateUs,
                      std::shared_ptr<const nlohmann::json> fields, std::size_t textBytes) {
  if (textBytes > budget_ / 4) return;
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    bytes_ -= it->second.bytes;
    releaseLater(std::move(it->second.fields));
    entries_.erase(it);
  }
  while (bytes_ + textBytes > budget_ && !entries_.empty()) {
    auto oldest = entries_.begin();
    for (auto e = entries_.begin(); e != entries_.end(); ++e) {
      if (e->second.used < oldest->second.used) oldest = e;
    }
    bytes_ -= oldest->second.bytes;
    releaseLater(std::move(oldest->second.fields));
    entries_.erase(oldest);
  }
  entries_[path] = Entry{updateUs, std::move(fields), textBytes, ++clock_};
  bytes_ += textBytes;
}

Outcome<std::optional<SharedDoc>> Session::getShared(const std::string& parent,
                                                     const std::string& id) {
  sqlite3_stmt* st = c_.stmt(
      "SELECT create_us, update_us, bytes FROM docs "
      "WHERE parent=?1 AND id=?2");
  if (!st) return dbError(c_.db, "prepare get");
  bindText(st, 1, parent);
  bindText(st, 2, id);
  int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return dbError(c_.db, "read document");
    return std::optional<SharedDoc>();
  }
  SharedDoc d;
  d.parent = parent;
  d.id = id;
  d.createUs = sqlite3_column_int64(st, 0);
  d.updateUs = sqlite3_column_int64(st, 1);
  auto bytes = static_cast<std::size_t>(sqlite3_column_int64(st, 2));
  sqlite3_reset(st);
  std::string path = parent + "/" + id;
  if (bytes >= kCacheFrom) d.fields = cache_.find(path, d.updateUs);
  if (!d.fields) {
    sqlite3_stmt* f = c_.stmt("SELECT fields FROM docs WHERE parent=?1 AND id=?2");
    if (!f) return dbError(c_.db, "prepare get");
    bindText(f, 1, parent);
    bindText(f, 2, id);
    if (sqlite3_step(f) != SQLITE_ROW) {
      sqlite3_reset(f);
      return dbError(c_.db, "read document");
    }
    d.fields = std::make_shared<nlohmann::json>(parseColumn(f, 0));
    sqlite3_reset(f);
    if (bytes >= kCacheFrom) cache_.insert(path, d.updateUs, d.fields, bytes);
  }
  return std::optional<SharedDoc>(std::move(d));
}

nlohmann::json Session::takeFields(SharedDoc& doc) {
  std::shared_ptr<const nlohmann::json> fields = std::move(doc.fields);
  if (!fields) return nlohmann::json::object();
  cache_.forget(doc.parent + "/" + doc.id, fields.get());
  // After the cache let go, no new holder can appear: a count of one means it is ours alone.
  // The object was made mutable (see SharedDoc), so moving out of it is sound.
  if (fields.use_count() == 1) {
    return std::move(*std::const_pointer_cast<nlohmann::json>(fields));
  }
  return *fields;
}

Outcome<std::optional<StoredDoc>> Session::get(const std::string& parent, const std::string& id) {
  auto shared = getShared(parent, id);
  if (!shared) return shared.error();
  if (!*shared) return std::optional<StoredDoc>();
  SharedDoc& d = **shared;
  return std::optional<StoredDoc>(StoredDoc{d.parent, d.id, *d.fields, d.createUs, d.updateUs});
}

Outcome<std::vector<StoredDoc>> Session::list(const std::string& parent, const std::string& afterId,
                                              std::size_t limit) {
  sqlite3_stmt* st = c_.stmt(
      "SELECT id, create_us, update_us, fields FROM docs WHERE parent=?1 AND id>?2 "
      "ORDER BY id LIMIT ?3");
  if (!st) return dbError(c_.db, "prepare list");
  bindText(st, 1, parent);
  bindText(st, 2, afterId);
  sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(limit));
  std::vector<StoredDoc> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(rowDoc(st, parent));
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return dbError(c_.db, "list documents");
  return out;
}

Status Session::scan(const std::string& parent, const std::function<bool(StoredDoc&)>& each) {
  // Pages of 500 keep memory flat however large the collection is.
  std::string after;
  while (true) {
    auto page = list(parent, after, 500);
    if (!page) return page.error();
    for (auto& d : *page) {
      if (!each(d)) return std::nullopt;
    }
    if (page->size() < 500) return std::nullopt;
    after = page->back().id;
  }
}

Outcome<std::vector<std::string>> Session::lookup(const std::string& parent,
                                                  const std::string& field, IndexKind kind,
                                                  const std::string& key) {
  sqlite3_stmt* st = c_.stmt(
      "SELECT id FROM doc_index WHERE parent=?1 AND field=?2 AND kind=?3 AND vkey=?4 ORDER BY id");
  if (!st) return dbError(c_.db, "prepare lookup");
  bindText(st, 1, parent);
  bindText(st, 2, field);
  sqlite3_bind_int(st, 3, static_cast<int>(kind));
  bindText(st, 4, key);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(columnText(st, 0));
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return dbError(c_.db, "index lookup");
  return out;
}

Status Session::remove(const std::string& parent, const std::string& id) {
  for (const char* sql : {"DELETE FROM docs WHERE parent=?1 AND id=?2",
                          "DELETE FROM doc_index WHERE parent=?1 AND id=?2"}) {
    sqlite3_stmt* st = c_.stmt(sql);
    if (!st) return dbError(c_.db, "prepare delete");
    bindText(st, 1, parent);
    bindText(st, 2, id);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return dbError(c_.db, "delete document");
  }
  return std::nullopt;
}

Status Session::put(const StoredDoc& doc) {
  SharedDoc d{doc.parent, doc.id, std::make_shared<nlohmann::json>(doc.fields), doc.createUs,
              doc.updateUs};
  return put(d, doc.fields.dump());
}

Status Session::put(const SharedDoc& doc, const std::string& text) {
  sqlite3_stmt* del = c_.stmt("DELETE FROM doc_index WHERE parent=?1 AND id=?2");
  if (!del) return dbError(c_.db, "prepare put");
  bindText(del, 1, doc.parent);
  bindText(del, 2, doc.id);
  int drc = sqlite3_step(del);
  sqlite3_reset(del);
  if (drc != SQLITE_DONE) return dbError(c_.db, "write index");
  sqlite3_stmt* st = c_.stmt(
      "INSERT INTO docs(parent, id, create_us, update_us, bytes, fields) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(parent, id) DO UPDATE SET "
      "create_us=excluded.create_us, update_us=excluded.update_us, bytes=excluded.bytes, "
      "fields=excluded.fields");
  if (!st) return dbError(c_.db, "prepare put");
  bindText(st, 1, doc.parent);
  bindText(st, 2, doc.id);
  sqlite3_bind_int64(st, 3, doc.createUs);
  sqlite3_bind_int64(st, 4, doc.updateUs);
  sqlite3_bind_int64(st, 5, static_cast<sqlite3_int64>(text.size()));
  sqlite3_bind_text(st, 6, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return dbError(c_.db, "write document");
  // An entry of a transaction that is rolled back never matches a stored update time.
  if (text.size() >= kCacheFrom) {
    cache_.insert(doc.parent + "/" + doc.id, doc.updateUs, doc.fields, text.size());
  }

  sqlite3_stmt* ix = c_.stmt(
      "INSERT OR IGNORE INTO doc_index(parent, field, kind, vkey, id) VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!ix) return dbError(c_.db, "prepare index");
  auto add = [&](const std::string& field, IndexKind kind, const std::string& key) -> Status {
    sqlite3_reset(ix);
    bindText(ix, 1, doc.parent);
    bindText(ix, 2, field);
    sqlite3_bind_int(ix, 3, static_cast<int>(kind));
    bindText(ix, 4, key);
    bindText(ix, 5, doc.id);
    int r = sqlite3_step(ix);
    sqlite3_reset(ix);
    if (r != SQLITE_DONE) return dbError(c_.db, "write index");
    return std::nullopt;
  };
  for (auto it = doc.fields->begin(); it != doc.fields->end(); ++it) {
    const nlohmann::json& v = it.value();
    if (indexable(v)) {
      if (auto err = add(it.key(), IndexKind::Value, indexKey(v))) return err;
    } else if (v.contains("arrayValue") && v["arrayValue"].contains("values")) {
      for (const auto& el : v["arrayValue"]["values"]) {
        if (indexable(el)) {
          if (auto err = add(it.key(), IndexKind::Element, indexKey(el))) return err;
        }
      }
    }
  }
  return std::nullopt;
}

Outcome<std::unique_ptr<Store>> Store::open(const StoreConfig& cfg) {
  std::unique_ptr<Store> s(new Store());
  s->cfg_ = cfg;
  if (s->cfg_.connections == 0) s->cfg_.connections = 1;
  s->cache_ = std::make_unique<DocCache>(cfg.cacheBytes);
  Status err;
  auto c = s->acquire(&err);
  if (!c) return *err;
  if (auto e = c->exec(kSchema)) return *e;
  s->release(std::move(c));
  return s;
}

Store::~Store() = default;

std::int64_t Store::nowMicros() const {
  if (cfg_.nowMicros) return cfg_.nowMicros();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<Connection> Store::acquire(Status* err) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !idle_.empty() || open_ < cfg_.connections; });
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return c;
  }
  ++open_;
  lock.unlock();
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(cfg_.path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Connection> c;
  if (rc == SQLITE_OK) {
    c = std::make_unique<Connection>(db);
    sqlite3_busy_timeout(db, 10000);
    Status e = c->exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF; "
        "PRAGMA cache_size=-2000;");
    if (e) {
      *err = internalError("Cannot set up the database " + cfg_.path + ": " + e->message);
      c.reset();
    }
  } else {
    *err = internalError("Cannot open the database " + cfg_.path + ": " +
                         (db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_close(db);
  }
  if (!c) {
    std::lock_guard g(mu_);
    --open_;
    cv_.notify_one();
  }
  return c;
}

void Store::release(std::unique_ptr<Connection> c) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(c));
  cv_.notify_one();
}

Status Store::read(const std::function<Status(Session&)>& fn) {
  Status err;
  auto c = acquire(&err);
  if (!c) return err;
  Status result = c->run("BEGIN");
  if (!result) {
    Session s(*c, *cache_);
    result = fn(s);
    c->run("COMMIT");
  }
  release(std::move(c));
  return result;
}

Status Store::write(const std::function<Status(Session&, std::int64_t)>& fn) {
  Status err;
  auto c = acquire(&err);
  if (!c) return err;
  // Writers of this process queue here instead of in SQLite's busy handler, which sleeps in
  // steps of milliseconds; BEGIN IMMEDIATE still excludes writers of other processes.
  std::lock_guard writer(writeMu_);
  Status result = c->run("BEGIN IMMEDIATE");
  if (!result) {
    std::int64_t commitUs;
    {
      // Inside BEGIN IMMEDIATE writers are serialised, so this stays strictly increasing.
      std::lock_guard lock(mu_);
      commitUs = std::max(nowMicros(), lastCommitUs_ + 1);
      lastCommitUs_ = commitUs;
    }
    Session s(*c, *cache_);
    result = fn(s, commitUs);
    if (!result) {
      result = c->run("COMMIT");
      if (result) c->run("ROLLBACK");
    } else {
      c->run("ROLLBACK");
    }
  }
  release(std::move(c));
  return result;
}

}  // namespace tavaro::cloud
