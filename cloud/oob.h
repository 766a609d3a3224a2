// Random secrets handed to clients (reset codes, refresh tokens), their stored digests, and the
// outbox folder that stands in for sending mail.
#ifndef TAVARO_CLOUD_OOB_H_
#define TAVARO_CLOUD_OOB_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "outcome.h"

namespace tavaro::cloud {

/// `bytes` random bytes from the system's secure generator, as URL-safe base64 without padding.
std::string randomUrlToken(std::size_t bytes);

/// The digest under which a random secret is stored (BLAKE2b-256, lower-case hex). Only fit for
/// secrets with at least 128 bits of randomness, which need no salt or stretching.
std::string secretDigest(std::string_view secret);

/// The password-reset link for `code`: {siteBase}/__/auth/action?mode=resetPassword&oobCode=...
/// (a trailing slash of siteBase is dropped; the code is URL-safe already).
std::string resetLink(std::string_view siteBase, std::string_view code);

/// One message placed in the outbox instead of being mailed.
struct OutboxMail {
  std::string to;
  std::string subject;
  std::string body;
};

/// Writes `mail` as a new text file into `dir` (created when missing), readable only by the
/// owner, atomically (no reader ever sees half a file). The file name starts with the UTC time
/// from `nowMillis` so names sort by time. Answers the file's path.
Outcome<std::string> writeOutboxMail(const std::string& dir, const OutboxMail& mail,
                                     std::int64_t nowMillis);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_OOB_H_
