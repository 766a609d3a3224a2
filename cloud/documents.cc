#include "documents.h"

#include <sodium.h>

#include <chrono>
#include <cstring>
#include <map>

#include "mutation.h"
#include "names.h"
#include "query.h"
#include "random_id.h"
#include "staff.h"
#include "values.h"

namespace tavaro::cloud {
namespace {

using json = nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kDefaultPageSize = 300;
constexpr std::size_t kMaxPageSize = 1000;

/// Reads documents for the rules from the transaction's state before the request's writes.
class SessionReader : public DocReader {
 public:
  explicit SessionReader(Session& s) : s_(s) {}
  std::optional<json> get(const std::string& path) override {
    auto key = documentKey(path);
    if (!key) return std::nullopt;
    auto d = s_.get(key->parent, key->id);
    if (!d || !*d) return std::nullopt;
    return (*d)->fields;
  }

 private:
  Session& s_;
};

}  // namespace

/// A write's condition on the document's state before it.
struct Precondition {
  std::optional<bool> exists;
  std::optional<std::int64_t> updateUs;
  bool any() const { return exists || updateUs; }
};

/// One write of a request: an update (with optional mask) or a delete, with a precondition.
struct WriteOp {
  bool isDelete = false;
  DocKey key;
  json fields;
  std::optional<std::vector<FieldPath>> mask;
  Precondition pre;
};

/// What a batch of writes did: the state of each written document after the batch (nullopt
/// when deleted), and per write whether it was a delete.
struct WriteOutcome {
  std::map<std::string, std::optional<SharedDoc>> finals;
  std::vector<bool> deleted;
};

namespace {

Outcome<Precondition> preconditionFromParams(const Params& params) {
  Precondition p;
  auto ex = paramValues(params, "currentDocument.exists");
  auto ut = paramValues(params, "currentDocument.updateTime");
  if (ex.size() > 1 || ut.size() > 1 || (!ex.empty() && !ut.empty())) {
    return invalidArgument("A precondition names either exists or updateTime, once.");
  }
  if (!ex.empty()) {
    if (ex[0] != "true" && ex[0] != "false") {
      return invalidArgument("currentDocument.exists must be true or false.");
    }
    p.exists = ex[0] == "true";
  }
  if (!ut.empty()) {
    auto t = parseTimestamp(ut[0]);
    if (!t) return t.error();
    p.updateUs = *t;
  }
  return p;
}

Outcome<Precondition> preconditionFromJson(const json& j) {
  Precondition p;
  if (!j.is_object() || j.size() != 1) {
    return invalidArgument("currentDocument must hold exactly one of exists, updateTime.");
  }
  if (j.contains("exists")) {
    if (!j["exists"].is_boolean())
      return invalidArgument("currentDocument.exists must be a boolean.");
    p.exists = j["exists"].get<bool>();
  } else if (j.contains("updateTime") && j["updateTime"].is_string()) {
    auto t = parseTimestamp(j["updateTime"].get<std::string>());
    if (!t) return t.error();
    p.updateUs = *t;
  } else {
    return invalidArgument("currentDocument must hold exactly one of exists, updateTime.");
  }
  return p;
}

/// The canonical fields of a document body {"fields": ...}; other members are refused.
Outcome<json> bodyFields(const json& body) {
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& k = it.key();
    if (k != "fields" && k != "name" && k != "createTime" && k != "updateTime") {
      return invalidArgument("Invalid JSON payload received. Unknown name \"" + k +
                             "\" in a document.");
    }
  }
  return normaliseFields(body.contains("fields") ? body["fields"] : json());
}

Failure checkSize(const std::string& name, const json& fields) {
  std::size_t size = documentSize(name, fields);
  if (size > kMaxDocumentBytes) {
    return invalidArgument("Document \"" + name + "\" cannot be written because its size (" +
                           std::to_string(size) +
                           " bytes) exceeds the maximum allowed size of 1048576 bytes.");
  }
  return std::nullopt;
}

std::string encodeToken(const std::string& id) {
  std::string out(sodium_base64_ENCODED_LEN(id.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(id.data()),
                    id.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> decodeToken(const std::string& token) {
  std::string bin(token.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), token.data(),
                        token.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != token.data() + token.size()) {
    return std::nullopt;
  }
  bin.resize(len);
  return bin;
}

Outcome<std::optional<std::vector<FieldPath>>> maskParam(const Params& params, const char* name) {
  auto paths = paramValues(params, name);
  if (paths.empty()) return std::optional<std::vector<FieldPath>>();
  auto mask = parseMask(paths);
  if (!mask) return mask.error();
  return std::optional<std::vector<FieldPath>>(std::move(*mask));
}

Failure checkKnownMembers(const json& obj, std::initializer_list<const char*> names,
                          const std::string& what) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* n : names) known = known || it.key() == n;
    if (!known) {
      return invalidArgument("Invalid JSON payload received. Unknown name \"" + it.key() +
                             "\" in " + what + ".");
    }
  }
  return std::nullopt;
}

}  // namespace

DocumentService::DocumentService(Store& store, DocumentServiceConfig cfg)
    : store_(store), cfg_(std::move(cfg)) {}

std::string DocumentService::nameOf(const StoredDoc& d) const {
  return resourceName(cfg_.projectId, d.parent + "/" + d.id);
}

