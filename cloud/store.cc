/*
 * Keeps JSON documents in SQLite, one row each, with a table of index keys beside them and a cache
 * of the larger documents in parsed form. Store opens the database and lends a Session to the
 * callback of read or write; the Session runs the statements. getShared reads a row's update time
 * first and takes the cached parse only if its time is the same, while put replaces the row, its
 * index keys and the cache entry together. This rests on commit times that strictly grow, which
 * Store::write provides.
 */
#include "store.h"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <thread>
#include <tuple>

#include "values.h"

namespace tavaro::cloud {

namespace {

// The unique pair (parent, id) is what the ON CONFLICT clause in put relies on. The key order of
// doc_index lets lookup find its rows by prefix and read the ids already sorted. doc_index_by_doc
// serves the deletes by document, which would otherwise have to walk all index rows of the parent.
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

// The last argument turns off exceptions; text that does not parse then becomes an empty object,
// so such a row reads as a document without fields and not as an error.
nlohmann::json parseFields(std::string_view text) {
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

// Reads a row (id, create_us, update_us, fields) into a document of `parent`.
StoredDoc rowDoc(const Statement& st, const std::string& parent) {
  StoredDoc d;
  d.parent = parent;
  d.id = st.text(0);
  d.createUs = st.integer(1);
  d.updateUs = st.integer(2);
  d.fields = parseFields(st.textView(3));
  return d;
}

// Documents whose text is at least this long are worth keeping parsed.
constexpr std::size_t kCacheFrom = 4096;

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
        // Runs after the lock is released, so add never waits while a large tree is being freed.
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

// DocCache::insert calls this with its lock held, where freeing a large tree would hold up every
// other user of the cache. A null pointer is ignored.
void releaseLater(std::shared_ptr<const nlohmann::json> fields) {
  if (!fields || fields.use_count() > 1) return;  // others still hold it; dropping is cheap
  static Reaper* reaper = new Reaper();           // never destroyed: outlives every caller
  reaper->add(std::move(fields));
}

// A hit needs the exact update time: an entry stored for 1000 is a miss when asked for 1001, and
// stays until insert replaces or evicts it. used is a running counter, not a time, and serves to
// order the evictions.
std::pair<std::shared_ptr<const nlohmann::json>, std::shared_ptr<FieldsText>> DocCache::find(
    const std::string& path, std::int64_t updateUs) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.updateUs != updateUs) return {};
  it->second.used = ++clock_;
  return {it->second.fields, it->second.text};
}

// Compares the pointer as well as the path, so an entry that another thread has stored there in
// the meantime survives.
void DocCache::forget(const std::string& path, const nlohmann::json* fields) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.fields.get() != fields) return;
  bytes_ -= it->second.bytes;
  entries_.erase(it);  // the caller still holds the fields, so nothing is freed here
}

void DocCache::insert(const std::string& path, std::int64_t updateUs,
                      std::shared_ptr<const nlohmann::json> fields,
                      std::shared_ptr<FieldsText> text, std::size_t textBytes) {
  // A document above half the budget would push out too many others, so it is not kept: with a
  // budget of 100 bytes, 50 is accepted and 51 is not.
  if (textBytes > budget_ / 2) return;
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  // A reader of an older state parses that older version; the newer one kept stays (update
  // times only grow), or else the writers that follow would all parse the document again.
  if (it != entries_.end() && it->second.updateUs > updateUs) return;
  if (it != entries_.end()) {
    bytes_ -= it->second.bytes;
    releaseLater(std::move(it->second.fields));
    entries_.erase(it);
  }
  // Drops the least recently used entries until the new one fits. With a budget of 100, entries of
  // 40 (older) and 50, and 30 to add, 120 is too much; dropping the 40 leaves 80 and the loop
  // ends. The sizes are lengths of the stored text, not the memory of the parsed trees.
  while (bytes_ + textBytes > budget_ && !entries_.empty()) {
    auto oldest = entries_.begin();
    for (auto e = entries_.begin(); e != entries_.end(); ++e) {
      if (e->second.used < oldest->second.used) oldest = e;
    }
    bytes_ -= oldest->second.bytes;
    releaseLater(std::move(oldest->second.fields));
    entries_.erase(oldest);
  }
  entries_[path] = Entry{updateUs, std::move(fields), std::move(text), textBytes, ++clock_};
  bytes_ += textBytes;
}

