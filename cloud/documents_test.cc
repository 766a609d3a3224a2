#include "documents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "field_path.h"
#include "mutation.h"

namespace tavaro::cloud {
namespace {

using json = nlohmann::json;

struct Seen {
  Access access;
  std::string path;
  std::optional<json> before, after;
  std::vector<Filter> filters;
};

class DocumentServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("documents_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    StoreConfig sc;
    sc.path = (dir_ / "db.sqlite").string();
    auto s = Store::open(sc);
    ASSERT_TRUE(s.ok()) << s.error().message;
    store_ = std::move(*s);
    DocumentServiceConfig cfg;
    cfg.projectId = "p";
    cfg.verifyToken = [](std::string_view t) -> std::optional<Principal> {
      if (t == "good") return Principal{true, "u1", "u1@example.org"};
      return std::nullopt;
    };
    cfg.authorizer = [this](const RuleRequest& r, DocReader&) {
      // This authorizer reads every resulting document, so deferred ones are loaded too.
      const json* after = r.after ? r.after : r.loadAfter ? r.loadAfter() : nullptr;
      seen_.push_back({r.access, r.path, r.before ? std::optional<json>(*r.before) : std::nullopt,
                       after ? std::optional<json>(*after) : std::nullopt, r.filters});
      bool refused = r.path.find("secret") != std::string::npos;
      return RuleDecision{!refused, refused ? "secret" : "ok"};
    };
    service_ = std::make_unique<DocumentService>(*store_, cfg);
  }
  void TearDown() override {
    service_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  HttpResponse send(const std::string& method, const std::string& rest, const json& body = nullptr,
                    const std::string& query = "") {
    HttpRequest req;
    req.method = method;
    req.path = "/v1/" + rest;
    req.query = query;
    req.authorization = "Bearer good";
    if (!body.is_null()) req.body = body.dump();
    return service_->handle(req, rest);
  }
  static std::string root() { return "projects/p/databases/(default)/documents"; }
  static json set(const std::string& path, const json& fields, std::vector<std::string> mask) {
    json w = {{"update", {{"name", root() + "/" + path}, {"fields", fields}}}};
    w["updateMask"] = {{"fieldPaths", mask}};
    return w;
  }
  std::filesystem::path dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<DocumentService> service_;
  std::vector<Seen> seen_;
};

json text(const char* s) { return {{"stringValue", s}}; }

TEST_F(DocumentServiceTest, RulesDecideEachDocumentOnceFromBeforeToAfterTheCommit) {
  ASSERT_EQ(send("PATCH", root() + "/c/a", {{"fields", {{"x", text("0")}}}}).status, 200);
  seen_.clear();
  json writes =
      json::array({set("c/a", {{"x", text("1")}}, {"x"}), set("c/b", {{"y", text("2")}}, {"y"}),
                   set("c/a", {{"z", text("3")}}, {"z"})});
  HttpResponse r = send("POST", root() + ":commit", {{"writes", writes}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["writeResults"].size(), 3u);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].path, "c/a");
  EXPECT_EQ(seen_[0].access, Access::Update);
  EXPECT_EQ(seen_[0].before, json({{"x", text("0")}}));
  EXPECT_EQ(seen_[0].after, json({{"x", text("1")}, {"z", text("3")}}));
  EXPECT_EQ(seen_[1].path, "c/b");
  EXPECT_EQ(seen_[1].access, Access::Create);
  EXPECT_FALSE(seen_[1].before);
}

TEST_F(DocumentServiceTest, ADocumentUpdatedAndDeletedInOneCommitIsDecidedWriteByWrite) {
  json writes = json::array({set("c/t", {{"x", text("1")}}, {"x"}), {{"delete", root() + "/c/t"}}});
  HttpResponse r = send("POST", root() + ":commit", {{"writes", writes}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].access, Access::Create);
  EXPECT_EQ(seen_[0].after, json({{"x", text("1")}}));
  EXPECT_EQ(seen_[1].access, Access::Delete);
  EXPECT_EQ(seen_[1].before, json({{"x", text("1")}}));
  EXPECT_EQ(send("GET", root() + "/c/t").status, 404);
}

TEST_F(DocumentServiceTest, OneRefusedDocumentRefusesTheWholeCommit) {
  json writes = json::array(
      {set("c/open", {{"x", text("1")}}, {"x"}), set("c/secret", {{"x", text("1")}}, {"x"})});
  HttpResponse r = send("POST", root() + ":commit", {{"writes", writes}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(json::parse(r.body)["error"]["message"], "Missing or insufficient permissions.");
  EXPECT_EQ(send("GET", root() + "/c/open").status, 404);
}

TEST_F(DocumentServiceTest, MissingDocumentsAnswer404WhenReadableAnd403Otherwise) {
  HttpResponse open = send("GET", root() + "/c/none");
  EXPECT_EQ(open.status, 404);
  EXPECT_EQ(json::parse(open.body)["error"]["status"], "NOT_FOUND");
  HttpResponse secret = send("GET", root() + "/c/secret");
  EXPECT_EQ(secret.status, 403);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].access, Access::Get);
  EXPECT_FALSE(seen_[0].before);
}

TEST_F(DocumentServiceTest, QueriesHandTheirFiltersToTheRules) {
  json q = {{"structuredQuery",
             {{"from", {{{"collectionId", "months"}}}},
              {"where",
               {{"compositeFilter",
                 {{"op", "AND"},
                  {"filters",
                   {{{"fieldFilter",
                      {{"field", {{"fieldPath", "accessUids"}}},
                       {"op", "ARRAY_CONTAINS"},
                       {"value", text("u1")}}}},
                    {{"fieldFilter",
                      {{"field", {{"fieldPath", "days.`2026-05-01`.type"}}},
                       {"op", "EQUAL"},
                       {"value", {{"integerValue", 7}}}}}}}}}}}}}}};
  HttpResponse r = send("POST", root() + "/tavaro_teams/T1:runQuery", q);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].access, Access::List);
  EXPECT_EQ(seen_[0].path, "tavaro_teams/T1/months");
  ASSERT_EQ(seen_[0].filters.size(), 2u);
  EXPECT_EQ(seen_[0].filters[0].fieldPath, "accessUids");
  EXPECT_EQ(seen_[0].filters[0].op, "ARRAY_CONTAINS");
  EXPECT_EQ(seen_[0].filters[0].value, text("u1"));
  EXPECT_EQ(seen_[0].filters[1].fieldPath, "days.`2026-05-01`.type");
  EXPECT_EQ(seen_[0].filters[1].value, json({{"integerValue", "7"}}));  // canonical
}

