#include "host/guard.h"

#include <string>

namespace tavaro {

bool requestAllowed(const Request& req, int port) {
  const std::string* hostValue = req.header("Host");
  std::string host, hostPort;
  if (hostValue == nullptr || !splitHostPort(*hostValue, &host, &hostPort)) return false;
  if (host != "127.0.0.1" && host != "localhost") return false;

  if (const std::string* origin = req.header("Origin")) {
    std::string p = std::to_string(port);
    if (*origin != "http://127.0.0.1:" + p && *origin != "http://localhost:" + p) return false;
  }
  if (const std::string* site = req.header("Sec-Fetch-Site")) {
    if (*site != "same-origin" && *site != "none") return false;
  }
  return true;
}

Response forbiddenResponse() { return textResponse(403, "forbidden\n"); }

}  // namespace tavaro
