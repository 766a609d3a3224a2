// The club's access rules: who may read and write which documents of the document service.
//
// One function, `authorize`, decides every request the document service receives (each document
// of a batchGet, each write of a commit). The decisions follow the table in docs/access-rules.md;
// the hosted counterpart is deploy/firestore.rules.
#ifndef TAVARO_CLOUD_RULES_H_
#define TAVARO_CLOUD_RULES_H_

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavaro::cloud {

/// The caller of a request, taken from a verified id token. `signedIn` is false for requests
/// without a token; `email` is the account's address as stored (lower case).
struct Principal {
  bool signedIn = false;
  std::string uid;
  std::string email;
};

enum class Access { Get, List, Create, Update, Delete };

/// One field filter of a query, AND-ed with the others. `op` as in runQuery ("EQUAL",
/// "ARRAY_CONTAINS", ...); `value` is a typed value such as {"stringValue": "u1"}.
struct Filter {
  std::string fieldPath;
  std::string op;
  nlohmann::json value;
};

struct RuleRequest {
  Principal who;
  Access access = Access::Get;
  /// Get/Create/Update/Delete: the document path below the documents root, e.g.
  /// "tavaro_teams/T1" or "tavaro_teams/T1/months/2026-05". List: the collection path, e.g.
  /// "tavaro_teams" or "tavaro_teams/T1/months".
  std::string path;
  /// The stored `fields` of the document (Get/Update/Delete); null when the document is absent.
  const nlohmann::json* before = nullptr;
  /// The `fields` the document has after the write (Create/Update): the whole resulting document.
  const nlohmann::json* after = nullptr;
  /// Instead of `after`: called at most once, and only when the decision depends on the
  /// resulting fields; answers them (an object), valid until `authorize` returns. Lets a caller
  /// skip building the resulting document for decisions that never look at it.
  std::function<const nlohmann::json*()> loadAfter;
  /// List: the query's field filters (AND-ed); empty for a plain listing.
  std::vector<Filter> filters;
};

/// `reason` names the rule that decided; for logs and tests only, never shown to callers.
struct RuleDecision {
  bool allowed = false;
  std::string reason;
};

/// Reads other documents' stored `fields` for cross-document checks (staff status, a team's
/// access, tavaro_config/leads, block state, the post an application names). Answers nullopt
/// when the document is absent. Sees the state before the request being decided.
class DocReader {
 public:
  virtual ~DocReader() = default;
  virtual std::optional<nlohmann::json> get(const std::string& path) = 0;
};

/// Decides one request. Never throws: malformed stored documents or request fields make the
/// rules that depend on them refuse. An Update without `before` is decided as a Create.
RuleDecision authorize(const RuleRequest& req, DocReader& docs);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_RULES_H_