std::string DocumentService::documentText(const std::string& parent, const std::string& id,
                                          const json& fields, std::int64_t createUs,
                                          std::int64_t updateUs) const {
  // Members in the order the service writes them; the fields are dumped without a copy.
  std::string out = "{\"createTime\":\"" + formatTimestamp(createUs) + "\",\"fields\":";
  out += fields.dump(-1, ' ', false, json::error_handler_t::replace);
  out += ",\"name\":" + json(resourceName(cfg_.projectId, parent + "/" + id)).dump();
  out += ",\"updateTime\":\"" + formatTimestamp(updateUs) + "\"}";
  return out;
}

RuleDecision DocumentService::decide(const RuleRequest& req, DocReader& reader) {
  RuleDecision d = cfg_.authorizer ? cfg_.authorizer(req, reader) : authorize(req, reader);
  if (!d.allowed && cfg_.log) {
    static const char* kNames[] = {"get", "list", "create", "update", "delete"};
    cfg_.log("Abgelehnt: " + std::string(kNames[static_cast<int>(req.access)]) + " " + req.path +
             " für " + (req.who.signedIn ? req.who.uid : std::string("(ohne Anmeldung)")) + " – " +
             d.reason);
  }
  return d;
}

HttpResponse DocumentService::handle(const HttpRequest& req, std::string_view rest) {
  try {
    return dispatch(req, rest);
  } catch (const nlohmann::json::exception& e) {
    // A member of an unexpected type that a check above missed: still the caller's fault.
    return errorResponse(
        invalidArgument(std::string("Invalid JSON payload received: ") + e.what()));
  }
}

HttpResponse DocumentService::dispatch(const HttpRequest& req, std::string_view rest) {
  // projects/{p}/databases/{d}/documents[/{path}][:{action}]
  std::vector<std::string> segs;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rest.find('/', start);
    auto raw = rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
    auto dec = percentDecode(raw, false);
    if (!dec) return errorResponse(invalidArgument("The path has a broken %-escape."));
    segs.push_back(std::move(*dec));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (segs.size() < 5 || segs[0] != "projects" || segs[2] != "databases" ||
      segs[4].rfind("documents", 0) != 0) {
    return errorResponse(notFound("No such resource: /v1/" + std::string(rest)));
  }
  if (segs[1] != cfg_.projectId) {
    return errorResponse(notFound("The project " + segs[1] + " does not exist on this service."));
  }
  if (segs[3] != kDatabaseId) {
    return errorResponse(notFound("The database " + segs[3] + " does not exist."));
  }
  std::string action;
  std::string& last = segs.back();
  static const char* kActions[] = {"runQuery",      "commit",
                                   "batchGet",      "beginTransaction",
                                   "rollback",      "listCollectionIds",
                                   "batchWrite",    "runAggregationQuery",
                                   "listen",        "write",
                                   "partitionQuery"};
  std::size_t colon = last.rfind(':');
  if (colon != std::string::npos) {
    std::string candidate = last.substr(colon + 1);
    for (const char* a : kActions) {
      if (candidate == a) action = candidate;
    }
    if (!action.empty()) last.resize(colon);
  }
  if (segs[4] != "documents") {
    return errorResponse(notFound("No such resource: /v1/" + std::string(rest)));
  }
  std::string path;
  for (std::size_t i = 5; i < segs.size(); ++i) {
    if (i > 5) path += "/";
    path += segs[i];
  }
  // Each id is checked as decoded, so an encoded "/" can never split one into two.
  for (std::size_t i = 5; i < segs.size(); ++i) {
    if (auto err = checkId(segs[i])) return errorResponse(*err);
  }

  // The caller.
  Principal who;
  if (!req.authorization.empty()) {
    std::string_view a = req.authorization;
    std::string scheme(a.substr(0, 7));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::optional<Principal> p;
    if (scheme == "bearer " && cfg_.verifyToken) p = cfg_.verifyToken(a.substr(7));
    if (!p) {
      return errorResponse({401, "UNAUTHENTICATED",
                            "Request had invalid authentication credentials. Expected OAuth 2 "
                            "access token, login cookie or other valid authentication "
                            "credential."});
    }
    who = *p;
    who.signedIn = true;
  }

  auto params = parseQueryString(req.query);
  if (!params) return errorResponse(params.error());

  auto needBody = [&]() -> Outcome<json> { return parseJsonBody(req.body); };
  std::size_t depth = segs.size() - 5;  // ids in the path
  Outcome<std::string> result = std::string("{}");

  if (!action.empty()) {
    if (req.method != "POST") {
      return errorResponse({405, "INVALID_ARGUMENT", "Use POST for :" + action + "."});
    }
    auto body = needBody();
    if (!body) return errorResponse(body.error());
    if (action == "runQuery") {
      if (depth % 2 != 0) {
        return errorResponse(invalidArgument("runQuery's parent must be a document or the root."));
      }
      result = runQuery(who, path, *body);
    } else if (depth != 0) {
      return errorResponse(invalidArgument(":" + action + " belongs to the documents root."));
    } else if (action == "commit") {
      result = commit(who, *body);
    } else if (action == "batchGet") {
      result = batchGet(who, *body);
    } else {
      return errorResponse(
          {501, "UNIMPLEMENTED", "The method :" + action + " is not offered by this service."});
    }
  } else if (depth == 0) {
    return errorResponse(notFound("Name the document or collection below the documents root."));
  } else if (req.method == "GET") {
    result = depth % 2 == 0 ? getDocument(who, path, *params) : listDocuments(who, path, *params);
  } else if (req.method == "POST" && depth % 2 == 1) {
    auto body = needBody();
    if (!body) return errorResponse(body.error());
    result = createDocument(who, path, *params, *body);
  } else if (req.method == "PATCH" && depth % 2 == 0) {
    auto body = needBody();
    if (!body) return errorResponse(body.error());
    result = patchDocument(who, path, *params, *body);
  } else if (req.method == "DELETE" && depth % 2 == 0) {
    result = deleteDocument(who, path, *params);
  } else {
    return errorResponse(
        {405, "INVALID_ARGUMENT", "Method " + req.method + " is not allowed on \"" + path + "\"."});
  }
  if (!result) return errorResponse(result.error());
  HttpResponse ok;
  ok.body = std::move(*result);
  return ok;
}

