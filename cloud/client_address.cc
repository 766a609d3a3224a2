/*
 * Turns the peer of a connection and its forwarding header into one client address, and an address
 * into the key for counting limits. Both go through parse, so different spellings of one address
 * give the same text. Nothing is stored between calls, and text that does not parse leads to a
 * fallback, not an error.
 */
#include "client_address.h"

#include <boost/asio/ip/address.hpp>
#include <optional>

namespace tavaro::cloud {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

/// `text` as an address (brackets around IPv6 allowed), mapped IPv4 made plain.
std::optional<boost::asio::ip::address> parse(std::string_view text) {
  text = trim(text);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

}  // namespace

std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
  auto p = parse(peer);
  if (!p) return std::string(trim(peer));
  bool trusted = false;
  for (const std::string& t : trustedProxies) {
    // Compared as parsed addresses, not as text; an entry that does not parse matches nothing.
    auto a = parse(t);
    if (a && *a == *p) trusted = true;
  }
  if (trusted && !trim(forwardedFor).empty()) {
    std::size_t comma = forwardedFor.rfind(',');
    std::string_view last =
        comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
    if (auto f = parse(last)) return f->to_string();
  }
  return p->to_string();
}

std::string addressLimitKey(std::string_view address) {
  auto a = parse(address);
  if (!a) return std::string(address);
  if (a->is_v4()) return a->to_string();
  auto bytes = a->to_v6().to_bytes();
  // Clears the last 8 of 16 bytes: 2001:db8:1:2:aaaa::1 gives 2001:db8:1:2::/64.
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace tavaro::cloud
