#include "store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace tavaro::cloud {
namespace {

using json = nlohmann::json;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("store_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::unique_ptr<Store> open() {
    StoreConfig cfg;
    cfg.path = (dir_ / "db.sqlite").string();
    auto s = Store::open(cfg);
    EXPECT_TRUE(s.ok());
    return s.ok() ? std::move(*s) : nullptr;
  }
  // A document large enough to be kept parsed in the cache.
  static json big(const std::string& tag) {
    return {{"tag", {{"stringValue", tag}}}, {"pad", {{"stringValue", std::string(8000, 'x')}}}};
  }
  static Failure put(Store& s, const json& fields) {
    return s.write([&](Session& sess, std::int64_t now) {
      return sess.put(StoredDoc{"c", "d", fields, now, now});
    });
  }
  static std::string tagOf(Store& s) {
    std::string tag = "(absent)";
    s.read([&](Session& sess) -> Failure {
      auto d = sess.get("c", "d");
      if (d.ok() && *d) tag = (**d).fields["tag"]["stringValue"];
      return std::nullopt;
    });
    return tag;
  }
  std::filesystem::path dir_;
};

TEST_F(StoreTest, CachedDocumentsFollowWritesOfAnotherConnectionOrProcess) {
  auto a = open();
  auto b = open();  // as the staff command line would, beside the running server
  ASSERT_FALSE(put(*a, big("one")));
  EXPECT_EQ(tagOf(*a), "one");
  ASSERT_FALSE(put(*b, big("two")));
  EXPECT_EQ(tagOf(*a), "two");
  ASSERT_FALSE(b->write([](Session& s, std::int64_t) { return s.remove("c", "d"); }));
  EXPECT_EQ(tagOf(*a), "(absent)");
}

TEST_F(StoreTest, ARolledBackWriteLeavesNothingBehindInTheCache) {
  auto s = open();
  ASSERT_FALSE(put(*s, big("kept")));
  Failure err = s->write([](Session& sess, std::int64_t now) -> Failure {
    if (auto e = sess.put(StoredDoc{"c", "d", big("dropped"), now, now})) return e;
    return invalidArgument("refused after the write");
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(tagOf(*s), "kept");
}

// takeFields moves the fields out only when nobody else holds them; a reader that still holds
// the cached version keeps it unchanged, and a taken document changed in a write that is then
// rolled back leaves the stored one as it was.
TEST_F(StoreTest, TakenFieldsNeverChangeWhatOthersHold) {
  auto s = open();
  ASSERT_FALSE(put(*s, big("stored")));
  std::shared_ptr<const json> held;
  ASSERT_FALSE(s->read([&](Session& sess) -> Failure {
    auto d = sess.getShared("c", "d");
    EXPECT_TRUE(d.ok() && *d);
    if (d.ok() && *d) held = (**d).fields;
    return std::nullopt;
  }));
  ASSERT_TRUE(held);
  for (bool othersHold : {true, false}) {
    if (!othersHold) held.reset();
    Failure err = s->write([&](Session& sess, std::int64_t) -> Failure {
      auto d = sess.getShared("c", "d");
      EXPECT_TRUE(d.ok() && *d);
      if (!d.ok() || !*d) return invalidArgument("missing");
      json fields = sess.takeFields(**d);
      EXPECT_FALSE((**d).fields);
      EXPECT_EQ(fields, big("stored"));
      fields["tag"]["stringValue"] = "changed";
      return invalidArgument("rolled back");
    });
    ASSERT_TRUE(err);
    if (othersHold) EXPECT_EQ(*held, big("stored"));
    EXPECT_EQ(tagOf(*s), "stored") << othersHold;
  }
}

// An update of a large document must not parse it again: documents up to the largest a client
// writes (a full month of a large team, about 0.5 MB) stay parsed, and a written version is the
// one that later reads get.
TEST_F(StoreTest, LargeDocumentsStayParsedAcrossReadsAndWrites) {
  auto s = open();
  json fields = big("large");
  fields["pad"]["stringValue"] = std::string(600 * 1024, 'y');
  std::shared_ptr<const json> written;
  ASSERT_FALSE(s->write([&](Session& sess, std::int64_t now) -> Failure {
    SharedDoc d{"c", "d", std::make_shared<json>(fields), now, now};
    written = d.fields;
    return sess.put(d, d.fields->dump());
  }));
  auto readShared = [&] {
    std::shared_ptr<const json> got;
    s->read([&](Session& sess) -> Failure {
      auto d = sess.getShared("c", "d");
      if (d.ok() && *d) got = (**d).fields;
      return std::nullopt;
    });
    return got;
  };
  auto first = readShared();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), written.get());
  EXPECT_EQ(readShared().get(), first.get());
  EXPECT_EQ((*first)["tag"]["stringValue"], "large");
}

TEST_F(StoreTest, IndexAndListingFollowEveryWrite) {
  auto s = open();
  auto write = [&](const std::string& id, const json& fields) {
    return s->write([&](Session& sess, std::int64_t now) {
      return sess.put(StoredDoc{"teams", id, fields, now, now});
    });
  };
  json arr = {{"uids", {{"arrayValue", {{"values", {{{"stringValue", "u1"}}}}}}}}};
  ASSERT_FALSE(write("b", arr));
  ASSERT_FALSE(write("a", {{"n", {{"integerValue", "1"}}}}));
  std::vector<std::string> ids, hits;
  s->read([&](Session& sess) -> Failure {
    auto page = sess.list("teams", "", 10);
    for (auto& d : *page) ids.push_back(d.id);
    hits = *sess.lookup("teams", "uids", IndexKind::Element, "su1");
    return std::nullopt;
  });
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(hits, std::vector<std::string>{"b"});
  ASSERT_FALSE(write("b", {{"uids", {{"arrayValue", json::object()}}}}));
  s->read([&](Session& sess) -> Failure {
    hits = *sess.lookup("teams", "uids", IndexKind::Element, "su1");
    return std::nullopt;
  });
  EXPECT_TRUE(hits.empty());
}

}  // namespace
}  // namespace tavaro::cloud