// Reads the small columns first and the fields only when the cache has no match, so a hit saves
// both the read and the parse. A missing document is an empty optional, distinct from a failure.
Outcome<std::optional<SharedDoc>> Session::getShared(const std::string& parent,
                                                     const std::string& id) {
  SharedDoc d;
  std::size_t bytes = 0;
  {
    Statement st =
        c_.prepare("SELECT create_us, update_us, bytes FROM docs WHERE parent=?1 AND id=?2");
    st.bind(parent).bind(id);
    int rc = st.step();
    if (rc == SQLITE_DONE) return std::optional<SharedDoc>();
    if (rc != SQLITE_ROW) return c_.failure("read document");
    d.createUs = st.integer(0);
    d.updateUs = st.integer(1);
    bytes = static_cast<std::size_t>(st.integer(2));
  }
  d.parent = parent;
  d.id = id;
  std::string path = parent + "/" + id;
  // Smaller documents are not put in the cache by getShared or put, so a search for them would
  // only cost the lock.
  if (bytes >= kCacheFrom) std::tie(d.fields, d.text) = cache_.find(path, d.updateUs);
  if (!d.fields) {
    Statement f = c_.prepare("SELECT fields FROM docs WHERE parent=?1 AND id=?2");
    f.bind(parent).bind(id);
    // The row was seen a moment ago by the first statement, so its absence counts as a failure
    // here and not as a missing document.
    if (f.step() != SQLITE_ROW) return c_.failure("read document");
    d.fields = std::make_shared<nlohmann::json>(parseFields(f.textView(0)));
    if (bytes >= kCacheFrom) cache_.insert(path, d.updateUs, d.fields, nullptr, bytes);
  }
  return std::optional<SharedDoc>(std::move(d));
}

Outcome<std::optional<std::int64_t>> Session::updateTime(const std::string& parent,
                                                         const std::string& id) {
  Statement st = c_.prepare("SELECT update_us FROM docs WHERE parent=?1 AND id=?2");
  st.bind(parent).bind(id);
  const int rc = st.step();
  if (rc == SQLITE_DONE) return std::optional<std::int64_t>();
  if (rc != SQLITE_ROW) return c_.failure("read document");
  return std::optional<std::int64_t>(st.integer(0));
}

// Gives the caller fields it may change: moved out if nobody else holds them, copied otherwise.
// doc loses its fields and text either way. The cache entry goes as well, so the next reader
// parses again unless a put stores the document first. The text is handed over only along with
// moved fields, and is null in the other cases.
nlohmann::json Session::takeFields(SharedDoc& doc, std::shared_ptr<FieldsText>* text) {
  std::shared_ptr<const nlohmann::json> fields = std::move(doc.fields);
  std::shared_ptr<FieldsText> ownText = std::move(doc.text);
  if (text) text->reset();
  if (!fields) return nlohmann::json::object();
  cache_.forget(doc.parent + "/" + doc.id, fields.get());
  // After the cache let go, no new holder can appear: a count of one means it is ours alone.
  // The object was made mutable (see SharedDoc), so moving out of it is sound; its values stay
  // where they are, so the text's spans stay valid for the moved fields.
  if (fields.use_count() == 1) {
    if (text && ownText && ownText.use_count() == 1) *text = std::move(ownText);
    return std::move(*std::const_pointer_cast<nlohmann::json>(fields));
  }
  return *fields;
}

// Copies the fields out of the shared parse, so the caller can change them without touching what
// the cache holds. getShared avoids that copy.
Outcome<std::optional<StoredDoc>> Session::get(const std::string& parent, const std::string& id) {
  auto shared = getShared(parent, id);
  if (!shared) return shared.error();
  if (!*shared) return std::optional<StoredDoc>();
  SharedDoc& d = **shared;
  return std::optional<StoredDoc>(StoredDoc{d.parent, d.id, *d.fields, d.createUs, d.updateUs});
}

// afterId itself is excluded, so the last id of one page starts the next. Ids are ordered by their
// bytes, SQLite's default, which puts Z before a.
Outcome<std::vector<StoredDoc>> Session::list(const std::string& parent, const std::string& afterId,
                                              std::size_t limit) {
  Statement st = c_.prepare(
      "SELECT id, create_us, update_us, fields FROM docs WHERE parent=?1 AND id>?2 "
      "ORDER BY id LIMIT ?3");
  st.bind(parent).bind(afterId).bind(static_cast<std::int64_t>(limit));
  std::vector<StoredDoc> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) out.push_back(rowDoc(st, parent));
  if (rc != SQLITE_DONE) return c_.failure("list documents");
  return out;
}

Failure Session::scan(const std::string& parent, const std::function<bool(StoredDoc&)>& each) {
  // Pages of 500 keep memory flat however large the collection is.
  std::string after;
  while (true) {
    auto page = list(parent, after, 500);
    if (!page) return page.error();
    for (auto& d : *page) {
      // A false from the callback ends the scan early and counts as success.
      if (!each(d)) return std::nullopt;
    }
    // A short page must be the last. With exactly 500 documents a second query runs and finds
    // nothing.
    if (page->size() < 500) return std::nullopt;
    // Going on from an id and not from an offset means that documents removed by the callback do
    // not shift the ones still to come.
    after = page->back().id;
  }
}

Outcome<std::vector<std::string>> Session::lookup(const std::string& parent,
                                                  const std::string& field, IndexKind kind,
                                                  const std::string& key) {
  Statement st = c_.prepare(
      "SELECT id FROM doc_index WHERE parent=?1 AND field=?2 AND kind=?3 AND vkey=?4 ORDER BY id");
  st.bind(parent).bind(field).bind(static_cast<std::int64_t>(kind)).bind(key);
  std::vector<std::string> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) out.push_back(st.text(0));
  if (rc != SQLITE_DONE) return c_.failure("index lookup");
  return out;
}

