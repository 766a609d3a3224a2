/*
 * Runs a DataService over a fake environment whose files, clock and failures are plain fields, so
 * each test can arrange a state, send a request and then look at both the answer and what reached
 * the files. Most requests go through `call`, which hands the body over whole; the later tests
 * feed a body to an IncomingSave first and then pass both to `handle`. Counters in the fake tell
 * apart ways of working that give the same answer: reads of the data file, pieces written, unnamed
 * files made. Questions about locks are settled with threads, where a wrong wait shows as a join
 * that never returns.
 */
#include "host/data_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "host/envelope.h"
#include "host/fake_env.h"
#include "host/save_request.h"

namespace tavaro {
namespace {

// The members are built in the order env, log, data, because the later ones take pointers to the
// earlier ones. All three exist before SetUp adds the folder "/d", so the service is constructed
// while its data folder is still absent.
class DataServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.dirs.insert("/d");
    log.open("/d/protokoll.txt");
  }

  // The answer is copied into a local by reference capture, so `handle` has to call the responder
  // before it returns. The counter catches a request that is answered twice or not at all, which
  // the copied answer alone would not show.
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

  // Indexing the map creates an empty entry when the file is missing. Tests that expect no file
  // therefore ask `env.files.count` and don't call this, and tests that need a hand-made file
  // simply assign to it.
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

  // The stored version is 1, so base 0 conflicts and the answer names the version to catch up
  // with. The same stale base passes below once `force` is set, and the version still goes up by
  // one, from 2 to 3.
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
  // The first save found no file, so the second made the backup, of version 1. Had the forced
  // third save replaced it, version 2 would stand here.
  EXPECT_EQ(e.version, 1);
}

TEST_F(DataServiceTest, InvalidRequestsAnswer400AndChangeNothing) {
  // With no file yet, a request that names no base version is accepted; this gives the refused
  // bodies something they could damage.
  put("{\"data\":1}");
  std::string before = file();
  // In order: no text, not an object, no `data` member, a `force` that is not a boolean, text that
  // ends too early, and an array in place of the object.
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
  // A data file exists, so a save that got as far as the backup would have made this folder. Its
  // absence shows that the body is judged first.
  EXPECT_EQ(env.dirs.count("/d/Sicherungen"), 0u);
}

TEST_F(DataServiceTest, OtherMethodsAnswer405) {
  // The lower-case "get" belongs here because method names are compared with their case.
  for (const char* m : {"POST", "DELETE", "HEAD", "get", "PATCH", "OPTIONS"}) {
    Response r = call(m, "{\"data\":1}");
    EXPECT_EQ(r.status, 405) << m;
    EXPECT_EQ(r.bodyText(), "") << m;
    EXPECT_TRUE(r.headers.empty()) << m;
  }
  EXPECT_EQ(env.files.count("/d/anwesenheit-daten.json"), 0u);
}

TEST_F(DataServiceTest, CorruptFileAnswers500UnlessForced) {
  // A damaged file blocks an ordinary save, so that nobody overwrites it unknowingly. A forced
  // save goes through: no version can be read, so counting starts from 0 and gives 1, whatever
  // `baseVersion` says (7 here). The damaged bytes go into the backup unchanged.
  file() = "{not json";
  Response r = call("GET");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.bodyText().find("\"error\":\"Datendatei ist beschädigt: "), std::string::npos)
      << r.bodyText();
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
  // The new file has to pass through this temporary name before it can replace the data file, so
  // blocking the name makes the save fail while the old file is still in place.
  env.unwritable.insert("/d/anwesenheit-daten.json.tmp");
  Response r = put("{\"baseVersion\":1,\"data\":2}");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.bodyText().find("\"error\":\"Speichern fehlgeschlagen: "), std::string::npos)
      << r.bodyText();
  EXPECT_NE(env.logText.find(" Speichern fehlgeschlagen: "), std::string::npos);
  EXPECT_EQ(file(), before);
}

