#ifndef TAVARO_HOST_DATA_SERVICE_H_
#define TAVARO_HOST_DATA_SERVICE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/env.h"
#include "host/envelope.h"
#include "host/http_exchange.h"
#include "host/http_types.h"
#include "host/log.h"
#include "host/save_request.h"

namespace tavaro {

/// Largest accepted body of PUT /api/data.
inline constexpr std::size_t kMaxSaveBody = 52428800;  // 50 MiB

/// The local data file behind /api/data, and the data lock that serialises every access
/// to the file.
class DataService {
 public:
  DataService(Env* env, Log* log, std::string dataDir);

  const std::string& dataDir() const { return dataDir_; }
  const std::string& dataFile() const { return dataFile_; }

  /// Sends the answer.
  using Responder = std::function<void(const Response& res)>;

  /// A save whose body is still arriving. It checks the body as its bytes come and writes the
  /// new file's `data` text (in pieces, on their way to the disk) into a file without a name,
  /// so that once the body is whole only the head of the file, a flush and a rename are left.
  /// It holds no lock, and nothing it writes can take the data file's place before the save
  /// has been judged whole, so a body refused or cut off half-way changes nothing.
  class IncomingSave : public BodyWatcher {
   public:
    IncomingSave(const IncomingSave&) = delete;
    IncomingSave& operator=(const IncomingSave&) = delete;

    /// Goes on with the body: `soFar` is all of it that has arrived. One call at a time.
    void arrived(std::string_view soFar) override { reader_.advance(soFar); }

   private:
    friend class DataService;
    explicit IncomingSave(DataService* service);
    // Takes a piece of the `data` text; false when it cannot be written ahead.
    bool piece(std::string_view bytes);

    DataService* service_;
    SaveRequestReader reader_;
    PreformedEnvelope file_;
    bool started_ = false;  // the unnamed file was asked for
    bool written_ = true;   // every piece went into it
  };

  /// A new save whose body is about to arrive.
  std::unique_ptr<IncomingSave> incomingSave();

  /// Answers /api/data: GET reads the file, PUT stores a save request with the version
  /// check, every other method answers 405 without a body. `body` is the whole request body
  /// as it arrived; `bodyComplete` is false when it was longer than `kMaxSaveBody` or broke
  /// off (such a body is never stored). `incoming`, when given, is the save that saw the
  /// body arrive (made by `incomingSave`); without it the body is taken whole now. A PUT's
  /// body is checked, and its `data` text formed and written ahead, before any lock is
  /// taken; the data lock is held for the version check and the backup, and again for
  /// putting the new file in place (saves wait for each other from the check on), so reads
  /// and pings never wait for a save's formatting.
  void handle(std::string_view method, std::string_view body, bool bodyComplete,
              const Responder& respond, IncomingSave* incoming = nullptr);

  /// The stored version as far as it can be read (errors ignored), under the data lock.
  std::int64_t storedVersion();

  /// Takes the data lock and never gives it back: a data request under way (a save whose
  /// body is whole included) finishes first and no other begins. For the end of the
  /// process.
  void lockForever();

 private:
  // What is known of the data file in one state of it (under the data lock): what
  // `readEnvelope` gives, and once a GET asked for it, the whole 200 answer, ready to send.
  struct Known {
    bool valid = false;
    FileStatus state;
    std::int64_t version = 0;
    Status status;
    std::shared_ptr<const std::string> answer;
  };

  // The version the next save will most likely store, without waiting for the data lock.
  std::int64_t likelyNextVersion();
  // Brings `known_` up to the file's present state: a look at the file's status, and only
  // when it changed (another program wrote it, or it is the first look) a new read.
  // `withAnswer` also makes the GET answer when there is none yet.
  const Known& current(bool withAnswer);
  Response get();
  // Stores a checked save request (under `saveMu_`), with its data text written ahead into
  // `pre` when given (else, or when that file cannot be used, as a named temporary file).
  Response put(const SaveRequest& req, PreformedEnvelope* pre);

  Env* env_;
  Log* log_;
  std::string dataDir_;
  std::string dataFile_;
  std::mutex mu_;      // the data lock
  std::mutex saveMu_;  // one save at a time writes the temporary file; taken before mu_
  Known known_;
  // The version last known (-1: none yet), for a save that guesses its version without
  // waiting for the data lock.
  std::atomic<std::int64_t> versionHint_{-1};
};

}  // namespace tavaro

#endif  // TAVARO_HOST_DATA_SERVICE_H_
