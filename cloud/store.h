// The SQLite document store: documents by (collection path, id) with their canonical fields and
// times, and an index of every top-level scalar field and array element so that equality and
// array-contains queries need no scan. WAL journal, and a write is answered only after the log
// holding it was flushed to the disk: an answered write survives a crash of the process or the
// machine.
#ifndef TAVARO_CLOUD_STORE_H_
#define TAVARO_CLOUD_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "database.h"
#include "fields_text.h"
#include "outcome.h"

namespace tavaro::cloud {

/// One stored document.
struct StoredDoc {
  std::string parent;  // collection path
  std::string id;
  nlohmann::json fields;      // canonical `fields`
  std::int64_t createUs = 0;  // microseconds since the epoch
  std::int64_t updateUs = 0;
};

/// A stored document whose parsed fields may be shared with the store's cache (read-only). The
/// fields are always created as a mutable object, so that `Session::takeFields` may move them out
/// of a sole owner.
struct SharedDoc {
  std::string parent;
  std::string id;
  std::shared_ptr<const nlohmann::json> fields;
  std::int64_t createUs = 0;
  std::int64_t updateUs = 0;
  /// The written text of exactly these `fields` (see FieldsText), when known; may be null.
  std::shared_ptr<FieldsText> text;
};

/// Drops a reference to parsed fields; when it is the last one, the fields are destroyed on a
/// background thread, so that answers need not wait for freeing a large document.
void releaseLater(std::shared_ptr<const nlohmann::json> fields);

/// Recently read large documents, parsed, keyed by path and update time; bounded in size (the
/// stored text of the documents kept), a document up to half the bound.
class DocCache {
 public:
  explicit DocCache(std::size_t budgetBytes) : budget_(budgetBytes) {}
  /// The parsed fields of `path` at `updateUs` (nullptr when not kept) and their text (null when
  /// not known).
  std::pair<std::shared_ptr<const nlohmann::json>, std::shared_ptr<FieldsText>> find(
      const std::string& path, std::int64_t updateUs);
  /// Drops the entry of `path` when it holds exactly `fields`.
  void forget(const std::string& path, const nlohmann::json* fields);
  /// Remembers the fields of `path` at `updateUs` with their text (may be null); `textBytes` is
  /// the stored text's size. A newer version of `path` already kept stays.
  void insert(const std::string& path, std::int64_t updateUs,
              std::shared_ptr<const nlohmann::json> fields, std::shared_ptr<FieldsText> text,
              std::size_t textBytes);

 private:
  struct Entry {
    std::int64_t updateUs;
    std::shared_ptr<const nlohmann::json> fields;
    std::shared_ptr<FieldsText> text;
    std::size_t bytes;
    std::uint64_t used;
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
};

/// Index entry kinds: a top-level field's own value, or one element of a top-level array.
enum class IndexKind { Value = 0, Element = 1 };

/// The view of the database inside one transaction. Not shared between threads.
class Session {
 public:
  Session(Connection& c, DocCache& cache) : c_(c), cache_(cache) {}
  /// The document, or nullopt when absent; an error only when the database fails.
  Outcome<std::optional<StoredDoc>> get(const std::string& parent, const std::string& id);
  /// The update time of the document, or nullopt when absent.
  Outcome<std::optional<std::int64_t>> updateTime(const std::string& parent, const std::string& id);
  /// The same without copying the fields of a cached document.
  Outcome<std::optional<SharedDoc>> getShared(const std::string& parent, const std::string& id);
  /// Up to `limit` documents of `parent` with id greater than `afterId`, ordered by id.
  Outcome<std::vector<StoredDoc>> list(const std::string& parent, const std::string& afterId,
                                       std::size_t limit);
  /// Calls `each` for every document of `parent` in id order until it answers false.
  Failure scan(const std::string& parent, const std::function<bool(StoredDoc&)>& each);
  /// The ids of `parent` whose top-level `field` holds (kind Value) or contains (Element) a
  /// value with the index key `key`, in id order.
  Outcome<std::vector<std::string>> lookup(const std::string& parent, const std::string& field,
                                           IndexKind kind, const std::string& key);
  /// The fields of `doc` for the caller to change, leaving `doc.fields` and `doc.text` empty:
  /// moved out when no one else holds them (the cache forgets them first), else copied. When
  /// `text` is given, it gets the fields' text for changing it with them: only when they were
  /// moved out and their text was known and not shared, else null.
  nlohmann::json takeFields(SharedDoc& doc, std::shared_ptr<FieldsText>* text = nullptr);
  /// Writes the document with its index entries (insert or replace).
  Failure put(const StoredDoc& doc);
  /// The same for fields already written out as `text` (their dump(); `doc.text`'s text when
  /// that is set, which the cache then keeps with the fields).
  Failure put(const SharedDoc& doc, const std::string& text);
  /// Removes the document, its index entries and nothing else (sub-collections stay).
  Failure remove(const std::string& parent, const std::string& id);

 private:
  Connection& c_;
  DocCache& cache_;
};

struct StoreConfig {
  std::string path;                         // the SQLite file
  std::function<std::int64_t()> nowMicros;  // empty: the system clock
  std::size_t connections = 8;              // pool size
  // Stored text of the documents kept parsed; one document may take up to half of it, so that
  // the largest a client writes (a full month of a large team, ~0.5 MB) stays parsed too.
  std::size_t cacheBytes = 4 * 1024 * 1024;
};

class Store {
 public:
  /// Opens or creates the store (tables, WAL); an error naming the file on failure.
  static Outcome<std::unique_ptr<Store>> open(const StoreConfig& cfg);
  ~Store();

  /// Runs `fn` in a read transaction (one consistent snapshot).
  Failure read(const std::function<Failure(Session&)>& fn);
  /// Runs `fn` in a write transaction taken with BEGIN IMMEDIATE, so concurrent writers are
  /// serialised and every read-modify-write inside `fn` sees the latest committed state.
  /// `fn` gets the commit time (strictly increasing across writes). Commits when `fn` answers
  /// no error, rolls back otherwise.
  Failure write(const std::function<Failure(Session&, std::int64_t commitUs)>& fn);

  /// The current time in microseconds (the configured clock).
  std::int64_t nowMicros() const;

 private:
  Store() = default;

  StoreConfig cfg_;
  std::unique_ptr<Database> db_;
  std::int64_t lastCommitUs_ = 0;  // changed only inside a write, where writers are serialised
  std::unique_ptr<DocCache> cache_;
};

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_STORE_H_
