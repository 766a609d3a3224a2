/*
 * Checks an address from the whole to its parts: total length, a single '@', then the local part
 * and the domain by their own rules. A lower-cased copy is made once both sides have passed. The
 * A-Z folding therefore meets ASCII bytes alone and needs no locale.
 */
#include "auth_email.h"

#include <cstring>

namespace tavaro::cloud {

namespace {
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// strchr also finds the terminating NUL of its list, so without the test for '\0' an embedded NUL
// would count as an atom character.
bool isAtom(char c) { return isAlnum(c) || (c != '\0' && std::strchr("!#$%&'*+/=?^_`{|}~-", c)); }

bool validLocal(std::string_view s) {
  if (s.empty() || s.size() > 64 || s.front() == '.' || s.back() == '.') return false;
  char prev = '\0';
  for (char c : s) {
    if (c == '.') {
      if (prev == '.') return false;
    } else if (!isAtom(c)) {
      return false;
    }
    prev = c;
  }
  return true;
}

bool validDomain(std::string_view s) {
  int labels = 0;
  bool lastAllDigits = false;
  while (true) {
    std::size_t dot = s.find('.');
    std::string_view label = s.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    lastAllDigits = true;
    for (char c : label) {
      if (!isAlnum(c) && c != '-') return false;
      if (c < '0' || c > '9') lastAllDigits = false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    // After a trailing dot nothing is left, and the next turn refuses the empty label, as in
    // "example.de.".
    s.remove_prefix(dot + 1);
  }
  return labels >= 2 && !lastAllDigits;
}
}  // namespace

std::optional<std::string> normalizeEmail(std::string_view email) {
  if (email.size() > 254) return std::nullopt;
  std::size_t at = email.find('@');
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  if (!validLocal(email.substr(0, at)) || !validDomain(email.substr(at + 1))) return std::nullopt;
  std::string out(email);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tavaro::cloud
