/*
 * Decides from the Host, Origin and Sec-Fetch-Site headers whether a request is let through, and
 * builds the two plain-text refusals.
 */
#include "host/guard.h"

#include <string>

namespace tavaro {

GuardVerdict guardRequest(const Request& req, int port) {
  // Runs before the single-value lookups below, so two Host headers give kBadRequest even when
  // both are right.
  for (const char* name : {"Host", "Origin", "Sec-Fetch-Site"}) {
    if (req.headerCount(name) > 1) return GuardVerdict::kBadRequest;
  }
  const std::string* hostValue = req.header("Host");
  std::string host, hostPort;
  if (hostValue == nullptr || !splitHostPort(*hostValue, &host, &hostPort)) {
    return GuardVerdict::kForbidden;
  }
  std::string p = std::to_string(port);
  // The port is compared as text: "047831" does not match 47831.
  if ((host != "127.0.0.1" && host != "localhost") || hostPort != p) {
    return GuardVerdict::kForbidden;
  }
  if (const std::string* origin = req.header("Origin")) {
    if (*origin != "http://127.0.0.1:" + p && *origin != "http://localhost:" + p) {
      return GuardVerdict::kForbidden;
    }
  }
  if (const std::string* site = req.header("Sec-Fetch-Site")) {
    if (*site != "same-origin" && *site != "none") return GuardVerdict::kForbidden;
  }
  return GuardVerdict::kAllow;
}

Response forbiddenResponse() { return textResponse(403, "forbidden\n"); }

Response badRequestResponse() { return textResponse(400, "bad request\n"); }

}  // namespace tavaro
