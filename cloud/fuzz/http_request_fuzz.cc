// HTTP requests as the transport reads them: every input is either a request, a refusal of
// 400, 413 or 431 in the services' error shape, or incomplete; a request written again (with a
// length) is read back the same; the services' helpers take its parts without fault, and a JSON
// body that is read is written and read again to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http_message.h"
#include "http_parse.h"

using namespace tavaro::cloud;
using fuzz::check;
using fuzz::show;

namespace {

std::string written(const HttpRequest& r) {
  // An empty path comes from a target of "?" alone.
  const bool mark = !r.query.empty() || r.path.empty();
  std::string out =
      r.method + " " + r.path + (mark ? "?" + r.query : "") + " HTTP/1.1\r\nHost: h\r\n";
  if (!r.contentType.empty()) out += "Content-Type: " + r.contentType + "\r\n";
  if (!r.authorization.empty()) out += "Authorization: " + r.authorization + "\r\n";
  if (!r.origin.empty()) out += "Origin: " + r.origin + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadRequest r = readRequest(bytes);
  check(!(r.request && r.refusal), "a request or a refusal, not both");
  if (r.refusal) {
    const int status = r.refusal->status;
    check(status == 400 || status == 413 || status == 431, "refusals are 400, 413 or 431",
          [&] { return std::to_string(status); });
    auto body = parseJsonText(r.refusal->body);
    check(body && (*body)["error"]["code"] == status, "a refusal in the error shape",
          [&] { return r.refusal->body; });
    return 0;
  }
  if (!r.request) return 0;
  const HttpRequest& req = *r.request;
  std::string again = written(req);
  ReadRequest back = readRequest(again);
  check(back.request.has_value(), "a written request is read again", [&] { return again; });
  const HttpRequest& b = *back.request;
  check(b.method == req.method && b.path == req.path && b.query == req.query &&
            b.contentType == req.contentType && b.authorization == req.authorization &&
            b.origin == req.origin && b.body == req.body,
        "a written request is read back the same", [&] { return again; });

  percentDecode(req.path, false);
  parseQueryString(req.query);
  auto json = parseJsonBody(req.body);
  if (json) {
    std::string text = show(*json);
    auto reread = parseJsonBody(text);
    check(reread.ok() && *reread == *json, "parse, write, parse gives the same JSON",
          [&] { return text; });
  }
  return 0;
}
