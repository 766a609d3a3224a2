/*
 * Runs queries written as JSON text through parseQuery and runQuery against a real store in a
 * temporary directory, and compares the ids that come back, order included. The QueryStore fixture
 * opens a new store for each test; put writes through a transaction callback and ids reads through
 * another, so what is tested is the path from request text to stored data and back. The refusals
 * at the end need no store, as they stop in parseQuery.
 */
#include "query.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "values.h"

namespace tavaro::cloud {
namespace {

using json = nlohmann::json;

// Malformed JSON throws here, so a typing slip in a test's query shows up as an exception and not
// as a refusal by parseQuery.
json J(const char* t) { return json::parse(t); }

class QueryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the directories of parallel runs and of different
    // tests apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("query_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    StoreConfig cfg;
    cfg.path = (dir_ / "db.sqlite").string();
    auto s = Store::open(cfg);
    ASSERT_TRUE(s.ok()) << s.error().message;
    store_ = std::move(*s);
  }
  void TearDown() override {
    // The store is destroyed before its directory is removed, so that it does not outlive the
    // database file it was opened on.
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  void put(const std::string& parent, const std::string& id, const json& fields) {
    Failure err = store_->write([&](Session& s, std::int64_t now) {
      StoredDoc d{parent, id, *normaliseFields(fields), now, now};
      return s.put(d);
    });
    // An ASSERT in a helper returns from the helper alone; the test goes on, though it is marked
    // as failed.
    ASSERT_FALSE(err) << err->message;
  }
  // A query that fails to parse or run yields an empty list, but also records a failure. A case
  // that expects no ids therefore cannot pass because of an error.
  std::vector<std::string> ids(const std::string& parent, const char* structuredQuery) {
    auto q = parseQuery(J(structuredQuery));
    EXPECT_TRUE(q.ok()) << (q.ok() ? "" : q.error().message);
    std::vector<std::string> out;
    if (!q.ok()) return out;
    Failure err = store_->read([&](Session& s) -> Failure {
      auto docs = runQuery(s, parent, *q, [](const StoredDoc& d) {
        return "projects/p/databases/(default)/documents/" + d.parent + "/" + d.id;
      });
      if (!docs) return docs.error();
      for (auto& d : *docs) out.push_back(d.id);
      return std::nullopt;
    });
    EXPECT_FALSE(err);
    return out;
  }
  std::filesystem::path dir_;
  std::unique_ptr<Store> store_;
};

// Integers travel as text in the typed form, hence to_string: order 2 becomes {"integerValue":
// "2"}. An empty `uids` gives an array value with no elements, not a missing field.
json team(std::initializer_list<const char*> uids, int order, const char* cat) {
  json values = json::array();
  for (const char* u : uids) values.push_back({{"stringValue", u}});
  return {{"accessUids", {{"arrayValue", {{"values", values}}}}},
          {"order", {{"integerValue", std::to_string(order)}}},
          {"catId", {{"stringValue", cat}}}};
}

TEST_F(QueryStore, FiltersOrdersAndLimits) {
  put("tavaro_teams", "T1", team({"u1", "u2"}, 2, "c1"));
  put("tavaro_teams", "T2", team({"u2"}, 1, "c2"));
  put("tavaro_teams", "T3", team({}, 3, "c1"));
  // T4 has neither "accessUids" nor "order" and holds a number in "catId", so it covers missing
  // fields and mixed types at once.
  put("tavaro_teams", "T4", {{"catId", {{"doubleValue", 1.0}}}});
  put("other", "T5", team({"u1"}, 0, "c1"));  // another collection never matches

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // Cases without an order expect ids in ascending order. Ordering by "order" gives T3 (3), T1
  // (2), T2 (1) when descending and loses T4, which lacks the field. In the AND case "c1" leaves
  // T1 and T3, and the strict comparison with 2 then drops T1. NOT_EQUAL gets a default order on
  // "catId", so T4 with its number comes before T2 with its text, whereas IN gets none and lists
  // T2 first.
  const Case cases[] = {
      {R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"fieldFilter":{"field":{"fieldPath":"accessUids"},"op":"ARRAY_CONTAINS","value":{"stringValue":"u1"}}}})",
       {"T1"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"fieldFilter":{"field":{"fieldPath":"accessUids"},"op":"ARRAY_CONTAINS","value":{"stringValue":"u2"}}}})",
       {"T1", "T2"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"fieldFilter":{"field":{"fieldPath":"catId"},"op":"EQUAL","value":{"stringValue":"c1"}}}})",
       {"T1", "T3"}},
      // Integer 1 equals the stored double 1.0 through the index.
      {R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"fieldFilter":{"field":{"fieldPath":"catId"},"op":"EQUAL","value":{"integerValue":"1"}}}})",
       {"T4"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"compositeFilter":{"op":"AND","filters":[
          {"fieldFilter":{"field":{"fieldPath":"catId"},"op":"EQUAL","value":{"stringValue":"c1"}}},
          {"fieldFilter":{"field":{"fieldPath":"order"},"op":"GREATER_THAN","value":{"integerValue":"2"}}}]}}})",
       {"T3"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"orderBy":[{"field":{"fieldPath":"order"},"direction":"DESCENDING"}]})",
       {"T3", "T1", "T2"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"orderBy":[{"field":{"fieldPath":"order"}}],"limit":2})",
       {"T2", "T1"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"limit":{"value":1},"offset":1})", {"T2"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"fieldFilter":{"field":{"fieldPath":"catId"},"op":"IN","value":{"arrayValue":{"values":[{"stringValue":"c2"},{"doubleValue":1}]}}}}})",
       {"T2", "T4"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"fieldFilter":{"field":{"fieldPath":"catId"},"op":"NOT_EQUAL","value":{"stringValue":"c1"}}}})",
       {"T4", "T2"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"unaryFilter":{"field":{"fieldPath":"accessUids"},"op":"IS_NOT_NULL"}}})",
       {"T1", "T2", "T3"}},
      {R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"fieldFilter":{"field":{"fieldPath":"accessUids"},"op":"ARRAY_CONTAINS","value":{"stringValue":"nobody"}}}})",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids("", c.query), c.want) << c.query;
}