Outcome<std::string> DocumentService::getDocument(const Principal& who, const std::string& path,
                                                  const Params& params) {
  auto key = documentKey(path);
  if (!key) return key.error();
  auto select = maskParam(params, "mask.fieldPaths");
  if (!select) return select.error();
  std::string out;
  Failure err = store_.read([&](Session& s) -> Failure {
    auto d = s.getShared(key->parent, key->id);
    if (!d) return d.error();
    SessionReader reader(s);
    RuleRequest rr;
    rr.who = who;
    rr.access = Access::Get;
    rr.path = path;
    rr.before = *d ? (*d)->fields.get() : nullptr;
    if (!decide(rr, reader).allowed) return permissionDenied();
    if (!*d) {
      return notFound("Document \"" + resourceName(cfg_.projectId, path) + "\" not found.");
    }
    const SharedDoc& doc = **d;
    out = *select ? documentText(doc.parent, doc.id, projectFields(*doc.fields, **select),
                                 doc.createUs, doc.updateUs)
                  : documentText(doc.parent, doc.id, *doc.fields, doc.createUs, doc.updateUs);
    return std::nullopt;
  });
  if (err) return *err;
  return out;
}

Outcome<std::string> DocumentService::listDocuments(const Principal& who, const std::string& coll,
                                                    const Params& params) {
  std::size_t pageSize = kDefaultPageSize;
  auto ps = paramValues(params, "pageSize");
  if (!ps.empty()) {
    char* end = nullptr;
    long long n = std::strtoll(ps[0].c_str(), &end, 10);
    if (ps[0].empty() || *end != '\0' || n < 0) {
      return invalidArgument("pageSize must be a non-negative integer.");
    }
    if (n > 0) pageSize = std::min<std::size_t>(static_cast<std::size_t>(n), kMaxPageSize);
  }
  std::string after;
  auto pt = paramValues(params, "pageToken");
  if (!pt.empty() && !pt[0].empty()) {
    auto id = decodeToken(pt[0]);
    if (!id) return invalidArgument("Invalid page token.");
    after = *id;
  }
  auto order = paramValues(params, "orderBy");
  if (!order.empty() && order[0] != "__name__" && order[0] != "__name__ asc") {
    return invalidArgument("Listings are ordered by document id only (orderBy=__name__).");
  }
  auto select = maskParam(params, "mask.fieldPaths");
  if (!select) return select.error();
  std::string out;
  Failure err = store_.read([&](Session& s) -> Failure {
    SessionReader reader(s);
    RuleRequest rr;
    rr.who = who;
    rr.access = Access::List;
    rr.path = coll;
    if (!decide(rr, reader).allowed) return permissionDenied();
    auto page = s.list(coll, after, pageSize + 1);
    if (!page) return page.error();
    bool more = page->size() > pageSize;
    if (more) page->pop_back();
    out = "{";
    if (!page->empty()) {
      out += "\"documents\":[";
      for (std::size_t i = 0; i < page->size(); ++i) {
        StoredDoc& d = (*page)[i];
        if (*select) d.fields = projectFields(d.fields, **select);
        if (i) out += ",";
        out += documentText(d);
      }
      out += "]";
    }
    if (more) {
      out += std::string(page->empty() ? "" : ",") + "\"nextPageToken\":\"" +
             encodeToken(page->back().id) + "\"";
    }
    out += "}";
    return std::nullopt;
  });
  if (err) return *err;
  return out;
}

namespace {

/// Remembers the documents the rules read during one request; they all see the state before
/// the request, so a document read once stays valid. Notes the update time each one had (none
/// for an absent one), so that a decision taken on them can be checked to still hold later.
class CachingReader : public DocReader {
 public:
  explicit CachingReader(Session& s) : s_(s) {}
  std::optional<json> get(const std::string& path) override {
    auto it = cache_.find(path);
    if (it != cache_.end()) return it->second;
    std::optional<json> found;
    if (auto key = documentKey(path)) {
      auto d = s_.get(key->parent, key->id);
      if (d && *d) {
        found = std::move((*d)->fields);
        reads_.push_back({std::move(*key), (*d)->updateUs});
      } else if (d) {
        reads_.push_back({std::move(*key), std::nullopt});
      } else {
        failed_ = true;  // the database failed: the decision must not be kept
      }
    }
    return cache_.emplace(path, std::move(found)).first->second;
  }
  /// Each document read, with its update time then (nullopt: absent).
  std::vector<std::pair<DocKey, std::optional<std::int64_t>>>& reads() { return reads_; }
  bool failed() const { return failed_; }

