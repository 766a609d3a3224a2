#include "staff.h"

namespace tavaro::cloud {

namespace {

using json = nlohmann::json;

std::string textField(const json& fields, const char* name) {
  auto it = fields.find(name);
  if (it == fields.end() || !it->contains("stringValue")) return std::string();
  return (*it)["stringValue"].get<std::string>();
}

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

Outcome<bool> revokeStaff(Store& store, const std::string& uid) {
  bool existed = false;
  Failure err = store.write([&](Session& s, std::int64_t) -> Failure {
    auto cur = s.get(kStaffCollection, uid);
    if (!cur) return cur.error();
    existed = cur->has_value();
    return existed ? s.remove(kStaffCollection, uid) : std::nullopt;
  });
  if (err) return *err;
  return existed;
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
    if (!any->empty()) return std::nullopt;
    made = true;
    return putStaff(s, now, uid, std::string());
  });
  if (err) return *err;
  return made;
}

}  // namespace tavaro::cloud
