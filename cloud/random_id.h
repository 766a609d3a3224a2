// Random ids of letters and digits, as the hosted services make them for accounts (28
// characters) and documents (20 characters).
#ifndef TAVARO_CLOUD_RANDOM_ID_H_
#define TAVARO_CLOUD_RANDOM_ID_H_

#include <cstddef>
#include <string>

namespace tavaro::cloud {

/// Length of an account's uid and of a document id chosen by the service.
inline constexpr std::size_t kUidLength = 28;
inline constexpr std::size_t kDocumentIdLength = 20;

/// `length` characters drawn uniformly from A–Z, a–z and 0–9 by the system's secure generator
/// (libsodium, which must be initialised).
std::string randomId(std::size_t length);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_RANDOM_ID_H_