 private:
  Session& s_;
  std::map<std::string, std::optional<json>> cache_;
  std::vector<std::pair<DocKey, std::optional<std::int64_t>>> reads_;
  bool failed_ = false;
};

/// Stands for the commit time while a batch is prepared before it is known (see applyWrites).
constexpr std::int64_t kCommitTimeLater = -1;

/// Applies one update write to `cur` (absent: created at `now`). The fields of a write without
/// a mask are moved into the document, unless `keep` asks for a copy.
void applyUpdateOp(std::optional<StoredDoc>& cur, WriteOp& op, std::int64_t now, bool keep) {
  if (!cur) cur = StoredDoc{op.key.parent, op.key.id, json::object(), now, now};
  if (op.mask) {
    applyUpdateInPlace(cur->fields, op.fields, *op.mask);
  } else if (keep) {
    cur->fields = op.fields;
  } else {
    cur->fields = std::move(op.fields);
  }
  cur->updateUs = now;
}

}  // namespace

/// One document touched by a batch.
struct Touched {
  DocKey key;
  std::optional<SharedDoc> initial;  // before the batch
  std::optional<StoredDoc> current;  // after the writes (so far, for a mixed document)
  bool built = false;                // `current` holds the state after all writes
  std::shared_ptr<FieldsText> text;  // the text of `current` once built, when kept up to date
  std::vector<std::size_t> ops;      // indices of its writes, in order
  int updates = 0;
  int deletes = 0;
  bool exists = false;       // during the walk over the writes: present before the next one
  std::int64_t stateUs = 0;  // ... and its update time
};

/// A batch of writes decided against one state of the store, with every document written out,
/// ready to be stored; and what the decision read, to check that it still holds.
struct PreparedWrites {
  std::map<std::string, Touched> docs;
  std::vector<std::string> order;  // the documents in order of their first write
  std::vector<bool> deleted;       // per write
  std::vector<std::pair<DocKey, std::optional<std::int64_t>>> reads;  // besides `docs`
};

namespace {

/// Builds the document `t` after all its writes. `take` allows changing the stored version in
/// place (else it is copied); `keep` leaves the writes' fields as they are.
void buildTouched(Session& s, Touched& t, std::vector<WriteOp>& ops, std::int64_t now, bool take,
                  bool keep) {
  // An update without a mask replaces everything before it.
  std::size_t from = 0;
  for (std::size_t k = 0; k < t.ops.size(); ++k) {
    if (!ops[t.ops[k]].mask) from = k;
  }
  bool needsStored = from == 0 && ops[t.ops[0]].mask;
  std::optional<StoredDoc> cur;
  std::shared_ptr<FieldsText> text;  // the stored version's, changed with it in place
  TextChange change;
  if (const auto& i = t.initial) {
    json fields = !needsStored ? json::object()
                  : take       ? s.takeFields(*t.initial, &text)
                               : json(*i->fields);
    if (text) {
      for (std::size_t k = from; k < t.ops.size(); ++k) {
        const WriteOp& op = ops[t.ops[k]];
        for (const FieldPath& fp : *op.mask) {
          change.note(fields, *text, fp, valueAt(op.fields, fp) != nullptr);
        }
      }
    }
    cur = StoredDoc{i->parent, i->id, std::move(fields), i->createUs, i->updateUs};
  }
  for (std::size_t k = from; k < t.ops.size(); ++k) applyUpdateOp(cur, ops[t.ops[k]], now, keep);
  if (text && change.rewrite(*text)) t.text = std::move(text);
  t.current = std::move(cur);
  t.built = true;
}

/// Writes out the text of the built document at `path` (unless it was kept up to date) and
/// checks its size.
Failure finishTouched(Touched& t, const std::string& path, const std::string& projectId) {
  if (!t.current) return std::nullopt;
  if (!t.text) t.text = std::make_shared<FieldsText>(writeFieldsText(t.current->fields));
  // The service's measure of a document is never more than its written text plus the share of
  // its name (name + 33 bytes), so only documents near the limit are measured.
  const std::string& text = t.text->text;
  std::string name = resourceName(projectId, path);
  if (text.size() + name.size() + 1 + 32 > kMaxDocumentBytes) {
    if (auto e = checkSize(name, t.current->fields)) return e;
  }
  return std::nullopt;
}

}  // namespace

