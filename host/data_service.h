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
/// to it.
class DataService {
 public:
  DataService(Env* env, Log* log, std::string dataDir);

  const std::string& dataDir() const { return dataDir_; }
  const std::string& dataFile() const { return dataFile_; }

  /// Reads the request body into `*body`; gives false when it was longer than the limit
  /// (then `*body` holds what was read).
  using BodyReader = std::function<bool(std::string* body)>;

  /// Sends the answer.
  using Responder = std::function<void(const Response& res)>;

  /// Answers /api/data under the data lock, which is taken before the method test and the
  /// body read and held until `respond` has returned: GET reads the file, PUT stores a save
  /// request with the version check, every other method answers 405 without a body.
  void handle(std::string_view method, const BodyReader& readBody, const Responder& respond);

  /// The stored version as far as it can be read (errors ignored), under the data lock.
  std::int64_t storedVersion();

  /// Takes the data lock and never gives it back: a data request under way finishes first
  /// and no other begins. For the end of the process.
  void lockForever();

 private:
  Response answer(std::string_view method, const BodyReader& readBody);
  Response get();
  Response put(bool valid, const SaveRequest& req, const EnvelopeFile& current,
               std::string* fileText);

  Env* env_;
  Log* log_;
  std::string dataDir_;
  std::string dataFile_;
  std::mutex mu_;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_DATA_SERVICE_H_
