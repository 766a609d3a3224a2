#ifndef TAVARO_HOST_DATA_SERVICE_H_
#define TAVARO_HOST_DATA_SERVICE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "host/env.h"
#include "host/envelope.h"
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

  /// Answers /api/data: GET reads the file, PUT stores a save request with the version
  /// check, every other method answers 405 without a body. `body` is the whole request body
  /// as it arrived; `bodyComplete` is false when it was longer than `kMaxSaveBody` or broke
  /// off (such a body is never stored). A PUT's body is checked before any lock is taken;
  /// the data lock is held for the version check and the backup, and again for putting the
  /// new file in place, while the new file is formed and written without it (saves wait for
  /// each other there), so reads and pings never wait for a save's formatting.
  void handle(std::string_view method, std::string_view body, bool bodyComplete,
              const Responder& respond);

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

  // Brings `known_` up to the file's present state: a look at the file's status, and only
  // when it changed (another program wrote it, or it is the first look) a new read.
  // `withAnswer` also makes the GET answer when there is none yet.
  const Known& current(bool withAnswer);
  Response get();
  // Stores a checked save request (under `saveMu_`).
  Response put(const SaveRequest& req);

  Env* env_;
  Log* log_;
  std::string dataDir_;
  std::string dataFile_;
  std::mutex mu_;      // the data lock
  std::mutex saveMu_;  // one save at a time writes the temporary file; taken before mu_
  Known known_;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_DATA_SERVICE_H_