// Decides the writes against the state `s` sees and prepares the resulting documents, in
// memory only. The rules decide each document once, from its state before the batch to its
// state after it (so several masked updates of one month document cost one decision); a
// document that is both updated and deleted in one batch is decided write by write. The
// resulting document is built only after the rules decided, by changing the stored one in place
// when no one else holds it, unless a rule reads it (then it is built from a copy).
// Preconditions are checked after the rules, so a refused caller learns nothing about
// existence. With `now` = kCommitTimeLater the times of the written documents are filled in by
// storeWrites, and `ops` stay as they are for deciding again.
Failure DocumentService::prepareWrites(Session& s, const Principal& who, std::vector<WriteOp>& ops,
                                       std::int64_t now, PreparedWrites& p) {
  const std::string& projectId = cfg_.projectId;
  const bool keepOps = now == kCommitTimeLater;
  std::map<std::string, Touched>& docs = p.docs;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const WriteOp& op = ops[i];
    std::string path = op.key.path();
    auto [it, fresh] = docs.try_emplace(path);
    Touched& t = it->second;
    if (fresh) {
      p.order.push_back(path);
      t.key = op.key;
      auto d = s.getShared(op.key.parent, op.key.id);
      if (!d) return d.error();
      t.initial = std::move(*d);
      if (t.initial) {
        t.exists = true;
        t.stateUs = t.initial->updateUs;
      }
    }
    t.ops.push_back(i);
    (op.isDelete ? t.deletes : t.updates)++;
  }
  for (auto& [path, t] : docs) {
    if (t.updates > 0 && t.deletes > 0 && t.initial) {
      const SharedDoc& i = *t.initial;
      t.current = StoredDoc{i.parent, i.id, *i.fields, i.createUs, i.updateUs};
    }
  }
  CachingReader reader(s);
  bool refused = false;
  std::vector<std::optional<std::int64_t>> seenUpdate;  // per write: update time before it
  seenUpdate.reserve(ops.size());
  for (auto& op : ops) {
    std::string path = op.key.path();
    Touched& t = docs[path];
    seenUpdate.push_back(t.exists ? std::optional<std::int64_t>(t.stateUs) : std::nullopt);
    t.exists = !op.isDelete;
    t.stateUs = now;
    p.deleted.push_back(op.isDelete);
    if (t.updates == 0 || t.deletes == 0) continue;
    // Rare: a document both updated and deleted, decided write by write.
    std::optional<StoredDoc> before = t.current;
    if (op.isDelete) {
      t.current.reset();
    } else {
      applyUpdateOp(t.current, op, now, keepOps);
    }
    RuleRequest rr;
    rr.who = who;
    rr.path = path;
    rr.before = before ? &before->fields : nullptr;
    if (op.isDelete) {
      rr.access = Access::Delete;
    } else {
      rr.access = before ? Access::Update : Access::Create;
      rr.after = &t.current->fields;
    }
    if (!decide(rr, reader).allowed) refused = true;
  }
  for (const std::string& path : p.order) {
    Touched& t = docs[path];
    if (t.updates > 0 && t.deletes > 0) {
      t.built = true;
      continue;  // decided write by write
    }
    RuleRequest rr;
    rr.who = who;
    rr.path = path;
    rr.before = t.initial ? t.initial->fields.get() : nullptr;
    if (t.deletes > 0) {
      rr.access = Access::Delete;
      t.built = true;  // gone
    } else {
      rr.access = t.initial ? Access::Update : Access::Create;
      rr.loadAfter = [&]() -> const json* {
        if (!t.built) buildTouched(s, t, ops, now, /*take=*/false, keepOps);
        return &t.current->fields;
      };
    }
    if (!decide(rr, reader).allowed) refused = true;
  }
  if (reader.failed()) return internalError("read document: the database failed");
  p.reads = std::move(reader.reads());
  Failure failedPre;  // the first failed precondition
  for (std::size_t i = 0; i < ops.size() && !failedPre; ++i) {
    const Precondition& pre = ops[i].pre;
    if (!pre.any()) continue;
    std::string name = resourceName(projectId, ops[i].key.path());
    if (pre.exists && *pre.exists && !seenUpdate[i]) {
      failedPre = notFound("No document to update: " + name);
    } else if (pre.exists && !*pre.exists && seenUpdate[i]) {
      failedPre = alreadyExists("Document already exists: " + name);
    } else if (pre.updateUs && seenUpdate[i] != pre.updateUs) {
      failedPre =
          failedPrecondition("The document " + name + " was changed since the given updateTime.");
    }
  }
  // Decided before the write transaction, a write that goes ahead leaves building its
  // documents to the transaction (storeWrites), which changes the stored version in place; a
  // version taken out of the store's cache here would be missing there. Its reference to the
  // stored version is dropped, so that the cache holds it alone.
  const bool buildLater = keepOps && !refused && !failedPre;
  for (const std::string& path : p.order) {
    Touched& t = docs[path];
    if (!t.built) {
      if (buildLater) {
        if (t.initial) {
          t.initial->fields.reset();
          t.initial->text.reset();
        }
        continue;
      }
      buildTouched(s, t, ops, now, /*take=*/!keepOps, keepOps);
    }
    // A document too large is refused before the rules' answer and the preconditions.
    if (auto e = finishTouched(t, path, projectId)) return e;
  }
  if (refused) return permissionDenied();
  return failedPre;
}

namespace {

/// True when every document `p` was decided on is as it was then: the same update time, or
/// still absent (update times only grow, so a document changed since has another).
Outcome<bool> stillHolds(Session& s, const PreparedWrites& p) {
  auto same = [&](const DocKey& key, std::optional<std::int64_t> seen) -> Outcome<bool> {
    auto now = s.updateTime(key.parent, key.id);
    if (!now) return now.error();
    return *now == seen;
  };
  for (const auto& [path, t] : p.docs) {
    auto held =
        same(t.key, t.initial ? std::optional<std::int64_t>(t.initial->updateUs) : std::nullopt);
    if (!held || !*held) return held;
  }
  for (const auto& [key, seen] : p.reads) {
    auto held = same(key, seen);
    if (!held || !*held) return held;
  }
  return true;
}

/// True when a write's updateTime precondition may depend on the commit time: it follows an
/// earlier write to the same document in the batch, which dates that document to the commit.
bool needsCommitTime(const std::vector<WriteOp>& ops) {
  for (std::size_t i = 1; i < ops.size(); ++i) {
    if (!ops[i].pre.updateUs) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (ops[j].key.parent == ops[i].key.parent && ops[j].key.id == ops[i].key.id) return true;
    }
  }
  return false;
}

