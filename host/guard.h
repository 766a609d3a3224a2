#ifndef TAVARO_HOST_GUARD_H_
#define TAVARO_HOST_GUARD_H_

#include "host/http_types.h"

namespace tavaro {

/// What the host guard makes of a request.
enum class GuardVerdict {
  kAllow,
  kForbidden,   // 403: not for this host, or from another web page
  kBadRequest,  // 400: a header the guard reads is repeated
};

/// Tells whether a request may reach the local API and the client's files. It may when
///  - it carries exactly one Host header, naming exactly "127.0.0.1" or "localhost" (letter
///    case counts) with the port the host listens on, and
///  - it carries no Origin header, or one equal to "http://127.0.0.1:{port}" or
///    "http://localhost:{port}", and
///  - it carries no Sec-Fetch-Site header, or one equal to "same-origin" or "none".
/// A repeated Host, Origin or Sec-Fetch-Site header makes the request a bad one: which of the
/// copies counts would be a guess. So other web pages the user visits cannot make the
/// browser end the program, open the file manager or read the data.
GuardVerdict guardRequest(const Request& req, int port);

/// The refusal: 403, text/plain, "forbidden" and a line feed.
Response forbiddenResponse();

/// The answer to a request with a repeated guarded header: 400, text/plain, "bad request"
/// and a line feed.
Response badRequestResponse();

}  // namespace tavaro

#endif  // TAVARO_HOST_GUARD_H_