TEST_F(DocumentServiceTest, RejectedTokensAnswer401BeforeAnyRule) {
  HttpRequest req;
  req.method = "GET";
  req.path = "/v1/" + root() + "/c/a";
  req.authorization = "Bearer forged";
  EXPECT_EQ(service_->handle(req, root() + "/c/a").status, 401);
  req.authorization = "Basic abc";
  EXPECT_EQ(service_->handle(req, root() + "/c/a").status, 401);
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
}  // namespace tavaro::cloud

namespace tavaro::cloud {
namespace {

// A commit is decided outside its write transaction; a change committed between that decision
// and the write, to anything the decision read, makes it decided again on the state it is
// written on. Each case changes something at that moment, through the service itself, and has a
// document of its own (a document decided again is then decided inside the transaction only for
// a while, which the end of the test shows).
TEST_F(DocumentServiceTest, ACommitIsDecidedAgainWhenWhatItWasDecidedOnChangedBeforeItsWrite) {
  std::function<void()> meanwhile;  // runs once, between the decision and the write
  std::string counted;              // the document whose write decisions are counted
  int decisions = 0;
  DocumentServiceConfig cfg;
  cfg.projectId = "p";
  cfg.verifyToken = [](std::string_view) -> std::optional<Principal> {
    return Principal{true, "u1", "u1@example.org"};
  };
  // Writes below c/ are allowed while acl/gate holds "open"; acl/ itself is always writable.
  cfg.authorizer = [&](const RuleRequest& r, DocReader& docs) {
    if (r.path.rfind("acl/", 0) == 0) return RuleDecision{true, "acl"};
    if (r.path == counted && r.access != Access::Get) ++decisions;
    auto gate = docs.get("acl/gate");
    const bool open = gate && gate->contains("open");
    return RuleDecision{open, open ? "open" : "closed"};
  };
  cfg.beforeWrite = [&] {
    if (!meanwhile) return;
    auto run = std::move(meanwhile);
    meanwhile = nullptr;
    run();
  };
  service_ = std::make_unique<DocumentService>(*store_, cfg);
  auto commit = [&](const json& writes) {
    return send("POST", root() + ":commit", {{"writes", writes}});
  };
  auto fields = [&](const std::string& path) -> json {
    HttpResponse r = send("GET", root() + "/" + path);
    if (r.status != 200) return nullptr;
    return json::parse(r.body)["fields"];
  };
  auto setB = [](const std::string& doc) {
    return json::array({set(doc, {{"b", text("2")}}, {"b"})});
  };
  auto setA = [&](const std::string& doc) {
    ASSERT_EQ(commit(json::array({set(doc, {{"a", text("1")}}, {"a"})})).status, 200);
  };
  const json openGate = json::array({set("acl/gate", {{"open", text("1")}}, {"open"})});
  auto closeGate = [&] { ASSERT_EQ(commit({{{"delete", root() + "/acl/gate"}}}).status, 200); };
  using Doc = const std::string&;
  struct Case {
    const char* what;
    bool gateOpen;                    // at the start
    std::function<json(Doc)> writes;  // of the commit
    std::function<void(Doc)> change;  // committed between the decision and the write
    bool changed;  // false: refused on the first decision, so the write was never reached
    int status;
    json doc;  // afterwards (null: absent)
    int decisions;
  } cases[] = {
      {"the document the rules read was removed", true, setB, [&](Doc) { closeGate(); }, true, 403,
       nullptr, 2},
      // A refusal is answered as decided: it held for a state committed while the request ran.
      {"refused, so nothing waits for the write", false, setB,
       [&](Doc) { ASSERT_EQ(commit(openGate).status, 200); }, false, 403, nullptr, 1},
      {"the written document got another path", true, setB, setA, true, 200,
       json{{"a", text("1")}, {"b", text("2")}}, 3},
      {"the document to create was created", true,
       [](Doc doc) {
         return json::array(
             {json{{"update", {{"name", root() + "/" + doc}, {"fields", {{"b", text("2")}}}}},
                   {"currentDocument", {{"exists", false}}}}});
       },
       setA, true, 409, json{{"a", text("1")}}, 3},
      {"an unrelated document changed", true, setB,
       [&](Doc) {
         ASSERT_EQ(commit(json::array({set("acl/other", {{"o", text("1")}}, {"o"})})).status, 200);
       },
       true, 200, json{{"b", text("2")}}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string doc = "c/x" + std::to_string(n++);
    ASSERT_EQ(commit(openGate).status, 200);
    if (!c.gateOpen) closeGate();
    counted = doc;
    decisions = 0;
    meanwhile = [&] { c.change(doc); };
    HttpResponse r = commit(c.writes(doc));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(!meanwhile, c.changed);
    meanwhile = nullptr;
    EXPECT_EQ(fields(doc), c.doc);
    EXPECT_EQ(decisions, c.decisions);  // the change's own write to the document counts too
  }
  // The document decided again above ("another path") is now decided inside the transaction
  // only: a change before it is taken into the one decision.
  ASSERT_EQ(commit(openGate).status, 200);
  counted = "c/x2";
  decisions = 0;
  meanwhile = [&] {
    ASSERT_EQ(commit(json::array({set("c/x2", {{"a", text("3")}}, {"a"})})).status, 200);
  };
  HttpResponse r = commit(json::array({set("c/x2", {{"b", text("4")}}, {"b"})}));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fields("c/x2"), json({{"a", text("3")}, {"b", text("4")}}));
  EXPECT_EQ(decisions, 2);
}

// Masked updates of a large document change its stored text in place (only the parts they
// touch); whatever they do, the stored text is what a fresh reader parses, and it must be the
// document as the writes left it.
TEST_F(DocumentServiceTest, MaskedUpdatesOfALargeDocumentStoreExactlyTheResult) {
  DocumentServiceConfig cfg;
  cfg.projectId = "p";
  cfg.verifyToken = [](std::string_view) -> std::optional<Principal> {
    return Principal{true, "u1", "u1@example.org"};
  };
  // Allows everything without reading the resulting documents, as for staff.
  cfg.authorizer = [](const RuleRequest&, DocReader&) { return RuleDecision{true, "ok"}; };
  service_ = std::make_unique<DocumentService>(*store_, cfg);
  auto entry = [](const std::string& s) {
    return json{{"mapValue", {{"fields", {{"s", text(s.c_str())}, {"f", text("18:00")}}}}}};
  };
  auto dayName = [](int d) {
    return "2026-05-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
  };
  json model = json::object();
  auto apply = [&](const json& writes) {
    for (const json& w : writes) {
      std::vector<FieldPath> mask;
      for (const auto& p : w["updateMask"]["fieldPaths"])
        mask.push_back(*parseFieldPath(p.get<std::string>()));
      applyUpdateInPlace(model, w["update"]["fields"], mask);
    }
  };
  auto one = [&](int day, int member, const std::string& s, bool remove) {
    std::string path = "days.`" + dayName(day) + "`.m.m" + std::to_string(member);
    json fields = json::object();
    if (!remove) {
      setValueAt(fields, *parseFieldPath(path), entry(s));
    }
    return set("teams/t/months/m", fields, {path});
  };
  json fill = json::array();
  for (int d = 1; d <= 20; ++d) {
    for (int m = 0; m < 20; ++m) fill.push_back(one(d, m, "a", false));
  }
  ASSERT_EQ(send("POST", root() + ":commit", {{"writes", fill}}).status, 200);
  apply(fill);
  auto storedFields = [&] {
    StoreConfig sc;
    sc.path = (dir_ / "db.sqlite").string();
    auto fresh = Store::open(sc);  // parses the stored text, no cache shared
    json got;
    (*fresh)->read([&](Session& s) -> Failure {
      auto d = s.get("teams/t/months", "m");
      if (d.ok() && *d) got = (**d).fields;
      return std::nullopt;
    });
    return got;
  };
  unsigned seed = 7;
  auto next = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 300; ++i) {
    json writes = json::array();
    const unsigned count = 1 + next(3);
    for (unsigned k = 0; k < count; ++k) {
      // Mostly changes of existing entries; also new members and days, and removals.
      writes.push_back(one(1 + static_cast<int>(next(25)), static_cast<int>(next(24)),
                           next(2) ? "e" : "abc", next(6) == 0));
    }
    auto r = send("POST", root() + ":commit", {{"writes", writes}});
    ASSERT_EQ(r.status, 200) << r.body;
    apply(writes);
    if (i % 60 == 59) {
      ASSERT_EQ(storedFields(), model) << "after commit " << i;
      auto got = send("GET", root() + "/teams/t/months/m");
      ASSERT_EQ(json::parse(got.body)["fields"], model) << "after commit " << i;
    }
  }
}

}  // namespace
}  // namespace tavaro::cloud