// The version is the largest a signed 64-bit integer holds, and adding one would overflow. The
// base matches, so the refusal is a 500 and not a conflict, and the file stays as it was.
TEST_F(DataServiceTest, TheLargestVersionIsNotWrappedAround) {
  file() = "{\"version\":9223372036854775807,\"saved\":\"\",\"data\":1}";
  Response r = put("{\"baseVersion\":9223372036854775807,\"data\":2}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(file(), "{\"version\":9223372036854775807,\"saved\":\"\",\"data\":1}");
}

// A missing file and unreadable text both give 0, but a version that can be read counts even when
// another member has the wrong type, as in the third case with version 6.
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
  // Two saves are needed before the read counter is cleared: the first creates the file and the
  // second makes the day's backup, so the saves measured below have no backup left to make.
  ASSERT_EQ(put("{\"data\":0}").status, 200);
  ASSERT_EQ(put("{\"baseVersion\":1,\"data\":[1.50]}").status, 200);  // makes the day's backup
  env.reads.clear();
  Response first = call("GET");
  Response second = call("GET");
  EXPECT_EQ(second.bodyText(), "{\"data\":[1.50],\"path\":\"/d\",\"version\":2}\n");
  ASSERT_TRUE(first.sharedBody && second.sharedBody);
  // Comparing the pointers, not the texts, proves that both GETs share one string that was built
  // once.
  EXPECT_EQ(first.sharedBody.get(), second.sharedBody.get()) << "the answer was made again";
  EXPECT_EQ(env.reads["/d/anwesenheit-daten.json"], 1) << "read for the first GET only";
  EXPECT_EQ(data.storedVersion(), 2);
  // A save brings the remembered state forward itself. The version moves from 2 to 3 and the read
  // count stays at 1.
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
  // Base 41 equals the version still legible in the damaged text, so this is no conflict; the
  // damage alone makes the save fail.
  EXPECT_EQ(put("{\"baseVersion\":41,\"data\":3}").status, 500);
  env.files.erase("/d/anwesenheit-daten.json");
  EXPECT_EQ(call("GET").bodyText(), "{\"data\":null,\"path\":\"/d\",\"version\":0}\n");
}

// The hook runs on the saving thread before each append, which lets the test act at a chosen point
// in the middle of a save. The data text is three pieces of digits plus two brackets, so there are
// enough appends to reach that point.
TEST_F(DataServiceTest, ReadsGoOnWhileASaveIsWrittenAndAHandEditMeanwhileIsChecked) {
  ASSERT_EQ(put("{\"data\":\"alt\"}").status, 200);
  std::string bigData = "[" + std::string(3 * kEnvelopePiece, '7') + "]";
  int during = 0;
  env.beforeAppend = [&](const std::string&) {
    // The counter is compared before it is raised, so the body below runs once, at the third
    // append. The check that `during` exceeds 2 afterwards proves that this point was reached.
    if (during++ != 2) return;
    // The save is half written: a read and a ping answer at once, from the old file.
    std::int64_t seen = -1;
    std::string got;
    // The reads need a thread of their own: the hook runs inside the save, and a thread that locks
    // a std::mutex it already holds has undefined behaviour.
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
    // The edit lands at the second append. The save's base 2 was right when it began, so the 409
    // with version 9 can only come from a look at the file after the edit.
    if (during++ == 1) file() = "{\"version\":9,\"data\":\"von Hand\"}";
  };
  Response r = put("{\"baseVersion\":2,\"data\":" + bigData + "}");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.bodyText(), "{\"error\":\"conflict\",\"version\":9}\n");
  EXPECT_EQ(file(), "{\"version\":9,\"data\":\"von Hand\"}");
  // The hook refers to locals of this test, while `env` belongs to the fixture and outlives them.
  env.beforeAppend = nullptr;
}

// The lock is taken on a thread that then ends, so nobody can release it. Each request runs on
// another thread, and if it waited for the lock the join would hang. The second body is valid
// JSON, so there the `false` for completeness alone must cause the 400.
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

