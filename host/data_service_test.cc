#include "host/data_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/envelope.h"
#include "host/fake_env.h"

namespace tavaro {
namespace {

class DataServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.dirs.insert("/d");
    log.open("/d/protokoll.txt");
  }

  Response call(const char* method, const std::string& body = "", bool complete = true) {
    Response res;
    int answers = 0;
    data.handle(method, body, complete, [&](const Response& r) {
      res = r;
      ++answers;
    });
    EXPECT_EQ(answers, 1);
    return res;
  }
  Response put(const std::string& body) { return call("PUT", body); }

  std::string& file() { return env.files["/d/anwesenheit-daten.json"]; }

  FakeEnv env;
  Log log{&env};
  DataService data{&env, &log, "/d"};
};

TEST_F(DataServiceTest, GetWithoutFileCreatesNothing) {
  Response r = call("GET");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.bodyText(), "{\"data\":null,\"path\":\"/d\",\"version\":0}\n");
  EXPECT_EQ(r.headerValue("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.headerValue("Cache-Control"), "no-store");
  EXPECT_EQ(env.files.count("/d/anwesenheit-daten.json"), 0u);
}

TEST_F(DataServiceTest, RoundTripWithVersionsConflictAndForce) {
  Response r = put("{\"baseVersion\":0,\"data\":{\"n\":1.50,\"s\":\"<b>\"}}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.bodyText(), "{\"version\":1}\n");
  EXPECT_EQ(env.dirs.count("/d/Sicherungen"), 0u);  // no file before: no backup

  r = call("GET");
  EXPECT_EQ(r.bodyText(),
            "{\"data\":{\"n\":1.50,\"s\":\"\\u003cb\\u003e\"},\"path\":\"/d\",\"version\":1}\n");
  Envelope e;
  ASSERT_TRUE(decodeEnvelope(file(), &e).ok());
  EXPECT_EQ(e.saved, "2027-01-01T12:00:00+01:00");

  r = put("{\"baseVersion\":0,\"data\":2}");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.bodyText(), "{\"error\":\"conflict\",\"version\":1}\n");

  r = put("{\"baseVersion\":1,\"data\":2}");
  EXPECT_EQ(r.bodyText(), "{\"version\":2}\n");
  r = put("{\"baseVersion\":0,\"force\":true,\"data\":3}");
  EXPECT_EQ(r.bodyText(), "{\"version\":3}\n");
  EXPECT_EQ(call("GET").bodyText(), "{\"data\":3,\"path\":\"/d\",\"version\":3}\n");
  // One backup for the day, holding the file as it was before the day's first save.
  std::vector<std::string> names;
  ASSERT_TRUE(env.listDir("/d/Sicherungen", &names).ok());
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(decodeEnvelope(env.files.at("/d/Sicherungen/daten-2027-01-01.json"), &e).ok());
  EXPECT_EQ(e.version, 1);
}

TEST_F(DataServiceTest, InvalidRequestsAnswer400AndChangeNothing) {
  put("{\"data\":1}");
  std::string before = file();
  for (const char* body :
       {"", "null", "{\"baseVersion\":1}", "{\"force\":\"yes\",\"data\":1}", "{\"data\":", "[1]"}) {
    Response r = put(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.bodyText(), "{\"error\":\"Ungültige Daten\"}\n") << body;
  }
  // A body cut at the limit is refused even when what was read is valid.
  Response r = call("PUT", "{\"baseVersion\":1,\"data\":2}", /*complete=*/false);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(env.dirs.count("/d/Sicherungen"), 0u);
}

TEST_F(DataServiceTest, OtherMethodsAnswer405) {
  for (const char* m : {"POST", "DELETE", "HEAD", "get", "PATCH", "OPTIONS"}) {
    Response r = call(m, "{\"data\":1}");
    EXPECT_EQ(r.status, 405) << m;
    EXPECT_EQ(r.bodyText(), "") << m;
    EXPECT_TRUE(r.headers.empty()) << m;
  }
  EXPECT_EQ(env.files.count("/d/anwesenheit-daten.json"), 0u);
}

TEST_F(DataServiceTest, CorruptFileAnswers500UnlessForced) {
  file() = "{not json";
  Response r = call("GET");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.bodyText().find("\"error\":\"Datendatei ist beschädigt: "), std::string::npos) << r.bodyText();
  r = put("{\"baseVersion\":0,\"data\":1}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(file(), "{not json");

  r = put("{\"baseVersion\":7,\"force\":true,\"data\":1}");
  EXPECT_EQ(r.bodyText(), "{\"version\":1}\n");
  EXPECT_EQ(env.files.at("/d/Sicherungen/daten-2027-01-01.json"), "{not json");

  // A version readable before the damage counts with force.
  file() = "{\"version\":41,\"saved\":5}";
  r = put("{\"force\":true,\"data\":1}");
  EXPECT_EQ(r.bodyText(), "{\"version\":42}\n");
}

TEST_F(DataServiceTest, WriteFailureIsLoggedAndAnswered500) {
  put("{\"data\":1}");
  std::string before = file();
  env.unwritable.insert("/d/anwesenheit-daten.json.tmp");
  Response r = put("{\"baseVersion\":1,\"data\":2}");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.bodyText().find("\"error\":\"Speichern fehlgeschlagen: "), std::string::npos) << r.bodyText();
  EXPECT_NE(env.logText.find(" Speichern fehlgeschlagen: "), std::string::npos);
  EXPECT_EQ(file(), before);
}

TEST_F(DataServiceTest, TheLargestVersionIsNotWrappedAround) {
  file() = "{\"version\":9223372036854775807,\"saved\":\"\",\"data\":1}";
  Response r = put("{\"baseVersion\":9223372036854775807,\"data\":2}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(file(), "{\"version\":9223372036854775807,\"saved\":\"\",\"data\":1}");
}

TEST_F(DataServiceTest, StoredVersionIgnoresErrors) {
  EXPECT_EQ(data.storedVersion(), 0);
  file() = "{\"version\":5,\"data\":[]}";
  EXPECT_EQ(data.storedVersion(), 5);
  file() = "{\"version\":6,\"saved\":false}";
  EXPECT_EQ(data.storedVersion(), 6);
  file() = "garbage";
  EXPECT_EQ(data.storedVersion(), 0);
}

TEST_F(DataServiceTest, AnswersFromWhatItKnowsUntilTheFileChanges) {
  ASSERT_EQ(put("{\"data\":0}").status, 200);
  ASSERT_EQ(put("{\"baseVersion\":1,\"data\":[1.50]}").status, 200);  // makes the day's backup
  env.reads.clear();
  Response first = call("GET");
  Response second = call("GET");
  EXPECT_EQ(second.bodyText(), "{\"data\":[1.50],\"path\":\"/d\",\"version\":2}\n");
  ASSERT_TRUE(first.sharedBody && second.sharedBody);
  EXPECT_EQ(first.sharedBody.get(), second.sharedBody.get()) << "the answer was made again";
  EXPECT_EQ(env.reads["/d/anwesenheit-daten.json"], 1) << "read for the first GET only";
  EXPECT_EQ(data.storedVersion(), 2);
  EXPECT_EQ(put("{\"baseVersion\":2,\"data\":2}").status, 200);
  EXPECT_EQ(data.storedVersion(), 3);
  EXPECT_EQ(env.reads["/d/anwesenheit-daten.json"], 1) << "a save or a ping read the file";

  // Another program writes the file: the next look sees it.
  file() = "{\"version\":40,\"data\":\"von Hand\"}";
  EXPECT_EQ(call("GET").bodyText(), "{\"data\":\"von Hand\",\"path\":\"/d\",\"version\":40}\n");
  EXPECT_EQ(data.storedVersion(), 40);
  EXPECT_EQ(put("{\"baseVersion\":3,\"data\":3}").status, 409);
  file() = "{\"version\":41,\"data\":";  // damaged by hand
  EXPECT_EQ(call("GET").status, 500);
  EXPECT_EQ(put("{\"baseVersion\":41,\"data\":3}").status, 500);
  env.files.erase("/d/anwesenheit-daten.json");
  EXPECT_EQ(call("GET").bodyText(), "{\"data\":null,\"path\":\"/d\",\"version\":0}\n");
}

TEST_F(DataServiceTest, ReadsGoOnWhileASaveIsWrittenAndAHandEditMeanwhileIsChecked) {
  ASSERT_EQ(put("{\"data\":\"alt\"}").status, 200);
  std::string bigData = "[" + std::string(3 * kEnvelopePiece, '7') + "]";
  int during = 0;
  env.beforeAppend = [&](const std::string&) {
    if (during++ != 2) return;
    // The save is half written: a read and a ping answer at once, from the old file.
    std::int64_t seen = -1;
    std::string got;
    std::thread reader([&] {
      seen = data.storedVersion();
      got = std::string(call("GET").bodyText());
    });
    reader.join();  // would never return if the save held the data lock here
    EXPECT_EQ(seen, 1);
    EXPECT_NE(got.find("\"alt\""), std::string::npos) << got;
  };
  EXPECT_EQ(put("{\"baseVersion\":1,\"data\":" + bigData + "}").bodyText(), "{\"version\":2}\n");
  EXPECT_GT(during, 2);

  // Another program writes the data file while a save is being written: the save is checked
  // again against what it wrote.
  during = 0;
  env.beforeAppend = [&](const std::string&) {
    if (during++ == 1) file() = "{\"version\":9,\"data\":\"von Hand\"}";
  };
  Response r = put("{\"baseVersion\":2,\"data\":" + bigData + "}");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.bodyText(), "{\"error\":\"conflict\",\"version\":9}\n");
  EXPECT_EQ(file(), "{\"version\":9,\"data\":\"von Hand\"}");
  env.beforeAppend = nullptr;
}

TEST_F(DataServiceTest, ABadSaveIsRefusedWithoutWaitingForTheDataLock) {
  auto* held = new DataService(&env, &log, "/d");  // leaked: its lock is never given back
  std::thread([held] { held->lockForever(); }).join();
  Response r;
  std::thread([&] {
    held->handle("PUT", "{\"data\":", true, [&](const Response& res) { r = res; });
  }).join();
  EXPECT_EQ(r.status, 400);
  r = Response();
  std::thread([&] {
    held->handle("PUT", "{\"data\":1}", false, [&](const Response& res) { r = res; });
  }).join();
  EXPECT_EQ(r.status, 400) << "a broken-off body";
}

TEST_F(DataServiceTest, TheAnswerIsSentWhileTheDataLockIsHeld) {
  std::atomic<bool> otherDone{false};
  bool doneDuringAnswer = true;
  std::thread other;
  data.handle(
      "GET", "", true,
      [&](const Response&) {
        other = std::thread([&] {
          (void)data.storedVersion();
          otherDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        doneDuringAnswer = otherDone;
      });
  other.join();
  EXPECT_FALSE(doneDuringAnswer) << "another data access ran while the answer was written";
  EXPECT_TRUE(otherDone);
}

}  // namespace
}  // namespace tavaro
