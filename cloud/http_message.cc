#include "http_message.h"

#include "utf8.h"

namespace tavaro::cloud {

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int h = hex(text[i + 1]), l = hex(text[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out.push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Outcome<std::vector<std::pair<std::string, std::string>>> parseQueryString(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= q.size()) {
    std::size_t amp = q.find('&', start);
    std::string_view part = q.substr(start, amp == std::string_view::npos ? q.npos : amp - start);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      auto name = percentDecode(part.substr(0, eq), true);
      auto value = percentDecode(
          eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
      if (!name || !value) return invalidArgument("The query string has a broken %-escape.");
      if (!validUtf8(*name) || !validUtf8(*value)) {
        return invalidArgument("The query string is not valid UTF-8.");
      }
      out.emplace_back(std::move(*name), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::vector<std::string> paramValues(const std::vector<std::pair<std::string, std::string>>& params,
                                     std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : params) {
    if (k == name) out.push_back(v);
  }
  return out;
}

Outcome<nlohmann::json> parseJsonBody(std::string_view body, int maxDepth) {
  if (body.size() > kMaxBodyBytes) {
    return invalidArgument("Request payload size exceeds the limit: 10485760 bytes.");
  }
  if (!validUtf8(body)) return invalidArgument("Invalid JSON payload received: not valid UTF-8.");
  // The parser recurses; refuse deep nesting before it sees the text.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > maxDepth) {
        return invalidArgument("Invalid JSON payload received: nesting deeper than " +
                               std::to_string(maxDepth) + " levels.");
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return invalidArgument("Invalid JSON payload received: malformed JSON.");
  if (!j.is_object()) return invalidArgument("Invalid JSON payload received: expected an object.");
  return j;
}

HttpResponse jsonResponse(int status, const nlohmann::json& value) {
  HttpResponse r;
  r.status = status;
  r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

HttpResponse errorResponse(const Error& e) {
  return jsonResponse(
      e.code, {{"error", {{"code", e.code}, {"message", e.message}, {"status", e.status}}}});
}

}  // namespace tavaro::cloud
