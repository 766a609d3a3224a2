#ifndef TAVARO_HOST_STATUS_H_
#define TAVARO_HOST_STATUS_H_

#include <string>
#include <utility>

namespace tavaro {

/// The outcome of an operation: success, or a failure with a message. A missing file is told
/// apart from other failures so that callers can treat it as "no data yet".
class Status {
 public:
  Status() = default;

  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(Code::kError, std::move(message)); }
  static Status NotFound(std::string message) {
    return Status(Code::kNotFound, std::move(message));
  }

  bool ok() const { return code_ == Code::kOk; }
  bool notFound() const { return code_ == Code::kNotFound; }
  /// The failure's text; empty on success.
  const std::string& message() const { return message_; }

 private:
  enum class Code { kOk, kNotFound, kError };
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = Code::kOk;
  std::string message_;
};

}  // namespace tavaro

#endif  // TAVARO_HOST_STATUS_H_