/// Stores the prepared documents with the commit time `now` (building those left to be built
/// from the stored version, which the caller found unchanged), and checks that the staff
/// collection does not become empty.
Failure storeWrites(Session& s, PreparedWrites& p, std::vector<WriteOp>& ops,
                    const std::string& projectId, std::int64_t now, WriteOutcome& out) {
  for (const std::string& path : p.order) {
    Touched& t = p.docs[path];
    if (t.built) continue;
    if (t.initial) {
      auto d = s.getShared(t.key.parent, t.key.id);
      if (!d) return d.error();
      if (!*d || (*d)->updateUs != t.initial->updateUs) {
        return internalError("write document: " + path + " changed inside its transaction");
      }
      t.initial = std::move(*d);
    }
    buildTouched(s, t, ops, now, /*take=*/true, /*keep=*/false);
    if (auto e = finishTouched(t, path, projectId)) return e;
  }
  std::optional<std::string> removedStaff;  // the uid of a staff document removed
  for (const std::string& path : p.order) {
    Touched& t = p.docs[path];
    std::optional<SharedDoc> final;
    if (t.current) {
      StoredDoc& c = *t.current;
      if (c.createUs == kCommitTimeLater) c.createUs = now;  // created by the batch
      c.updateUs = now;
      // Moving the fields keeps their values in place, so the text's spans stay valid.
      final = SharedDoc{c.parent,   c.id,       std::make_shared<json>(std::move(c.fields)),
                        c.createUs, c.updateUs, std::move(t.text)};
      if (auto e = s.put(*final, final->text->text)) return e;
    } else if (t.initial) {
      if (auto e = s.remove(t.initial->parent, t.initial->id)) return e;
      if (t.initial->parent == kStaffCollection) removedStaff = t.initial->id;
    }
    out.finals[path] = std::move(final);
    if (t.initial) releaseLater(std::move(t.initial->fields));
  }
  out.deleted = std::move(p.deleted);
  // The staff collection never becomes empty through the service (checked after all writes,
  // so a commit may hand staff over).
  if (removedStaff) return checkStaffRemains(s, *removedStaff);
  return std::nullopt;
}

}  // namespace

// Applies the writes all or nothing in one immediate transaction. The writes are decided and
// their documents prepared first, outside the write transaction, against the latest committed
// state (prepareWrites), so that writers of different documents do that work side by side
// instead of one after the other inside the transaction. Inside it only a check that every
// document the decision read is unchanged, and the writes; when one has changed meanwhile, the
// batch is decided again there, on the state it is written on. A refusal or a failed
// precondition of the first decision is the answer as it stands: it was true of a state
// committed while the request ran, and nothing is written.
Outcome<WriteOutcome> DocumentService::applyWrites(const Principal& who, std::vector<WriteOp>& ops,
                                                   std::int64_t* commitTime) {
  std::optional<PreparedWrites> early;
  if (!needsCommitTime(ops) && !contended(ops)) {
    early.emplace();
    Failure err = store_.read(
        [&](Session& s) { return prepareWrites(s, who, ops, kCommitTimeLater, *early); });
    if (err) return *err;
  }
  if (cfg_.beforeWrite) cfg_.beforeWrite();
  WriteOutcome out;
  Failure err = store_.write([&](Session& s, std::int64_t now) -> Failure {
    *commitTime = now;
    out = WriteOutcome();
    if (early) {
      auto holds = stillHolds(s, *early);
      if (!holds) return holds.error();
      if (*holds) return storeWrites(s, *early, ops, cfg_.projectId, now, out);
      early.reset();
      noteContended(ops);
    }
    PreparedWrites again;
    if (auto e = prepareWrites(s, who, ops, now, again)) return e;
    return storeWrites(s, again, ops, cfg_.projectId, now, out);
  });
  if (err) return *err;
  return out;
}

