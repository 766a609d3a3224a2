/*
 * Turns a JSON query into a Query and runs it against one collection of a Session. parseQuery
 * flattens nested AND filters into a single list and refuses what the evaluation below has no
 * answer for. runQuery then gathers candidates, either through an index lookup or by scanning the
 * collection, and puts each one through matchesQuery, so the index merely narrows the work and
 * does not decide a match. Hits are sorted if the query has an order, then cut by offset and
 * limit. The documents come back whole; applying the selection is a separate step with
 * projectFields.
 */
#include "query.h"

#include <algorithm>
#include <set>

#include "names.h"
#include "values.h"

namespace tavaro::cloud {
namespace {

using json = nlohmann::json;

// This set is the gate for passes, whose last line treats any operator it has not named as
// GREATER_THAN_OR_EQUAL. A new name here therefore needs its own branch there.
const std::set<std::string> kFieldOps = {
    "LESS_THAN", "LESS_THAN_OR_EQUAL", "GREATER_THAN", "GREATER_THAN_OR_EQUAL", "EQUAL",
    "NOT_EQUAL", "ARRAY_CONTAINS",     "IN",           "ARRAY_CONTAINS_ANY",    "NOT_IN"};
const std::set<std::string> kUnaryOps = {"IS_NAN", "IS_NULL", "IS_NOT_NAN", "IS_NOT_NULL"};

// An empty path stands for the document's name; filters, ordering and selection all test for it
// with empty(). The text is stored before parsing, so the caller has it for later messages.
Outcome<FieldPath> fieldRef(const json& ref, std::string* text) {
  if (!ref.is_object() || !ref.contains("fieldPath") || !ref["fieldPath"].is_string()) {
    return invalidArgument("A field reference needs \"fieldPath\" text.");
  }
  *text = ref["fieldPath"].get<std::string>();
  if (*text == "__name__") return FieldPath{};
  return parseFieldPath(*text);
}

// Decides which filters give a query its default order in parseQuery. The two negated operators
// count as well; the unary ones do not.
bool isInequality(const std::string& op) {
  return op == "LESS_THAN" || op == "LESS_THAN_OR_EQUAL" || op == "GREATER_THAN" ||
         op == "GREATER_THAN_OR_EQUAL" || op == "NOT_EQUAL" || op == "NOT_IN";
}

// Appends the leaves of a filter tree to `out`, which works because AND is the sole way to combine
// them. The outermost filter has depth 0, so one wrapped in eight composites still passes and one
// wrapped in nine is refused. After a failure `out` may already hold some leaves, so the caller
// must drop it.
Failure addFilter(const json& f, std::vector<QueryFilter>* out, int depth) {
  if (depth > 8) return invalidArgument("Query filters are nested too deeply.");
  if (!f.is_object() || f.size() != 1) {
    return invalidArgument(
        "A filter must hold exactly one of fieldFilter, compositeFilter, unaryFilter.");
  }
  const std::string& kind = f.begin().key();
  const json& v = f.begin().value();
  if (!v.is_object()) return invalidArgument("A " + kind + " must be an object.");
  if (kind == "compositeFilter") {
    // An op that is missing or not text becomes "" and is refused by the comparison below, so 7
    // gives the same kind of answer as "OR".
    std::string op = v.contains("op") && v["op"].is_string() ? v["op"].get<std::string>() : "";
    if (op != "AND") {
      return invalidArgument("Composite filter operator \"" + op + "\" is not supported; use AND.");
    }
    if (!v.contains("filters") || !v["filters"].is_array() || v["filters"].empty()) {
      return invalidArgument("A composite filter needs a non-empty list of filters.");
    }
    for (const auto& sub : v["filters"]) {
      if (auto err = addFilter(sub, out, depth + 1)) return err;
    }
    return std::nullopt;
  }
  QueryFilter qf;
  auto path = fieldRef(v.value("field", json()), &qf.pathText);
  if (!path) return path.error();
  qf.path = std::move(*path);
  if (!v.contains("op") || !v["op"].is_string()) return invalidArgument("A filter needs an op.");
  qf.op = v["op"].get<std::string>();
  if (kind == "unaryFilter") {
    if (!kUnaryOps.count(qf.op)) {
      return invalidArgument("Unknown unary filter operator \"" + qf.op + "\".");
    }
    out->push_back(std::move(qf));
    return std::nullopt;
  }
  if (kind != "fieldFilter") return invalidArgument("Unknown filter kind \"" + kind + "\".");
  if (!kFieldOps.count(qf.op)) {
    return invalidArgument("Unknown field filter operator \"" + qf.op + "\".");
  }
  if (!v.contains("value")) return invalidArgument("A field filter needs a value.");
  auto val = normaliseValue(v["value"], qf.pathText);
  if (!val) return val.error();
  qf.value = std::move(*val);
  if (qf.op == "IN" || qf.op == "NOT_IN" || qf.op == "ARRAY_CONTAINS_ANY") {
    const json& arr = qf.value;
    if (!arr.contains("arrayValue") || !arr["arrayValue"].contains("values")) {
      return invalidArgument("Operator " + qf.op + " needs a non-empty array value.");
    }
    if (arr["arrayValue"]["values"].size() > 30) {
      return invalidArgument("Operator " + qf.op + " allows at most 30 values.");
    }
  }
  // What remains to be refused for the document name is ARRAY_CONTAINS and ARRAY_CONTAINS_ANY,
  // since a name is a single reference and not an array.
  if (qf.path.empty() && qf.op != "EQUAL" && qf.op != "NOT_EQUAL" && qf.op != "IN" &&
      qf.op != "NOT_IN" && !isInequality(qf.op)) {
    return invalidArgument("Operator " + qf.op + " cannot be used on __name__.");
  }
  out->push_back(std::move(qf));
  return std::nullopt;
}

const json* fieldOf(const QueryFilter& f, const json& nameRef, const json& fields) {
  return f.path.empty() ? &nameRef : valueAt(fields, f.path);
}

// An array value may come without "values". Returning a static empty array keeps the reference
// valid after the call and lets callers loop without a special case.
const json& elementsOf(const json& arrayValue) {
  static const json empty = json::array();
  const json& a = arrayValue["arrayValue"];
  return a.contains("values") ? a["values"] : empty;
}

bool equalsAny(const json& v, const json& list) {
  for (const auto& el : elementsOf(list)) {
    if (compareValues(v, el) == 0) return true;
  }
  return false;
}

// `v` is null when the document lacks the field, and then every operator fails, the negated ones
// and IS_NULL included: a missing field is not a null one. Type class 0 is null, which NOT_EQUAL,
// NOT_IN and IS_NOT_NAN also turn away.
bool passes(const QueryFilter& f, const json* v) {
  const std::string& op = f.op;
  if (op == "IS_NULL") return v && typeClass(*v) == 0;
  if (op == "IS_NOT_NULL") return v && typeClass(*v) != 0;
  if (op == "IS_NAN") return v && isNaN(*v);
  if (op == "IS_NOT_NAN") return v && !isNaN(*v) && typeClass(*v) != 0;
  if (!v) return false;
  if (op == "EQUAL") return compareValues(*v, f.value) == 0;
  if (op == "NOT_EQUAL") return typeClass(*v) != 0 && compareValues(*v, f.value) != 0;
  if (op == "IN") return equalsAny(*v, f.value);
  if (op == "NOT_IN") return typeClass(*v) != 0 && !equalsAny(*v, f.value);
  if (op == "ARRAY_CONTAINS" || op == "ARRAY_CONTAINS_ANY") {
    if (!v->contains("arrayValue")) return false;
    for (const auto& el : elementsOf(*v)) {
      // Here `el` comes from the stored array. ARRAY_CONTAINS compares it with the one filter
      // value, ARRAY_CONTAINS_ANY with each value in the filter's list.
      if (op == "ARRAY_CONTAINS" ? compareValues(el, f.value) == 0 : equalsAny(el, f.value)) {
        return true;
      }
    }
    return false;
  }
  // Range operators compare only values of the same kind, and never NaN.
  if (typeClass(*v) != typeClass(f.value) || isNaN(*v) || isNaN(f.value)) return false;
  int c = compareValues(*v, f.value);
  if (op == "LESS_THAN") return c < 0;
  if (op == "LESS_THAN_OR_EQUAL") return c <= 0;
  if (op == "GREATER_THAN") return c > 0;
  return c >= 0;  // GREATER_THAN_OR_EQUAL
}

}  // namespace

Outcome<Query> parseQuery(const json& sq) {
  if (!sq.is_object()) return invalidArgument("structuredQuery must be an object.");
  Query q;
  for (auto it = sq.begin(); it != sq.end(); ++it) {
    const std::string& k = it.key();
    const json& v = it.value();
    if (k == "from") {
      if (!v.is_array() || v.size() != 1 || !v[0].is_object() || !v[0].contains("collectionId") ||
          !v[0]["collectionId"].is_string()) {
        return invalidArgument("structuredQuery.from must name exactly one collectionId.");
      }
      const json& all = v[0].contains("allDescendants") ? v[0]["allDescendants"] : json(false);
      if (!all.is_boolean()) return invalidArgument("allDescendants must be true or false.");
      if (all.get<bool>()) {
        return invalidArgument(
            "Queries over all descendants (collection groups) are not supported.");
      }
      q.collectionId = v[0]["collectionId"].get<std::string>();
    } else if (k == "where") {
      if (auto err = addFilter(v, &q.filters, 0)) return *err;
    } else if (k == "orderBy") {
      if (!v.is_array()) return invalidArgument("orderBy must be a list.");
      for (const auto& o : v) {
        QueryOrder qo;
        std::string text;
        auto p = fieldRef(o.is_object() ? o.value("field", json()) : json(), &text);
        if (!p) return p.error();
        qo.path = std::move(*p);
        const json& d = o.contains("direction") ? o["direction"] : json("ASCENDING");
        if (!d.is_string()) return invalidArgument("An order direction must be text.");
        std::string dir = d.get<std::string>();
        if (dir == "DESCENDING") {
          qo.descending = true;
        } else if (dir != "ASCENDING" && dir != "DIRECTION_UNSPECIFIED") {
          return invalidArgument("Unknown order direction \"" + dir + "\".");
        }
        q.orderBy.push_back(std::move(qo));
      }
    } else if (k == "select") {
      std::vector<FieldPath> sel;
      if (!v.is_object()) return invalidArgument("select must be an object.");
      const json& fields = v.contains("fields") ? v["fields"] : json::array();
      if (!fields.is_array()) return invalidArgument("select.fields must be a list.");
      for (const auto& f : fields) {
        std::string text;
        auto p = fieldRef(f, &text);
        if (!p) return p.error();
        // The name is not a stored field, so it is left out of the list. Selecting __name__ alone
        // thus gives a present but empty selection, which projects to no fields, while an absent
        // selection stays nullopt.
        if (!p->empty()) sel.push_back(std::move(*p));
      }
      q.select = std::move(sel);
    } else if (k == "limit" || k == "offset") {
      // The number may be bare or wrapped: both 2 and {"value": 2} are read as 2.
      const json& n = v.is_object() && v.contains("value") ? v["value"] : v;
      if (!n.is_number_integer() || n.get<std::int64_t>() < 0) {
        return invalidArgument(k + " must be a non-negative integer.");
      }
      if (k == "limit") {
        q.limit = n.get<std::int64_t>();
      } else {
        q.offset = n.get<std::int64_t>();
      }
    } else if (k == "startAt" || k == "endAt") {
      return invalidArgument("Query cursors (startAt, endAt) are not supported.");
    } else {
      return invalidArgument("Unknown member \"" + k + "\" of structuredQuery.");
    }
  }
  if (q.collectionId.empty()) return invalidArgument("structuredQuery.from is missing.");
  if (auto err = checkId(q.collectionId)) return *err;
  // An inequality without an explicit order sorts by its field, taking the first such filter in
  // the request. This has to wait until the loop ends, because the default order must not be added
  // when the request holds its own orderBy.
  if (q.orderBy.empty()) {
    for (const auto& f : q.filters) {
      if (isInequality(f.op) && !f.path.empty()) {
        q.orderBy.push_back({f.path, false});
        break;
      }
    }
  }
  return q;
}

bool matchesQuery(const Query& q, const json& nameRef, const json& fields) {
  for (const auto& f : q.filters) {
    if (!passes(f, fieldOf(f, nameRef, fields))) return false;
  }
  // A document without a field it is to be ordered by does not match, even if it passes the
  // filters. The sort in runQuery relies on this when it dereferences valueAt.
  for (const auto& o : q.orderBy) {
    if (!o.path.empty() && !valueAt(fields, o.path)) return false;
  }
  return true;
}

json projectFields(const json& fields, const std::vector<FieldPath>& select) {
  json out = json::object();
  for (const auto& p : select) {
    // Paths the document lacks are skipped, leaving no null placeholder in the result.
    if (const json* v = valueAt(fields, p)) setValueAt(out, p, *v);
  }
  return out;
}

Outcome<std::vector<StoredDoc>> runQuery(
    Session& s, const std::string& parent, const Query& q,
    const std::function<std::string(const StoredDoc&)>& nameOf) {
  std::string coll = parent.empty() ? q.collectionId : parent + "/" + q.collectionId;
  std::vector<StoredDoc> hits;
  // A match is moved into `hits`, so `d` must not be read after this call. The name is built
  // first, while the document is still intact.
  auto consider = [&](StoredDoc& d) {
    json ref = {{"referenceValue", nameOf(d)}};
    if (matchesQuery(q, ref, d.fields)) hits.push_back(std::move(d));
  };
  // Without an explicit order, results come in id order and the scan can stop early.
  std::optional<std::size_t> enough;
  // The skipped documents must be collected too: offset 1 with limit 1 needs two hits. An order
  // derived from an inequality also rules out stopping early, as a later document could sort
  // first.
  if (q.orderBy.empty() && q.limit) enough = static_cast<std::size_t>(q.offset + *q.limit);

  // An array-contains or equality filter on a top-level field narrows the candidates.
  const QueryFilter* indexed = nullptr;
  // The outer loop sets the preference: an ARRAY_CONTAINS filter is taken ahead of an EQUAL one
  // wherever they stand in the list, and within one operator the first usable filter wins.
  for (const char* op : {"ARRAY_CONTAINS", "EQUAL"}) {
    for (const auto& f : q.filters) {
      if (!indexed && f.op == op && f.path.size() == 1 && indexable(f.value)) indexed = &f;
    }
  }
  if (indexed) {
    auto ids = s.lookup(coll, indexed->path[0],
                        indexed->op == "EQUAL" ? IndexKind::Value : IndexKind::Element,
                        indexKey(indexed->value));
    if (!ids) return ids.error();
    // Without an orderBy nothing is sorted later, so the order of these ids is the order of the
    // result. Ids whose document is not found are passed over.
    for (const auto& id : *ids) {
      if (enough && hits.size() >= *enough) break;
      auto d = s.get(coll, id);
      if (!d) return d.error();
      if (*d) consider(**d);
    }
  } else {
    // The callback answers whether to go on. It considers a document before counting, so with
    // limit 0 one hit may be collected; the cut at the end removes it.
    auto err = s.scan(coll, [&](StoredDoc& d) {
      consider(d);
      return !(enough && hits.size() >= *enough);
    });
    if (err) return *err;
  }
  if (!q.orderBy.empty()) {
    bool lastDesc = q.orderBy.back().descending;
    std::stable_sort(hits.begin(), hits.end(), [&](const StoredDoc& a, const StoredDoc& b) {
      for (const auto& o : q.orderBy) {
        int c;
        if (o.path.empty()) {
          c = a.id.compare(b.id);
        } else {
          c = compareValues(*valueAt(a.fields, o.path), *valueAt(b.fields, o.path));
        }
        if (c != 0) return o.descending ? c > 0 : c < 0;
      }
      // Equal keys are settled by id in the direction of the last order: with a descending order,
      // "b" comes before "a". This makes the result independent of the order in which hits were
      // found.
      int c = a.id.compare(b.id);
      return lastDesc ? c > 0 : c < 0;
    });
  }
  // Clamping to the number of hits turns an offset past the end into an empty result. With 4 hits,
  // offset 1 and limit 2, positions 1 and 2 are returned.
  std::size_t from = std::min<std::size_t>(hits.size(), static_cast<std::size_t>(q.offset));
  std::size_t to = hits.size();
  if (q.limit) to = std::min<std::size_t>(to, from + static_cast<std::size_t>(*q.limit));
  return std::vector<StoredDoc>(std::make_move_iterator(hits.begin() + from),
                                std::make_move_iterator(hits.begin() + to));
}

}  // namespace tavaro::cloud