// The filter is an ARRAY_CONTAINS on a top-level field, the form runQuery prefers for a lookup.
// The first expectation needs the index entry to exist. For the empty results, runQuery also
// checks the stored fields of each document it finds, so they cover index and check together.
TEST_F(QueryStore, IndexFollowsRewritesAndDeletes) {
  const char* q =
      R"({"from":[{"collectionId":"tavaro_teams"}],"where":{"fieldFilter":{"field":{"fieldPath":"accessUids"},"op":"ARRAY_CONTAINS","value":{"stringValue":"u1"}}}})";
  put("tavaro_teams", "T1", team({"u1"}, 0, "c"));
  EXPECT_EQ(ids("", q), std::vector<std::string>{"T1"});
  put("tavaro_teams", "T1", team({"u2"}, 0, "c"));
  EXPECT_TRUE(ids("", q).empty());
  // T1 is made to match again before the removal; otherwise the empty result below would prove
  // nothing about deleting.
  put("tavaro_teams", "T1", team({"u1"}, 0, "c"));
  ASSERT_FALSE(
      store_->write([](Session& s, std::int64_t) { return s.remove("tavaro_teams", "T1"); }));
  EXPECT_TRUE(ids("", q).empty());
}

// Both parents hold the same id and the same value, so the path alone tells them apart. A query
// that reached into both would return two entries instead of one.
TEST_F(QueryStore, SubCollectionsAreQueriedBelowTheirParent) {
  put("tavaro_teams/T1/months", "2026-05", {{"k", {{"stringValue", "a"}}}});
  put("tavaro_teams/T2/months", "2026-05", {{"k", {{"stringValue", "a"}}}});
  const char* q =
      R"({"from":[{"collectionId":"months"}],"where":{"fieldFilter":{"field":{"fieldPath":"k"},"op":"EQUAL","value":{"stringValue":"a"}}}})";
  EXPECT_EQ(ids("tavaro_teams/T2", q), std::vector<std::string>{"2026-05"});
}

TEST(QueryParse, RefusesWhatItCannotAnswer) {
  // Each query is paired with a fragment of the expected message, which shows that it was refused
  // for the intended reason. The two composite cases also have an empty filter list, but the
  // operator is checked first, so its message is the one returned.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"from":[{"collectionId":"c"}],"where":{"fieldFilter":{"field":{"fieldPath":"a"},"op":"LIKE","value":{"stringValue":"x"}}}})",
       "Unknown field filter operator"},
      {R"({"from":[{"collectionId":"c"}],"where":{"compositeFilter":{"op":"OR","filters":[]}}})",
       "not supported"},
      {R"({"from":[{"collectionId":"c","allDescendants":true}]})", "not supported"},
      {R"({"from":[{"collectionId":"c"}],"startAt":{}})", "not supported"},
      {R"({"from":[]})", "exactly one collectionId"},
      {R"({"from":[{"collectionId":"c"}],"where":{"fieldFilter":{"field":{"fieldPath":"a-b"},"op":"EQUAL","value":{"stringValue":"x"}}}})",
       "backquotes"},
      {R"({"from":[{"collectionId":"c"}],"where":{"fieldFilter":{"field":{"fieldPath":"a"},"op":"IN","value":{"stringValue":"x"}}}})",
       "array value"},
      {R"({"from":[{"collectionId":"c"}],"limit":-1})", "non-negative"},
      {R"({"from":[{"collectionId":"c"}],"where":{"fieldFilter":{"field":{"fieldPath":"a"},"op":"EQUAL","value":{"integerValue":"x"}}}})",
       "integer"},
      {R"({"from":[{"collectionId":"c"}],"orderBy":[{"field":{"fieldPath":"a"},"direction":1}]})",
       "must be text"},
      {R"({"from":[{"collectionId":"c"}],"where":{"compositeFilter":{"op":7,"filters":[]}}})",
       "use AND"},
      {R"({"from":[{"collectionId":"c","allDescendants":"yes"}]})", "true or false"},
      {R"({"from":[{"collectionId":"c"}],"select":{"fields":"a"}})", "must be a list"},
  };
  for (const auto& [text, why] : cases) {
    auto q = parseQuery(J(text));
    ASSERT_FALSE(q.ok()) << text;
    EXPECT_NE(q.error().message.find(why), std::string::npos)
        << text << " -> " << q.error().message;
  }
}

}  // namespace
}  // namespace tavaro::cloud
