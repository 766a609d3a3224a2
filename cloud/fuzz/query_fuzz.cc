// Structured queries: a query that parses runs on a store holding documents made from its own
// filter values (and a few fixed ones), and finds exactly the documents that match it when each
// is checked on its own, whether the field index or a scan served it; with an order, offset or
// limit, a subset of them of the right size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "field_path.h"
#include "fuzz_check.h"
#include "http_message.h"
#include "names.h"
#include "query.h"
#include "store.h"

using namespace tavaro::cloud;
using fuzz::check;
using fuzz::show;
using json = nlohmann::json;

namespace {

// The store is opened on the first call and kept for the whole process, so all inputs share it.
// Each run must therefore undo the documents it puts there, or they would turn up in the next
// input's results.
Store& memoryStore() {
  static std::unique_ptr<Store> store = [] {
    StoreConfig cfg;
    cfg.path = ":memory:";
    cfg.connections = 1;  // every connection of ":memory:" is a database of its own
    auto s = Store::open(cfg);
    check(s.ok(), "an in-memory store opens", [&] { return s.error().message; });
    return std::move(*s);
  }();
  return *store;
}

// Starts from four fixed documents and adds, for each of the first four filters, its value at its
// own path and variants of it inside and outside an array. A filter on a with the array [1, 2]
// adds a=[1, 2], then a=[1], a=1, a=[2] and a=2.
std::vector<json> documentsFor(const Query& q) {
  std::vector<json> docs = {
      json::object(),
      json::parse(R"({"a":{"integerValue":"1"},"b":{"stringValue":"x"}})"),
      json::parse(R"({"a":{"doubleValue":1.0},"b":{"nullValue":null},
                      "l":{"arrayValue":{"values":[{"stringValue":"x"},{"integerValue":"2"}]}}})"),
      json::parse(
          R"({"a":{"doubleValue":"NaN"},"m":{"mapValue":{"fields":{"k":{"booleanValue":true}}}}})"),
  };
  for (std::size_t i = 0; i < q.filters.size() && i < 4; ++i) {
    const QueryFilter& f = q.filters[i];
    // The variants below index path[0], so the path needs at least one name.
    if (f.path.empty() || f.value.is_null()) continue;
    json holding = json::object();
    setValueAt(holding, f.path, f.value);
    docs.push_back(holding);
    if (f.value.contains("arrayValue")) {
      for (const json& el : f.value["arrayValue"].value("values", json::array())) {
        json one = json::object();
        one[f.path[0]] = {{"arrayValue", {{"values", json::array({el})}}}};
        docs.push_back(one);
        one[f.path[0]] = el;
        docs.push_back(one);
      }
    } else {
      json inArray = json::object();
      inArray[f.path[0]] = {{"arrayValue", {{"values", json::array({f.value})}}}};
      docs.push_back(inArray);
    }
  }
  return docs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto body = parseJsonBody(text);
  if (!body) return 0;
  auto q = parseQuery(*body);
  if (!q) return 0;
  const std::vector<json> docs = documentsFor(*q);
  const std::string project = "p";
  auto nameOf = [&](const StoredDoc& d) { return resourceName(project, d.parent + "/" + d.id); };

  Failure f = memoryStore().write([&](Session& s, std::int64_t now) -> Failure {
    std::set<std::string> expected;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      // Ids count from d100, so the number after the "d" less 100 is the index into docs. The
      // detail lambda relies on this to print the document behind an id.
      StoredDoc d{q->collectionId, "d" + std::to_string(100 + i), docs[i], now, now};
      if (auto e = s.put(d)) return e;
      // The name matched here comes from the same nameOf that runQuery is given, so both sides see
      // one name for a document.
      if (matchesQuery(*q, {{"referenceValue", nameOf(d)}}, d.fields)) expected.insert(d.id);
    }
    auto rows = runQuery(s, "", *q, nameOf);
    check(rows.ok(), "a parsed query runs", [&] { return rows.error().message; });
    std::set<std::string> got;
    for (const StoredDoc& d : *rows) got.insert(d.id);
    // A repeated row would collapse in the set and leave it smaller than rows.
    check(got.size() == rows->size(), "each document at most once");
    auto detail = [&] {
      std::string out = show(*body) + "\nexpected:";
      for (const auto& id : expected)
        out += " " + id + "=" + show(docs[std::stoul(id.substr(1)) - 100]);
      out += "\ngot:";
      for (const auto& id : got) out += " " + id;
      return out;
    };
    if (q->orderBy.empty() && q->offset == 0 && !q->limit) {
      check(got == expected, "the query finds what matches", detail);
    } else {
      for (const auto& id : got) check(expected.count(id) == 1, "only what matches", detail);
      // With 6 matches, offset 2 and limit 3, n is min(4, 3) = 3. An offset past the last match
      // gives 0 instead of an unsigned difference that wraps. With an order alone n counts all
      // matches, so the subset check and the size check together still demand the full set.
      std::size_t n = expected.size() > static_cast<std::size_t>(q->offset)
                          ? expected.size() - static_cast<std::size_t>(q->offset)
                          : 0;
      if (q->limit) n = std::min<std::size_t>(n, static_cast<std::size_t>(*q->limit));
      check(got.size() == n, "offset and limit cut the matches", detail);
    }
    return invalidArgument("roll back");  // leave the store empty for the next input
  });
  // The message tells the planned failure from a real one: an error returned early by put carries
  // its own text and ends the run here.
  check(f && f->message == "roll back", "the store works", [&] { return f ? f->message : ""; });
  return 0;
}
