/*
 * Implements header access on requests and responses, two helpers that fill a response, and the
 * parsing of host:port pairs and percent-encoded paths. Header lookups share one name comparison
 * and run in list order, so the first match counts. The parsers report malformed input by
 * returning false.
 */
#include "host/http_types.h"

namespace tavaro {

const std::string* Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (namesMatch(h.name, name)) return &h.value;
  }
  return nullptr;
}

int Request::headerCount(std::string_view name) const {
  int n = 0;
  for (const Header& h : headers) {
    if (namesMatch(h.name, name)) ++n;
  }
  return n;
}

// Replaces the first header of that name and appends only when there is none, so repeated calls
// add no duplicates.
void Response::setHeader(std::string name, std::string value) {
  for (Header& h : headers) {
    if (namesMatch(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  }
  headers.push_back({std::move(name), std::move(value)});
}

std::string Response::headerValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (namesMatch(h.name, name)) return h.value;
  }
  return "";
}

void jsonOut(Response* res, int status, const JsonObject& value) {
  res->setHeader("Content-Type", "application/json; charset=utf-8");
  res->setHeader("Cache-Control", "no-store");
  res->status = status;
  res->body = value.text();
  // Drops a static or shared body set earlier, leaving the text in body as the only one.
  res->hasStaticBody = false;
  res->sharedBody.reset();
}

Response textResponse(int status, std::string body) {
  Response res;
  res.status = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.body = std::move(body);
  return res;
}

bool splitHostPort(std::string_view hp, std::string* host, std::string* port) {
  // The last colon separates the port: "[::1]:80" gives "::1" and "80". An empty port, as in
  // "localhost:", is accepted, and the outputs are written only on success.
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;  // missing port
  std::string_view h;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return false;
    if (end + 1 != colon) return false;  // "[::1]x:80" or no port after "]"
    h = hp.substr(1, end - 1);
  } else {
    h = hp.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return false;  // too many colons
    if (h.find('[') != std::string_view::npos || h.find(']') != std::string_view::npos) {
      return false;
    }
  }
  std::string_view p = hp.substr(colon + 1);
  if (p.find('[') != std::string_view::npos || p.find(']') != std::string_view::npos) {
    return false;
  }
  *host = std::string(h);
  *port = std::string(p);
  return true;
}

bool decodePath(std::string_view raw, std::string* out) {
  out->clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '%') {
      out->push_back(c);
      continue;
    }
    // Two digits must follow: "%2" fails, while "%2F" gives 2 * 16 + 15 = 47, a slash. After a
    // failure, out holds the part decoded so far.
    if (i + 2 >= raw.size()) return false;
    int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace tavaro
