// Which address a request comes from: the peer of the connection, or, when that peer is a
// trusted proxy (Caddy in front of a club's server), the last address its X-Forwarded-For
// header names. Used for the log and for the limits per client address.
#ifndef TAVARO_CLOUD_CLIENT_ADDRESS_H_
#define TAVARO_CLOUD_CLIENT_ADDRESS_H_

#include <string>
#include <string_view>
#include <vector>

namespace tavaro::cloud {

/// The client's address in its usual text form (IPv4 dotted, IPv6 without brackets; an
/// IPv4-mapped IPv6 address as IPv4). `forwardedFor` (the X-Forwarded-For values, joined with
/// ",") counts only when `peer` is one of `trustedProxies`: then its last entry is the address
/// the proxy itself saw, the one part of the header no client can forge. An entry that is no IP
/// address is ignored and the peer answered. Empty when `peer` is empty (no connection).
std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

/// The key under which the limits per address count `address`: the address itself for IPv4,
/// its /64 network for IPv6 (one subscriber usually holds a whole /64).
std::string addressLimitKey(std::string_view address);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_CLIENT_ADDRESS_H_
