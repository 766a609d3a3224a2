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
  /// off (such a body is never stored). A PUT's body is checked before the data lock is
  /// taken, so the lock is held only for reading, backing up and writing the file, and until
  /// `respond` has returned.
  void handle(std::string_view method, std::string_view body, bool bodyComplete,
              const Responder& respond);

  /// The stored version as far as it can be read (errors ignored), under the data lock.
  std::int64_t storedVersion();

  /// Takes the data lock and never gives it back: a data request under way finishes first
  /// and no other begins. For the end of the process.
  void lockForever();

 private:
  Response get();
  Response put(const SaveRequest& req, const EnvelopeFile& current, std::string* fileText);

  Env* env_;
  Log* log_;
  std::string dataDir_;
  std::string dataFile_;
  std::mutex mu_;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_DATA_SERVICE_H_
