// The floors under tavaro-cloud's commits: what SQLite alone needs, with the server's journal
// settings (WAL, synchronous=FULL), to store a document of the same size.
//
//   floor_commit update DB BYTES RUNS
//     one row of BYTES bytes of text, updated RUNS times (each update its own transaction, the
//     text changed in one place each time); prints the milliseconds of each update on a line of
//     its own.
//   floor_commit loop DB BYTES ROWS MILLIS
//     one writer in a loop for MILLIS ms, each turn one transaction updating the next of ROWS
//     rows of BYTES bytes; prints "COMMITS MILLIS".
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "floor_commit: %s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

sqlite3* openDb(const char* path) {
  sqlite3* db = nullptr;
  check(sqlite3_open(path, &db), db, "open");
  check(
      sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                   "CREATE TABLE IF NOT EXISTS docs(id INTEGER PRIMARY KEY, fields TEXT NOT NULL);",
                   nullptr, nullptr, nullptr),
      db, "setup");
  return db;
}

// Stores `text` in row `id` as one transaction of its own (autocommit).
void store(sqlite3* db, sqlite3_stmt* st, int id, const std::string& text) {
  sqlite3_bind_int(st, 1, id);
  sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  check(sqlite3_step(st), db, "write");
  sqlite3_reset(st);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: floor_commit update DB BYTES RUNS | floor_commit loop DB BYTES ROWS "
                 "MILLIS\n");
    return 2;
  }
  std::string mode = argv[1];
  sqlite3* db = openDb(argv[2]);
  const std::size_t bytes = std::strtoul(argv[3], nullptr, 10);
  std::string text(bytes, 'x');
  for (std::size_t i = 0; i < bytes; ++i) text[i] = "abcdefghijklmnopqrstuvwxyz{}\":,"[i % 31];
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO docs(id, fields) VALUES(?1, ?2) "
                           "ON CONFLICT(id) DO UPDATE SET fields=excluded.fields",
                           -1, &st, nullptr),
        db, "prepare");
  if (mode == "update" && argc == 5) {
    const int runs = std::atoi(argv[4]);
    store(db, st, 1, text);
    for (int i = 0; i < runs; ++i) {
      text[(i * 7919) % bytes] = static_cast<char>('a' + i % 26);
      auto t0 = Clock::now();
      store(db, st, 1, text);
      std::printf("%.4f\n", msSince(t0));
    }
  } else if (mode == "loop" && argc == 6) {
    const int rows = std::atoi(argv[4]);
    const double millis = std::atof(argv[5]);
    for (int r = 0; r < rows; ++r) store(db, st, r, text);
    long commits = 0;
    auto t0 = Clock::now();
    while (msSince(t0) < millis) {
      text[(commits * 7919) % bytes] = static_cast<char>('a' + commits % 26);
      store(db, st, static_cast<int>(commits % rows), text);
      ++commits;
    }
    std::printf("%ld %.1f\n", commits, msSince(t0));
  } else {
    std::fprintf(stderr, "floor_commit: unknown mode or arguments\n");
    return 2;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return 0;
}