namespace {

// How long the documents of a write that had to be decided again are decided inside the write
// transaction only. Writers of one document at the same time would otherwise each decide before
// the transaction, and all but one again inside it.
constexpr std::int64_t kContendedMicros = 2'000'000;
constexpr std::size_t kContendedKept = 256;

std::int64_t steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool DocumentService::contended(const std::vector<WriteOp>& ops) {
  const std::int64_t now = steadyMicros();
  std::lock_guard lock(contendedMu_);
  if (contendedUntil_.empty()) return false;
  for (const WriteOp& op : ops) {
    auto it = contendedUntil_.find(op.key.path());
    if (it != contendedUntil_.end() && it->second > now) return true;
  }
  return false;
}

void DocumentService::noteContended(const std::vector<WriteOp>& ops) {
  const std::int64_t now = steadyMicros();
  std::lock_guard lock(contendedMu_);
  if (contendedUntil_.size() >= kContendedKept) {
    std::erase_if(contendedUntil_, [&](const auto& e) { return e.second <= now; });
    if (contendedUntil_.size() >= kContendedKept) contendedUntil_.clear();
  }
  for (const WriteOp& op : ops) contendedUntil_[op.key.path()] = now + kContendedMicros;
}

Outcome<std::optional<SharedDoc>> DocumentService::applyWrite(const Principal& who, WriteOp op) {
  std::vector<WriteOp> ops;
  ops.push_back(std::move(op));
  std::int64_t commitUs = 0;
  auto r = applyWrites(who, ops, &commitUs);
  if (!r) return r.error();
  return std::move(r->finals.begin()->second);
}

Outcome<std::string> DocumentService::createDocument(const Principal& who, const std::string& coll,
                                                     const Params& params, const json& body) {
  auto fields = bodyFields(body);
  if (!fields) return fields.error();
  auto ids = paramValues(params, "documentId");
  bool chosen = !ids.empty() && !ids[0].empty();
  for (int attempt = 0; attempt < 5; ++attempt) {
    WriteOp op;
    op.key.parent = coll;
    op.key.id = chosen ? ids[0] : randomId(kDocumentIdLength);
    if (auto e = checkId(op.key.id)) return *e;
    op.fields = *fields;
    op.pre.exists = false;
    auto r = applyWrite(who, std::move(op));
    if (!r && r.error().status == "ALREADY_EXISTS" && !chosen) continue;
    if (!r) return r.error();
    const SharedDoc& d = **r;
    return documentText(d.parent, d.id, *d.fields, d.createUs, d.updateUs);
  }
  return internalError("No free document id was found.");
}

Outcome<std::string> DocumentService::patchDocument(const Principal& who, const std::string& path,
                                                    const Params& params, const json& body) {
  auto key = documentKey(path);
  if (!key) return key.error();
  auto fields = bodyFields(body);
  if (!fields) return fields.error();
  auto mask = maskParam(params, "updateMask.fieldPaths");
  if (!mask) return mask.error();
  auto pre = preconditionFromParams(params);
  if (!pre) return pre.error();
  auto select = maskParam(params, "mask.fieldPaths");
  if (!select) return select.error();
  WriteOp op;
  op.key = *key;
  op.fields = std::move(*fields);
  op.mask = std::move(*mask);
  op.pre = *pre;
  auto r = applyWrite(who, std::move(op));
  if (!r) return r.error();
  const SharedDoc& d = **r;
  if (*select) {
    return documentText(d.parent, d.id, projectFields(*d.fields, **select), d.createUs, d.updateUs);
  }
  return documentText(d.parent, d.id, *d.fields, d.createUs, d.updateUs);
}

Outcome<std::string> DocumentService::deleteDocument(const Principal& who, const std::string& path,
                                                     const Params& params) {
  auto key = documentKey(path);
  if (!key) return key.error();
  auto pre = preconditionFromParams(params);
  if (!pre) return pre.error();
  WriteOp op;
  op.isDelete = true;
  op.key = *key;
  op.pre = *pre;
  auto r = applyWrite(who, std::move(op));
  if (!r) return r.error();
  return std::string("{}");
}

Outcome<std::string> DocumentService::commit(const Principal& who, const json& body) {
  if (auto e = checkKnownMembers(body, {"writes", "transaction"}, "the commit")) return *e;
  if (body.contains("transaction")) {
    return invalidArgument("Transactions are not offered by this service.");
  }
  json writes = body.value("writes", json::array());
  if (!writes.is_array()) return invalidArgument("writes must be a list.");
  if (writes.size() > kMaxCommitWrites) {
    return invalidArgument("A commit may hold at most 500 writes; this one holds " +
                           std::to_string(writes.size()) + ".");
  }
  std::vector<WriteOp> ops;
  ops.reserve(writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const json& w = writes[i];
    std::string where = "writes[" + std::to_string(i) + "]";
    if (!w.is_object()) return invalidArgument(where + " must be an object.");
    if (auto e = checkKnownMembers(
            w,
            {"update", "delete", "updateMask", "currentDocument", "updateTransforms", "transform"},
            where)) {
      return *e;
    }
    if (w.contains("updateTransforms") || w.contains("transform")) {
      return invalidArgument(where + ": field transforms are not offered by this service.");
    }
    WriteOp op;
    if (w.contains("update") == w.contains("delete")) {
      return invalidArgument(where + " must hold exactly one of update, delete.");
    }
    std::string name;
    if (w.contains("delete")) {
      if (!w["delete"].is_string()) return invalidArgument(where + ".delete must be a name.");
      if (w.contains("updateMask")) return invalidArgument(where + ": a delete has no updateMask.");
      op.isDelete = true;
      name = w["delete"].get<std::string>();
    } else {
      const json& u = w["update"];
      if (!u.is_object() || !u.contains("name") || !u["name"].is_string()) {
        return invalidArgument(where + ".update needs a name.");
      }
      name = u["name"].get<std::string>();
      auto f = bodyFields(u);
      if (!f) return invalidArgument(where + ": " + f.error().message);
      op.fields = std::move(*f);
      if (w.contains("updateMask")) {
        const json& m = w["updateMask"];
        if (!m.is_object()) return invalidArgument(where + ".updateMask must be an object.");
        if (auto e = checkKnownMembers(m, {"fieldPaths"}, where + ".updateMask")) return *e;
        std::vector<std::string> paths;
        const json& fp = m.contains("fieldPaths") ? m["fieldPaths"] : json::array();
        if (!fp.is_array()) return invalidArgument(where + ": fieldPaths must be a list.");
        for (const auto& p : fp) {
          if (!p.is_string()) return invalidArgument(where + ": field paths must be texts.");
          paths.push_back(p.get<std::string>());
        }
        auto mask = parseMask(paths);
        if (!mask) return invalidArgument(where + ": " + mask.error().message);
        op.mask = std::move(*mask);
      }
    }
    auto key = documentFromName(name, cfg_.projectId);
    if (!key) return invalidArgument(where + ": " + key.error().message);
    op.key = std::move(*key);
    if (w.contains("currentDocument")) {
      auto pre = preconditionFromJson(w["currentDocument"]);
      if (!pre) return invalidArgument(where + ": " + pre.error().message);
      op.pre = *pre;
    }
    ops.push_back(std::move(op));
  }
  std::int64_t commitUs = 0;
  auto r = applyWrites(who, ops, &commitUs);
  if (!r) return r.error();
  json results = json::array();
  std::string updateTime = formatTimestamp(commitUs);
  for (bool deleted : r->deleted) {
    results.push_back(deleted ? json::object() : json{{"updateTime", updateTime}});
  }
  return json{{"writeResults", std::move(results)}, {"commitTime", formatTimestamp(commitUs)}}
      .dump();
}

Outcome<std::string> DocumentService::runQuery(const Principal& who, const std::string& parent,
                                               const json& body) {
  if (auto e = checkKnownMembers(body, {"structuredQuery"}, "the query request")) return *e;
  if (!body.contains("structuredQuery")) return invalidArgument("structuredQuery is missing.");
  auto q = parseQuery(body["structuredQuery"]);
  if (!q) return q.error();
  std::string coll = parent.empty() ? q->collectionId : parent + "/" + q->collectionId;
  RuleRequest rr;
  rr.who = who;
  rr.access = Access::List;
  rr.path = coll;
  for (const auto& f : q->filters) {
    rr.filters.push_back({f.path.empty() ? "__name__" : formatFieldPath(f.path), f.op, f.value});
  }
  std::string rows;
  Failure err = store_.read([&](Session& s) -> Failure {
    SessionReader reader(s);
    if (!decide(rr, reader).allowed) return permissionDenied();
    auto docs = cloud::runQuery(s, parent, *q, [this](const StoredDoc& d) { return nameOf(d); });
    if (!docs) return docs.error();
    std::string readTime = formatTimestamp(store_.nowMicros());
    std::string tail = ",\"readTime\":\"" + readTime + "\"}";
    rows = "[";
    for (std::size_t i = 0; i < docs->size(); ++i) {
      StoredDoc& d = (*docs)[i];
      if (q->select) d.fields = projectFields(d.fields, *q->select);
      rows += (i ? ",{\"document\":" : "{\"document\":") + documentText(d) + tail;
    }
    if (docs->empty()) rows += "{\"readTime\":\"" + readTime + "\"}";
    rows += "]";
    return std::nullopt;
  });
  if (err) return *err;
  return rows;
}

Outcome<std::string> DocumentService::batchGet(const Principal& who, const json& body) {
  if (auto e = checkKnownMembers(body, {"documents", "mask"}, "the batchGet request")) return *e;
  json names = body.value("documents", json::array());
  if (!names.is_array()) return invalidArgument("documents must be a list of names.");
  std::optional<std::vector<FieldPath>> select;
  if (body.contains("mask")) {
    std::vector<std::string> paths;
    const json& m = body["mask"];
    if (!m.is_object()) return invalidArgument("mask must be an object.");
    const json& fp = m.contains("fieldPaths") ? m["fieldPaths"] : json::array();
    if (!fp.is_array()) return invalidArgument("mask.fieldPaths must be a list.");
    for (const auto& p : fp) {
      if (!p.is_string()) return invalidArgument("mask.fieldPaths must be texts.");
      paths.push_back(p.get<std::string>());
    }
    auto mask = parseMask(paths);
    if (!mask) return mask.error();
    select = std::move(*mask);
  }
  std::vector<DocKey> keys;
  for (const auto& n : names) {
    if (!n.is_string()) return invalidArgument("documents must be a list of names.");
    auto key = documentFromName(n.get<std::string>(), cfg_.projectId);
    if (!key) return key.error();
    keys.push_back(std::move(*key));
  }
  std::string rows = "[";
  Failure err = store_.read([&](Session& s) -> Failure {
    SessionReader reader(s);
    std::string readTime = formatTimestamp(store_.nowMicros());
    for (const auto& key : keys) {
      auto d = s.get(key.parent, key.id);
      if (!d) return d.error();
      RuleRequest rr;
      rr.who = who;
      rr.access = Access::Get;
      rr.path = key.path();
      rr.before = *d ? &(*d)->fields : nullptr;
      if (!decide(rr, reader).allowed) return permissionDenied();
      if (rows.size() > 1) rows += ",";
      if (*d) {
        if (select) (*d)->fields = projectFields((*d)->fields, *select);
        rows += "{\"found\":" + documentText(**d);
      } else {
        rows += "{\"missing\":" + json(resourceName(cfg_.projectId, key.path())).dump();
      }
      rows += ",\"readTime\":\"" + readTime + "\"}";
    }
    rows += "]";
    return std::nullopt;
  });
  if (err) return *err;
  return rows;
}

}  // namespace tavaro::cloud
