// Failures returned as values: an error with the service's HTTP code, status word and message,
// and a value-or-error wrapper used across the module boundaries of tavaro-cloud.
#ifndef TAVARO_CLOUD_OUTCOME_H_
#define TAVARO_CLOUD_OUTCOME_H_

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tavaro::cloud {

/// A refusal or failure in the document service's terms: HTTP code, status word, message.
struct Error {
  int code = 400;
  std::string status = "INVALID_ARGUMENT";
  std::string message;
};

inline Error invalidArgument(std::string message) {
  return {400, "INVALID_ARGUMENT", std::move(message)};
}
inline Error notFound(std::string message) { return {404, "NOT_FOUND", std::move(message)}; }
inline Error failedPrecondition(std::string message) {
  return {400, "FAILED_PRECONDITION", std::move(message)};
}
inline Error alreadyExists(std::string message) {
  return {409, "ALREADY_EXISTS", std::move(message)};
}
inline Error permissionDenied() {
  return {403, "PERMISSION_DENIED", "Missing or insufficient permissions."};
}
inline Error internalError(std::string message) { return {500, "INTERNAL", std::move(message)}; }

/// Either a value or an Error.
template <typename T>
class Outcome {
 public:
  Outcome(T value) : v_(std::move(value)) {}
  Outcome(Error error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

/// What an operation that yields nothing answers: its failure, or nothing (nullopt) when it
/// succeeded. `if (auto f = step()) return f;` passes a failure on.
using Failure = std::optional<Error>;

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_OUTCOME_H_
