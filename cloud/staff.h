// Staff membership kept as the console of a hosted project would: a document
// tavaro_leiter/{uid} with the single text field `name` marks an account as staff.
#ifndef TAVARO_CLOUD_STAFF_H_
#define TAVARO_CLOUD_STAFF_H_

#include <string>
#include <utility>
#include <vector>

#include "outcome.h"
#include "store.h"

namespace tavaro::cloud {

inline constexpr const char* kStaffCollection = "tavaro_leiter";
inline constexpr const char* kProfileCollection = "tavaro_users";

/// Makes `uid` staff; the document's `name` is the profile's non-empty `name`, else `email`.
/// Answers the name written.
Outcome<std::string> grantStaff(Store& store, const std::string& uid, const std::string& email);

/// What revoking staff came to.
enum class Revoked { kDone, kNotStaff, kLastStaff };

/// Removes the staff document of `uid`. Refused with kLastStaff (nothing changes) when it is the
/// only staff document, unless `force`.
Outcome<Revoked> revokeStaff(Store& store, const std::string& uid, bool force);

/// Called inside a write that removed the staff document of `removedUid`: the refusal when no
/// staff document is left afterwards (nobody could make anyone staff again from the client),
/// 400 FAILED_PRECONDITION with a message that begins with the code word LAST_STAFF.
Failure checkStaffRemains(Session& s, const std::string& removedUid);

/// Every staff member as (uid, name), ordered by uid.
Outcome<std::vector<std::pair<std::string, std::string>>> listStaff(Store& store);

/// Makes `uid` staff only when there is no staff member yet, in one transaction; answers whether
/// it did. The document's `name` is empty: the account has no profile yet at sign-up, and the
/// client falls back to the profile's name for an empty staff name.
Outcome<bool> makeFirstStaff(Store& store, const std::string& uid);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_STAFF_H_
