#ifndef TAVARO_HOST_GUARD_H_
#define TAVARO_HOST_GUARD_H_

#include "host/http_types.h"

namespace tavaro {

/// Tells whether a request may reach the local API and the client's files. It may when
///  - its Host names exactly "127.0.0.1" or "localhost" with a port (letter case counts), and
///  - it carries no Origin header, or one equal to "http://127.0.0.1:{port}" or
///    "http://localhost:{port}" for the port the host listens on, and
///  - it carries no Sec-Fetch-Site header, or one equal to "same-origin" or "none".
/// So other web pages the user visits cannot make the browser end the program, open the
/// file manager or read the data.
bool requestAllowed(const Request& req, int port);

/// The refusal: 403, text/plain, "forbidden" and a line feed.
Response forbiddenResponse();

}  // namespace tavaro

#endif  // TAVARO_HOST_GUARD_H_
