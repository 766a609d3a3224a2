/*
 * Grants, revokes and lists staff membership, which is nothing more than the presence of a
 * document in one collection. The functions that take a Store do their checks and their change
 * inside one transaction, so what was checked still holds at the write; checkStaffRemains instead
 * joins the transaction its caller has open. Results leave the lambdas through captured locals and
 * are returned only if the transaction reports no failure.
 */
#include "staff.h"

namespace tavaro::cloud {

namespace {

using json = nlohmann::json;

std::string textField(const json& fields, const char* name) {
  auto it = fields.find(name);
  if (it == fields.end() || !it->contains("stringValue")) return std::string();
  return (*it)["stringValue"].get<std::string>();
}

// Writes the whole document, so any field but name is dropped, while an existing document keeps
// its creation time.
Failure putStaff(Session& s, std::int64_t now, const std::string& uid, const std::string& name) {
  auto cur = s.get(kStaffCollection, uid);
  if (!cur) return cur.error();
  StoredDoc d;
  d.parent = kStaffCollection;
  d.id = uid;
  d.fields = {{"name", {{"stringValue", name}}}};
  d.createUs = *cur ? (*cur)->createUs : now;
  d.updateUs = now;
  return s.put(d);
}

}  // namespace

Outcome<std::string> grantStaff(Store& store, const std::string& uid, const std::string& email) {
  std::string name;
  Failure err = store.write([&](Session& s, std::int64_t now) -> Failure {
    auto profile = s.get(kProfileCollection, uid);
    if (!profile) return profile.error();
    name = *profile ? textField((*profile)->fields, "name") : std::string();
    if (name.empty()) name = email;
    return putStaff(s, now, uid, name);
  });
  if (err) return *err;
  return name;
}

Outcome<Revoked> revokeStaff(Store& store, const std::string& uid, bool force) {
  Revoked result = Revoked::kNotStaff;
  Failure err = store.write([&](Session& s, std::int64_t) -> Failure {
    auto cur = s.get(kStaffCollection, uid);
    if (!cur) return cur.error();
    if (!*cur) return std::nullopt;
    // uid is known to be staff by now, so fewer than two rows means it is the only one; reading
    // more would tell nothing new.
    auto two = s.list(kStaffCollection, "", 2);
    if (!two) return two.error();
    if (two->size() < 2 && !force) {
      result = Revoked::kLastStaff;
      return std::nullopt;
    }
    result = Revoked::kDone;
    return s.remove(kStaffCollection, uid);
  });
  if (err) return *err;
  return result;
}

// Must run after the removal: before it, the query would still find the document of removedUid and
// let the removal pass.
Failure checkStaffRemains(Session& s, const std::string& removedUid) {
  auto any = s.list(kStaffCollection, "", 1);
  if (!any) return any.error();
  if (!any->empty()) return std::nullopt;
  return failedPrecondition("LAST_STAFF : " + std::string(kStaffCollection) + "/" + removedUid +
                            " is the last staff document; make another account staff before "
                            "removing it.");
}

Outcome<std::vector<std::pair<std::string, std::string>>> listStaff(Store& store) {
  std::vector<std::pair<std::string, std::string>> out;
  Failure err = store.read([&](Session& s) -> Failure {
    return s.scan(kStaffCollection, [&](StoredDoc& d) {
      out.emplace_back(d.id, textField(d.fields, "name"));
      return true;
    });
  });
  if (err) return *err;
  return out;
}

Outcome<bool> makeFirstStaff(Store& store, const std::string& uid) {
  bool made = false;
  Failure err = store.write([&](Session& s, std::int64_t now) -> Failure {
    auto any = s.list(kStaffCollection, "", 1);
    if (!any) return any.error();
    // Not a failure: made stays false. Writers are serialised, so of two sign-ups at once only one
    // can find the collection empty.
    if (!any->empty()) return std::nullopt;
    made = true;
    return putStaff(s, now, uid, std::string());
  });
  if (err) return *err;
  return made;
}

}  // namespace tavaro::cloud