// The index rows have to be deleted by hand, as no foreign key ties them to the document. A cached
// parse can stay: getShared finds no row, and a document created here later carries a newer update
// time.
Failure Session::remove(const std::string& parent, const std::string& id) {
  for (const char* sql : {"DELETE FROM docs WHERE parent=?1 AND id=?2",
                          "DELETE FROM doc_index WHERE parent=?1 AND id=?2"}) {
    Statement st = c_.prepare(sql);
    st.bind(parent).bind(id);
    if (auto f = st.run("delete document")) return f;
  }
  return std::nullopt;
}

// Makes its own copy of the fields, because the cache may keep them after doc is gone.
Failure Session::put(const StoredDoc& doc) {
  SharedDoc d{doc.parent,   doc.id,       std::make_shared<nlohmann::json>(doc.fields),
              doc.createUs, doc.updateUs, nullptr};
  return put(d, doc.fields.dump());
}

// text must be the serialised form of doc.fields: the row stores the text while the index and the
// cache use the fields, and nothing here compares the two.
Failure Session::put(const SharedDoc& doc, const std::string& text) {
  {
    // The old keys go first. If a field changes from a to b, a row left for a would make lookup
    // still answer this id for a.
    Statement del = c_.prepare("DELETE FROM doc_index WHERE parent=?1 AND id=?2");
    del.bind(doc.parent).bind(doc.id);
    if (auto f = del.run("write index")) return f;
  }
  {
    // On a conflict create_us is overwritten too, so a caller that updates a document has to pass
    // on the old creation time, as putStaff does.
    Statement st = c_.prepare(
        "INSERT INTO docs(parent, id, create_us, update_us, bytes, fields) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(parent, id) DO UPDATE SET "
        "create_us=excluded.create_us, update_us=excluded.update_us, bytes=excluded.bytes, "
        "fields=excluded.fields");
    st.bind(doc.parent)
        .bind(doc.id)
        .bind(doc.createUs)
        .bind(doc.updateUs)
        .bind(static_cast<std::int64_t>(text.size()))
        .bindUncopied(text);
    if (auto f = st.run("write document")) return f;
  }
  // An entry of a transaction that is rolled back never matches a stored update time.
  if (text.size() >= kCacheFrom) {
    // Tests the address, not the content: the FieldsText is kept only if text is the very string
    // inside it. An equal copy leaves the entry without one.
    std::shared_ptr<FieldsText> kept =
        doc.text && &doc.text->text == &text ? doc.text : std::shared_ptr<FieldsText>();
    cache_.insert(doc.parent + "/" + doc.id, doc.updateUs, doc.fields, std::move(kept),
                  text.size());
  }

  Statement ix = c_.prepare(
      "INSERT OR IGNORE INTO doc_index(parent, field, kind, vkey, id) VALUES(?1, ?2, ?3, ?4, ?5)");
  auto add = [&](const std::string& field, IndexKind kind, const std::string& key) -> Failure {
    // One prepared statement serves all keys, and needs a reset before it can be bound and run
    // again.
    ix.reset();
    ix.bind(doc.parent).bind(field).bind(static_cast<std::int64_t>(kind)).bind(key).bind(doc.id);
    return ix.run("write index");
  };
  // A field that indexable accepts gets one Value row; failing that, an array gets an Element row
  // for each item that indexable accepts. An array of a, b, a with such items adds two rows, as OR
  // IGNORE drops the repeat.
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
  s->cache_ = std::make_unique<DocCache>(cfg.cacheBytes);
  DatabaseConfig dc;
  dc.path = cfg.path;
  // WAL lets readers go on while a write is under way. A negative cache_size counts in KiB, so
  // this is about 2 MB of pages for a connection.
  dc.setup = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=OFF; PRAGMA cache_size=-2000;";
  dc.schema = kSchema;
  dc.connections = cfg.connections;
  // A write is answered once the log holding it is on the disk; the next transaction does
  // not wait for that flush.
  dc.flushAfterCommit = true;
  auto db = Database::open(dc);
  if (!db) return db.error();
  s->db_ = std::move(*db);
  return s;
}

Store::~Store() = default;

// A clock in the configuration replaces the system clock. Either may stand still or step back,
// which write makes up for.
std::int64_t Store::nowMicros() const {
  if (cfg_.nowMicros) return cfg_.nowMicros();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Failure Store::read(const std::function<Failure(Session&)>& fn) {
  return db_->read([&](Connection& c) {
    // The Session is local to this call, so the callback must not keep a reference to it.
    Session s(c, *cache_);
    return fn(s);
  });
}

Failure Store::write(const std::function<Failure(Session&, std::int64_t)>& fn) {
  return db_->write([&](Connection& c) {
    // Inside the write transaction writers are serialised, so this stays strictly increasing.
    const std::int64_t commitUs = std::max(nowMicros(), lastCommitUs_ + 1);
    // Set before the callback runs, so a transaction that fails uses up its time too. What it left
    // in the cache under 1001 cannot match a later write, which gets at least 1002.
    lastCommitUs_ = commitUs;
    Session s(c, *cache_);
    return fn(s, commitUs);
  });
}

}  // namespace tavaro::cloud
