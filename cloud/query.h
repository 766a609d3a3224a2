// Structured queries of the document service: parsing, matching documents against field
// filters (AND-ed), ordering and limits, and running them on the store through the field index
// where a filter allows it.
#ifndef TAVARO_CLOUD_QUERY_H_
#define TAVARO_CLOUD_QUERY_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "field_path.h"
#include "outcome.h"
#include "store.h"

namespace tavaro::cloud {

/// One filter: a field filter ("EQUAL", "ARRAY_CONTAINS", ...) or a unary one ("IS_NULL",
/// "IS_NAN", "IS_NOT_NULL", "IS_NOT_NAN"; `value` null).
struct QueryFilter {
  FieldPath path;        // empty for "__name__"
  std::string pathText;  // as written in the request
  std::string op;
  nlohmann::json value;  // canonical typed value
};

struct QueryOrder {
  FieldPath path;  // empty for "__name__"
  bool descending = false;
};

struct Query {
  std::string collectionId;
  std::vector<QueryFilter> filters;
  std::vector<QueryOrder> orderBy;
  std::optional<std::vector<FieldPath>> select;
  std::int64_t offset = 0;
  std::optional<std::int64_t> limit;
};

/// Parses a `structuredQuery`; an error naming the fault (unknown operator, bad path, OR
/// filters, cursors, collection groups ...).
Outcome<Query> parseQuery(const nlohmann::json& structuredQuery);

/// True when the document (its resource name as a reference value, and its fields) passes
/// every filter.
bool matchesQuery(const Query& q, const nlohmann::json& nameRef, const nlohmann::json& fields);

/// Runs `q` on the collection `parent` + "/" + collectionId (parent empty for the root).
/// `nameOf` gives a stored document's full resource name.
Outcome<std::vector<StoredDoc>> runQuery(
    Session& s, const std::string& parent, const Query& q,
    const std::function<std::string(const StoredDoc&)>& nameOf);

/// The fields of `fields` that `select` keeps.
nlohmann::json projectFields(const nlohmann::json& fields, const std::vector<FieldPath>& select);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_QUERY_H_