// The responder starts a second access and gives it 50 ms in which it must not finish. The join
// has to wait until `handle` has returned; inside the responder it would wait for a thread that
// itself waits for the lock.
TEST_F(DataServiceTest, TheAnswerIsSentWhileTheDataLockIsHeld) {
  std::atomic<bool> otherDone{false};
  bool doneDuringAnswer = true;
  std::thread other;
  data.handle("GET", "", true, [&](const Response&) {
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

// A save body whose data text fills several pieces of the file.
std::string bigSave(std::int64_t baseVersion, int teams = 20000) {
  std::string data = "{\"teams\":[";
  for (int t = 0; t < teams; ++t) {
    if (t > 0) data += ",";
    data += "{\"id\":\"t" + std::to_string(t) + "\",\"note\":\"<b> & \xC3\xA4\",\"n\":[1.50,2,3]}";
  }
  data += "]}";
  return "{\"baseVersion\":" + std::to_string(baseVersion) + ",\"data\":" + data + "}";
}

// Feeds `body` to `incoming` in growing prefixes of `step` bytes, as a connection would.
void arriveInSteps(DataService::IncomingSave* incoming, std::string_view body, size_t step) {
  for (size_t k = step; k < body.size(); k += step) incoming->arrived(body.substr(0, k));
}

// Each body is stored twice: once in a fresh environment without unnamed files, which forces the
// named temporary file, and once written ahead. The answers and the file bytes must be identical,
// so the way a save was written can't be seen from its result.
TEST_F(DataServiceTest, ADataTextWrittenAheadGivesTheFileANamedTemporaryFileGives) {
  const std::string bodies[] = {
      "{\"data\":{\"n\":1.50,\"s\":\"<b>\"}}",
      "{\"baseVersion\":0,\"force\":true,\"data\":null}",
      "{\"data\":\"line\xE2\x80\xA8para\"}",
      "{\"data\":1,\"data\":{\"the last\":\"counts\"}}",
      bigSave(0),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    FakeEnv named;
    named.dirs.insert("/d");
    named.unnamedFiles = false;
    Log namedLog(&named);
    DataService classic(&named, &namedLog, "/d");
    Response want;
    classic.handle("PUT", body, true, [&](const Response& r) { want = r; });
    ASSERT_EQ(want.status, 200) << want.bodyText();
    ASSERT_EQ(named.unnamedCreated, 0);

    // Removing the file puts this service back at version 0, like the fresh one it is compared
    // with, and clearing the counters makes them count this body alone.
    env.files.erase("/d/anwesenheit-daten.json");
    env.durableWrites.clear();
    env.pieces.clear();
    env.unnamedCreated = 0;
    auto incoming = data.incomingSave();
    arriveInSteps(incoming.get(), body, 1000);
    Response got;
    data.handle(
        "PUT", body, true, [&](const Response& r) { got = r; }, incoming.get());
    EXPECT_EQ(got.bodyText(), want.bodyText());
    EXPECT_EQ(file(), named.files.at("/d/anwesenheit-daten.json"));
    EXPECT_EQ(env.files.count("/d/anwesenheit-daten.json.tmp"), 0u);
    // This is 1 even for the body with two `data` members, because writing ahead begins with the
    // first of them, before the second is known.
    EXPECT_EQ(env.unnamedCreated, 1);
    bool twice = body.find("\"data\":1,\"data\"") != std::string::npos;
    // Written ahead and flushed before it got its name; only a body with two data members
    // (whose text formed ahead is not the one that counts) wrote the named file.
    EXPECT_EQ(env.durableWrites, std::vector<std::string>{"/d/anwesenheit-daten.json.tmp"});
    EXPECT_EQ(env.pieces.count("/d/anwesenheit-daten.json.tmp"), twice ? 1u : 0u);
  }
}

// Each case gets far enough to write pieces ahead and is then turned down for a different reason.
// The whole file map is compared, so a leftover temporary file would fail the test as surely as a
// changed data file.
TEST_F(DataServiceTest, ABodyRefusedOrCutOffHalfWayChangesNothing) {
  ASSERT_EQ(put("{\"data\":\"alt\"}").status, 200);
  // Another day: a save that got through would make a backup.
  env.local.day = 2;
  std::string before = file();
  std::map<std::string, std::string> filesBefore = env.files;
  std::string good = bigSave(1);
  std::string bad = good;
  bad[bad.size() / 2] = '\x01';  // a control character inside a string
  struct Case {
    const char* what;
    const std::string* body;
    bool complete;
    int status;
  } cases[] = {
      {"refused half-way", &bad, true, 400},
      {"cut off half-way", &good, false, 400},
      {"stale base version", &good, true, 409},
  };
  // The stored version is 1, so base 0 is stale while `good` with base 1 is not. The table's third
  // entry is pointed at this text only now because the string is declared after the table.
  std::string stale = bigSave(0);
  cases[2].body = &stale;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.unnamedPieces = 0;
    auto incoming = data.incomingSave();
    arriveInSteps(incoming.get(), *c.body, 4096);
    // This has to be asked before `handle` runs; afterwards the pieces could have been written by
    // `handle` itself.
    EXPECT_GT(env.unnamedPieces, 0) << "nothing was written while the body arrived";
    std::string_view body = *c.body;
    // The reader has already seen nearly the whole valid body, and `handle` is now told that it
    // broke off at the half. What was written ahead must not be stored.
    if (!c.complete) body = body.substr(0, body.size() / 2);
    Response r;
    data.handle(
        "PUT", body, c.complete, [&](const Response& res) { r = res; }, incoming.get());
    EXPECT_EQ(r.status, c.status) << r.bodyText();
    EXPECT_EQ(file(), before);
    EXPECT_EQ(env.files, filesBefore) << "a file was added, changed or removed";
    EXPECT_EQ(env.dirs.count("/d/Sicherungen"), 0u) << "a refused save made a backup";
  }
  // The base version 1 still fits after three refusals, and the service can still store.
  EXPECT_EQ(put(good).bodyText(), "{\"version\":2}\n");
}

// In every case writing ahead is given up at a different stage: when the file is created, while
// pieces go in, when it gets its name, or when the head no longer fits. The client must not
// notice, so the answer is the same each time.
TEST_F(DataServiceTest, WhenTheDataTextCannotBeWrittenAheadTheFileIsWrittenAsBefore) {
  std::string body = bigSave(0);
  SaveRequest req;
  ASSERT_TRUE(decodeSaveRequest(body, &req));
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> meanwhile;  // between the body's arrival and the save's check
  } cases[] = {
      {"no unnamed files", [&] { env.unnamedFiles = false; }, [] {}},
      {"writing it fails", [&] { env.failUnnamedWrites = true; }, [] {}},
      {"it cannot be named", [&] { env.failLink.insert("/d/anwesenheit-daten.json.tmp"); }, [] {}},
      {"the clock's offset changed: the head is shorter", [] {},
       [&] { env.local.utcOffsetSeconds = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.files.erase("/d/anwesenheit-daten.json");
    env.unnamedFiles = true;
    env.failUnnamedWrites = false;
    env.failLink.clear();
    env.local.utcOffsetSeconds = 3600;
    env.pieces.clear();
    // `arrange` must come before the save is made, since it decides what happens while the body
    // arrives; `meanwhile` changes the clock only after the text has been written ahead.
    c.arrange();
    auto incoming = data.incomingSave();
    arriveInSteps(incoming.get(), body, 65536);
    c.meanwhile();
    Response r;
    data.handle(
        "PUT", body, true, [&](const Response& res) { r = res; }, incoming.get());
    EXPECT_EQ(r.bodyText(), "{\"version\":1}\n");
    // The expected text is formed with the clock as it is now, so in the last case the file must
    // carry the new offset and not the one in force when the body arrived.
    EXPECT_EQ(file(), encodeEnvelope(1, formatSaved(env.local), req.data));
    EXPECT_GT(env.pieces["/d/anwesenheit-daten.json.tmp"], 1) << "not written as before";
    EXPECT_EQ(env.files.count("/d/anwesenheit-daten.json.tmp"), 0u);
  }
  // A version that grew by a digit meanwhile (another program wrote the file).
  file() = "{\"version\":9,\"data\":1}";
  auto incoming = data.incomingSave();
  // The body is forced so that the edit below leads to a longer version and not to a conflict.
  std::string forced = "{\"force\":true,\"data\":" + std::string(req.data) + "}";
  arriveInSteps(incoming.get(), forced, 65536);
  // With 9 in the file the next version looks like 10, two digits; after this edit it is 100,
  // three digits. The head stands in front of the data text, so a longer head doesn't fit and the
  // file has to be written anew.
  file() = "{\"version\":99,\"data\":1}";
  Response r;
  data.handle(
      "PUT", forced, true, [&](const Response& res) { r = res; }, incoming.get());
  EXPECT_EQ(r.bodyText(), "{\"version\":100}\n");
  EXPECT_EQ(file(), encodeEnvelope(100, formatSaved(env.local), req.data));
}

// The lock is gone before the save is even created, so both making it and feeding it must manage
// without. The leaked service also stays alive for the pointer that `incoming` keeps to it.
TEST_F(DataServiceTest, ABodyArrivingWaitsForNoLock) {
  auto* held = new DataService(&env, &log, "/d");  // leaked: its lock is never given back
  std::thread([held] { held->lockForever(); }).join();
  std::string body = bigSave(0);
  auto incoming = held->incomingSave();
  std::thread([&] { arriveInSteps(incoming.get(), body, 65536); }).join();  // would hang
  EXPECT_GT(env.unnamedPieces, 1);
}

}  // namespace
}  // namespace tavaro
