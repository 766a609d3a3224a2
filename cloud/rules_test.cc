#include "rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavaro::cloud {
namespace {

using nlohmann::json;

// Typed values as the document service stores them.
json S(const std::string& s) { return {{"stringValue", s}}; }
json B(bool b) { return {{"booleanValue", b}}; }
json I(int n) { return {{"integerValue", std::to_string(n)}}; }
json TS(const std::string& t) { return {{"timestampValue", t}}; }
json L(const std::vector<std::string>& items) {
  json values = json::array();
  for (const auto& i : items) values.push_back(S(i));
  if (values.empty()) return {{"arrayValue", json::object()}};  // as the flat codec writes it
  return {{"arrayValue", {{"values", values}}}};
}
json M(json fields) { return {{"mapValue", {{"fields", std::move(fields)}}}}; }

json member(const std::string& name, const std::string& uid, const std::string& perm, bool active,
            int order) {
  return M({{"name", S(name)},
            {"nick", S("")},
            {"role", S("")},
            {"active", B(active)},
            {"order", I(order)},
            {"uid", S(uid)},
            {"email", S(uid.empty() ? "" : uid + "@club.de")},
            {"perm", S(perm)}});
}

const char* kNow = "2026-05-04T10:00:00.000000Z";

json post(const std::string& author, const std::string& teamId,
          const std::vector<std::string>& leads) {
  return {{"game", S("Valorant")},    {"team", S(teamId.empty() ? "" : "Team 1")},
          {"teamId", S(teamId)},      {"leadUids", L(leads)},
          {"roles", S("Support")},    {"requirements", S("")},
          {"times", S("")},           {"age", S("16+")},
          {"language", S("Deutsch")}, {"contact", S("")},
          {"description", S("")},     {"trackerRequired", B(true)},
          {"status", S("offen")},     {"authorUid", S(author)},
          {"authorName", S(author)},  {"createdAt", TS(kNow)}};
}

json application(const std::string& uid, const std::string& postId,
                 const std::vector<std::string>& leads) {
  return {{"uid", S(uid)},         {"leadUids", L(leads)},
          {"postId", S(postId)},   {"postTitle", S("Valorant › Team 1: Support")},
          {"name", S("Pia")},      {"discord", S("pia")},
          {"tracker", S("")},      {"kd", S("1.1")},
          {"rank", S("Gold")},     {"age", S("17")},
          {"roles", S("Support")}, {"message", S("Hi")},
          {"createdAt", TS(kNow)}};
}

json teamSearch(bool approved) {
  json d = {{"name", S("Pia")},       {"game", S("Valorant")}, {"roles", S("Entry")},
            {"rank", S("Gold")},      {"kd", S("1.0")},        {"tracker", S("")},
            {"times", S("abends")},   {"age", S("17")},        {"language", S("Deutsch")},
            {"discord", S("pia")},    {"description", S("")},  {"updatedAt", TS(kNow)},
            {"approved", B(approved)}};
  if (approved) d["approvedBy"] = S("Chefin");
  return d;
}

json profile(const std::string& email) {
  return {{"name", S("Pia")},      {"discord", S("pia")},         {"email", S(email)},
          {"createdAt", TS(kNow)}, {"privacyAccepted", TS(kNow)}, {"ageConfirmed", TS(kNow)}};
}

/// The stored documents every case starts from. Accounts: uStaff (staff), uLead and uCo (leads
/// of T1, listed in the lead list), uView (viewer of T1), uOld (former lead of T1, inactive),
/// uPlain (no team), uBlocked (blocked), uNew (fresh account without documents).
std::map<std::string, json> fixture() {
  std::map<std::string, json> d;
  d["tavaro_leiter/uStaff"] = {{"name", S("Chefin")}};
  d["tavaro_config/main"] = {{"types", L({"Training"})}, {"excusedNeutral", B(true)}};
  d["tavaro_config/leads"] = {{"uids", L({"uCo", "uLead", "uOther"})}};
  d["tavaro_config/notify"] = {{"webhook", S("")}};
  d["tavaro_categories/C1"] = {{"name", S("Valorant")}, {"color", S("#3b82f6")}, {"order", I(0)}};
  d["tavaro_blocked/uBlocked"] = {
      {"name", S("Troll")}, {"reason", S("")}, {"by", S("Chefin")}, {"at", TS(kNow)}};
  d["tavaro_teams/T1"] = {
      {"catId", S("C1")},
      {"name", S("Team 1")},
      {"order", I(0)},
      {"members", M({{"m1", member("Lea", "uLead", "lead", true, 0)},
                     {"m2", member("Co", "uCo", "lead", true, 1)},
                     {"m3", member("Vic", "uView", "view", true, 2)},
                     {"m4", member("Old", "uOld", "lead", false, 3)},
                     {"m5", member("Ohne", "", "", true, 4)}})},
      {"access", M({{"uLead", S("lead")}, {"uCo", S("lead")}, {"uView", S("view")}})},
      {"accessUids", L({"uCo", "uLead", "uView"})},
      {"lastJoin", S("")}};
  d["tavaro_teams/T2"] = {{"catId", S("C1")},
                          {"name", S("Team 2")},
                          {"order", I(1)},
                          {"members", M({{"n1", member("Lea", "uLead", "view", true, 0)},
                                         {"n2", member("Otto", "uOther", "lead", true, 1)}})},
                          {"access", M({{"uLead", S("view")}, {"uOther", S("lead")}})},
                          {"accessUids", L({"uLead", "uOther"})},
                          {"lastJoin", S("")}};
  d["tavaro_teams/T1/months/2026-05"] = {
      {"days", M({{"2026-05-04", M({{"type", S("Training")}, {"m", M({})}})}})}};
  d["tavaro_teams/T2/months/2026-05"] = {{"days", M({})}};
  d["tavaro_users/uPlain"] = profile("plain@club.de");
  d["tavaro_users/uLead"] = profile("lead@club.de");
  d["tavaro_gesuche/P1"] = post("uLead", "T1", {"uCo", "uLead"});
  d["tavaro_gesuche/P0"] = post("uStaff", "", {});
  json released = application("uPlain", "P1", {"uCo", "uLead"});
  released["approved"] = B(true);
  released["approvedBy"] = S("Chefin");
  released["visibleTo"] = L({"uCo", "uLead"});
  d["tavaro_bewerbungen/A1"] = released;
  d["tavaro_bewerbungen/A0"] = application("uPlain", "P1", {"uCo", "uLead"});
  d["tavaro_teamsuche/uPlain"] = teamSearch(false);
  d["tavaro_teamsuche/uView"] = teamSearch(true);
  d["tavaro_teamsuche/uStaff"] = teamSearch(false);
  return d;
}

class MapReader : public DocReader {
 public:
  explicit MapReader(std::map<std::string, json> docs) : docs_(std::move(docs)) {}
  std::optional<json> get(const std::string& path) override {
    auto it = docs_.find(path);
    if (it == docs_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, json> docs_;
};

/// `doc` with each dotted path set to its value (a null value removes the path), the way a
/// masked update changes a stored document.
json patched(json doc, const std::vector<std::pair<std::string, json>>& changes) {
  for (const auto& [path, value] : changes) {
    json* fields = &doc;
    std::string rest = path;
    for (;;) {
      auto dot = rest.find('.');
      std::string seg = rest.substr(0, dot);
      if (dot == std::string::npos) {
        if (value.is_null()) {
          fields->erase(seg);
        } else {
          (*fields)[seg] = value;
        }
        break;
      }
      json& next = (*fields)[seg];
      if (!next.is_object() || !next.contains("mapValue")) next = M(json::object());
      if (!next["mapValue"].contains("fields")) next["mapValue"]["fields"] = json::object();
      fields = &next["mapValue"]["fields"];
      rest = rest.substr(dot + 1);
    }
  }
  return doc;
}

json stored(const std::string& path) { return fixture().at(path); }
json edit(const std::string& path, const std::vector<std::pair<std::string, json>>& changes) {
  return patched(stored(path), changes);
}

Principal who(const std::string& uid) {
  if (uid == "anon") return Principal{};
  return Principal{true, uid, std::string(uid == "uPlain" ? "plain" : uid) + "@club.de"};
}

struct Case {
  std::string name;
  std::string who;
  Access access;
  std::string path;
  std::optional<json> after;  // Create/Update: the resulting fields
  bool allowed;
  std::vector<Filter> filters = {};
};

Filter F(std::string path, std::string op, json value) {
  return Filter{std::move(path), std::move(op), std::move(value)};
}

const std::string kT1 = "tavaro_teams/T1";
const std::string kMay = "tavaro_teams/T1/months/2026-05";

std::vector<Case> cases() {
  using A = Access;
  const bool Y = true, N = false;
  json newMember = member("Pia", "uNew", "view", true, 5);
  return {
      // Shared settings, the lead list and the notification settings.
      {"any account reads main settings", "uPlain", A::Get, "tavaro_config/main", {}, Y},
      {"any account reads notify settings", "uView", A::Get, "tavaro_config/notify", {}, Y},
      {"no token, no settings", "anon", A::Get, "tavaro_config/main", {}, N},
      {"lead list is not read by others", "uLead", A::Get, "tavaro_config/leads", {}, N},
      {"staff read the lead list", "uStaff", A::Get, "tavaro_config/leads", {}, Y},
      {"staff write settings", "uStaff", A::Update, "tavaro_config/main",
       edit("tavaro_config/main", {{"lateCounts", B(false)}}), Y},
      {"lead does not write settings", "uLead", A::Update, "tavaro_config/main",
       edit("tavaro_config/main", {{"lateCounts", B(false)}}), N},
      {"staff write the lead list", "uStaff", A::Update, "tavaro_config/leads",
       json{{"uids", L({"uLead"})}}, Y},
      {"lead does not write the lead list", "uLead", A::Update, "tavaro_config/leads",
       json{{"uids", L({"uLead", "uPlain"})}}, N},
      {"staff save the webhook", "uStaff", A::Update, "tavaro_config/notify",
       json{{"webhook", S("https://example.invalid/api/webhooks/1")}}, Y},
      {"lead does not save the webhook", "uLead", A::Update, "tavaro_config/notify",
       json{{"webhook", S("")}}, N},
      {"config documents are not deleted", "uStaff", A::Delete, "tavaro_config/main", {}, N},
      {"unknown config document", "uStaff", A::Get, "tavaro_config/other", {}, N},
      {"config is not listed by others", "uLead", A::List, "tavaro_config", {}, N},

      // Categories.
      {"viewer lists categories", "uView", A::List, "tavaro_categories", {}, Y},
      {"plain account lists categories", "uPlain", A::List, "tavaro_categories", {}, Y},
      {"no token, no categories", "anon", A::List, "tavaro_categories", {}, N},
      {"staff create a category", "uStaff", A::Create, "tavaro_categories/C2",
       json{{"name", S("Apex")}, {"color", S("#ffffff")}, {"order", I(1)}}, Y},
      {"lead does not rename a category", "uLead", A::Update, "tavaro_categories/C1",
       edit("tavaro_categories/C1", {{"name", S("X")}}), N},
      {"staff delete a category", "uStaff", A::Delete, "tavaro_categories/C1", {}, Y},

      // Team reads.
      {"staff list all teams", "uStaff", A::List, "tavaro_teams", {}, Y},
      {"lead queries own teams",
       "uLead",
       A::List,
       "tavaro_teams",
       {},
       Y,
       {F("accessUids", "ARRAY_CONTAINS", S("uLead"))}},
      {"account without team queries own uid",
       "uPlain",
       A::List,
       "tavaro_teams",
       {},
       Y,
       {F("accessUids", "ARRAY_CONTAINS", S("uPlain"))}},
      {"backquoted filter path is the same field",
       "uView",
       A::List,
       "tavaro_teams",
       {},
       Y,
       {F("`accessUids`", "ARRAY_CONTAINS", S("uView"))}},
      {"viewer may not list all teams", "uView", A::List, "tavaro_teams", {}, N},
      {"query for another uid refused",
       "uView",
       A::List,
       "tavaro_teams",
       {},
       N,
       {F("accessUids", "ARRAY_CONTAINS", S("uLead"))}},
      {"query with another operator refused",
       "uView",
       A::List,
       "tavaro_teams",
       {},
       N,
       {F("accessUids", "EQUAL", S("uView"))}},
      {"viewer reads the team", "uView", A::Get, kT1, {}, Y},
      {"staff read any team", "uStaff", A::Get, "tavaro_teams/T2", {}, Y},
      {"non-reader refused", "uPlain", A::Get, kT1, {}, N},
      {"inactive former lead no longer reads", "uOld", A::Get, kT1, {}, N},
      {"missing team refused for non-staff", "uView", A::Get, "tavaro_teams/T9", {}, N},

      // Team writes.
      {"staff create a team", "uStaff", A::Create, "tavaro_teams/T3",
       json{{"catId", S("C1")}, {"name", S("Team 3")}, {"order", I(2)}}, Y},
      {"lead does not create a team", "uLead", A::Create, "tavaro_teams/T3",
       json{{"catId", S("C1")}, {"name", S("Team 3")}, {"order", I(2)}}, N},
      {"staff delete a team", "uStaff", A::Delete, kT1, {}, Y},
      {"lead does not delete a team", "uLead", A::Delete, kT1, {}, N},
      {"staff rename a team", "uStaff", A::Update, kT1, edit(kT1, {{"name", S("Neu")}}), Y},
      {"staff make a lead", "uStaff", A::Update, kT1,
       edit(kT1, {{"members.m3.perm", S("lead")}, {"access.uView", S("lead")}}), Y},
      {"viewer never writes the team", "uView", A::Update, kT1,
       edit(kT1, {{"members.m3.name", S("Victor")}}), N},
      {"lead renames a member", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m3.name", S("Victor")}}), Y},
      {"lead renames a co-lead", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m2.name", S("Conny")}}), Y},
      {"lead moves a co-lead", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m2.order", I(0)}, {"members.m1.order", I(1)}}), Y},
      {"lead sets lastJoin", "uLead", A::Update, kT1, edit(kT1, {{"lastJoin", S("uNew")}}), Y},
      {"lead admits an applicant as viewer", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m6", newMember},
                  {"access.uNew", S("view")},
                  {"accessUids", L({"uCo", "uLead", "uNew", "uView"})},
                  {"lastJoin", S("uNew")}}),
       Y},
      {"lead links a viewer member to another account", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m5.uid", S("uNew")}, {"members.m5.perm", S("view")}}), Y},
      {"lead re-activates a member that had lead", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m4.active", B(true)},
                  {"access.uOld", S("lead")},
                  {"accessUids", L({"uCo", "uLead", "uOld", "uView"})}}),
       Y},
      {"lead gives an existing lead a second member", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m7", member("Co 2", "uCo", "lead", true, 5)}}), Y},
      {"lead sets a co-lead inactive and drops the access", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m2.active", B(false)},
                  {"access.uCo", json()},
                  {"accessUids", L({"uLead", "uView"})}}),
       Y},
      {"lead removes a member", "uLead", A::Update, kT1,
       edit(
           kT1,
           {{"members.m3", json()}, {"access.uView", json()}, {"accessUids", L({"uCo", "uLead"})}}),
       Y},
      {"lead may not rename the team", "uLead", A::Update, kT1, edit(kT1, {{"name", S("X")}}), N},
      {"lead may not move the team to another category", "uLead", A::Update, kT1,
       edit(kT1, {{"catId", S("C2")}}), N},
      {"lead may not reorder teams", "uLead", A::Update, kT1, edit(kT1, {{"order", I(5)}}), N},
      {"lead may not add other top-level fields", "uLead", A::Update, kT1,
       edit(kT1, {{"owner", S("uLead")}}), N},
      {"lead may not promote a viewer member", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m3.perm", S("lead")}}), N},
      {"lead may not promote a viewer even with access", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m3.perm", S("lead")}, {"access.uView", S("lead")}}), N},
      {"lead may not add a new lead member", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m6", member("Pia", "uNew", "lead", true, 5)}}), N},
      {"lead may not relink a lead member to another account", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m2.uid", S("uNew")}}), N},
      {"lead may not grant lead in access alone", "uLead", A::Update, kT1,
       edit(kT1, {{"access.uView", S("lead")}}), N},
      {"access lead needs an active member", "uLead", A::Update, kT1,
       edit(kT1,
            {{"access.uOld", S("lead")}, {"accessUids", L({"uCo", "uLead", "uOld", "uView"})}}),
       N},
      {"stale access after a co-lead was set inactive", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m2.active", B(false)}}), N},
      {"access values are lead or view", "uLead", A::Update, kT1,
       edit(kT1, {{"access.uNew", S("admin")}}), N},
      {"malformed member perm refused", "uLead", A::Update, kT1,
       edit(kT1, {{"members.m3.perm", S("owner")}}), N},
      {"malformed members refused", "uLead", A::Update, kT1, edit(kT1, {{"members", S("x")}}), N},
      {"viewer of T2 does not write it", "uLead", A::Update, "tavaro_teams/T2",
       edit("tavaro_teams/T2", {{"members.n1.name", S("L")}}), N},
      {"lead's write into a deleted team is a create, refused", "uLead", A::Update,
       "tavaro_teams/T9", json{{"members", M({{"m1", member("Lea", "uLead", "lead", true, 0)}})}},
       N},
      {"plain account does not write teams", "uPlain", A::Update, kT1,
       edit(kT1, {{"lastJoin", S("uPlain")}}), N},

      // Months.
      {"viewer reads a month", "uView", A::Get, kMay, {}, Y},
      {"viewer reads a missing month (404)",
       "uView",
       A::Get,
       "tavaro_teams/T1/months/2026-04",
       {},
       Y},
      {"non-reader refused a missing month",
       "uPlain",
       A::Get,
       "tavaro_teams/T1/months/2026-04",
       {},
       N},
      {"month of a missing team refused", "uView", A::Get, "tavaro_teams/T9/months/2026-05", {}, N},
      {"viewer lists the months", "uView", A::List, "tavaro_teams/T1/months", {}, Y},
      {"non-reader does not list months", "uPlain", A::List, "tavaro_teams/T1/months", {}, N},
      {"staff list months of any team", "uStaff", A::List, "tavaro_teams/T2/months", {}, Y},
      {"lead writes a day entry", "uLead", A::Update, kMay,
       edit(kMay, {{"days.2026-05-04.m.m3", M({{"s", S("a")}})}}), Y},
      {"lead's first entry creates the month", "uCo", A::Create, "tavaro_teams/T1/months/2026-06",
       json{{"days", M({{"2026-06-01", M({{"m", M({{"m1", M({{"s", S("x")}})}})}})}})}}, Y},
      {"viewer never writes months", "uView", A::Update, kMay,
       edit(kMay, {{"days.2026-05-04.note", S("x")}}), N},
      {"lead of another team does not write this month", "uOther", A::Update, kMay,
       edit(kMay, {{"days.2026-05-04.note", S("x")}}), N},
      {"month holds only days", "uLead", A::Update, kMay, edit(kMay, {{"extra", S("x")}}), N},
      {"month id must be YYYY-MM", "uLead", A::Create, "tavaro_teams/T1/months/2026-6",
       json{{"days", M({})}}, N},
      {"lead does not delete months", "uLead", A::Delete, kMay, {}, N},
      {"staff delete months", "uStaff", A::Delete, kMay, {}, Y},
      {"unknown sub-collection", "uStaff", A::Get, "tavaro_teams/T1/notes/x", {}, N},

      // Profiles.
      {"owner reads own profile", "uPlain", A::Get, "tavaro_users/uPlain", {}, Y},
      {"owner reads own missing profile (404)", "uNew", A::Get, "tavaro_users/uNew", {}, Y},
      {"other profiles refused", "uLead", A::Get, "tavaro_users/uPlain", {}, N},
      {"staff read profiles", "uStaff", A::Get, "tavaro_users/uPlain", {}, Y},
      {"staff list profiles", "uStaff", A::List, "tavaro_users", {}, Y},
      {"staff look up by e-mail",
       "uStaff",
       A::List,
       "tavaro_users",
       {},
       Y,
       {F("email", "EQUAL", S("plain@club.de"))}},
      {"lead may not look up by e-mail",
       "uLead",
       A::List,
       "tavaro_users",
       {},
       N,
       {F("email", "EQUAL", S("plain@club.de"))}},
      {"own-address lookup is staff only too",
       "uPlain",
       A::List,
       "tavaro_users",
       {},
       N,
       {F("email", "EQUAL", S("plain@club.de"))}},
      {"sign-up writes own profile", "uNew", A::Create, "tavaro_users/uNew",
       profile("unew@club.de"), Y},
      {"repair writes name, email and createdAt", "uNew", A::Create, "tavaro_users/uNew",
       json{{"name", S("unew")}, {"email", S("unew@club.de")}, {"createdAt", TS(kNow)}}, Y},
      {"masked update of a missing profile creates it", "uNew", A::Update, "tavaro_users/uNew",
       json{{"name", S("Neu")}, {"email", S("unew@club.de")}}, Y},
      {"profile email must be lower case", "uNew", A::Create, "tavaro_users/uNew",
       profile("uNew@club.de"), N},
      {"profile may not claim another address", "uNew", A::Create, "tavaro_users/uNew",
       profile("lead@club.de"), N},
      {"profile without email refused", "uNew", A::Create, "tavaro_users/uNew",
       json{{"name", S("x")}}, N},
      {"profile only under own uid", "uNew", A::Create, "tavaro_users/uOther",
       profile("unew@club.de"), N},
      {"owner edits name and chat name", "uPlain", A::Update, "tavaro_users/uPlain",
       edit("tavaro_users/uPlain",
            {{"name", S("Pia B")}, {"discord", S("")}, {"updatedAt", TS(kNow)}}),
       Y},
      {"profile takes no other fields", "uPlain", A::Update, "tavaro_users/uPlain",
       edit("tavaro_users/uPlain", {{"role", S("staff")}}), N},
      {"profile timestamps are timestamps", "uPlain", A::Update, "tavaro_users/uPlain",
       edit("tavaro_users/uPlain", {{"updatedAt", S("gestern")}}), N},
      {"staff do not write others' profiles", "uStaff", A::Update, "tavaro_users/uPlain",
       edit("tavaro_users/uPlain", {{"name", S("X")}}), N},
      {"owner deletes own profile", "uPlain", A::Delete, "tavaro_users/uPlain", {}, Y},
      {"others do not delete a profile", "uStaff", A::Delete, "tavaro_users/uPlain", {}, N},

      // Staff documents.
      {"account reads own missing staff document (404)",
       "uPlain",
       A::Get,
       "tavaro_leiter/uPlain",
       {},
       Y},
      {"staff member reads own staff document", "uStaff", A::Get, "tavaro_leiter/uStaff", {}, Y},
      {"others' staff documents refused", "uLead", A::Get, "tavaro_leiter/uStaff", {}, N},
      {"staff list staff documents", "uStaff", A::List, "tavaro_leiter", {}, Y},
      {"others do not list staff documents", "uLead", A::List, "tavaro_leiter", {}, N},
      {"staff grant staff", "uStaff", A::Create, "tavaro_leiter/uPlain", json{{"name", S("Pia")}},
       Y},
      {"nobody makes themselves staff", "uLead", A::Create, "tavaro_leiter/uLead",
       json{{"name", S("Lea")}}, N},
      {"staff revoke staff", "uStaff", A::Delete, "tavaro_leiter/uOther", {}, Y},
      {"account deletion removes own staff document again",
       "uPlain",
       A::Delete,
       "tavaro_leiter/uPlain",
       {},
       Y},
      {"others do not revoke staff", "uLead", A::Delete, "tavaro_leiter/uStaff", {}, N},

      // Blocks.
      {"account reads own missing block (404)", "uPlain", A::Get, "tavaro_blocked/uPlain", {}, Y},
      {"blocked account reads own block", "uBlocked", A::Get, "tavaro_blocked/uBlocked", {}, Y},
      {"others' blocks refused", "uLead", A::Get, "tavaro_blocked/uBlocked", {}, N},
      {"staff list blocks", "uStaff", A::List, "tavaro_blocked", {}, Y},
      {"staff block", "uStaff", A::Create, "tavaro_blocked/uPlain",
       json{{"name", S("Pia")}, {"reason", S("")}, {"by", S("Chefin")}, {"at", TS(kNow)}}, Y},
      {"lead does not block", "uLead", A::Create, "tavaro_blocked/uPlain", json{{"name", S("Pia")}},
       N},
      {"staff unblock", "uStaff", A::Delete, "tavaro_blocked/uBlocked", {}, Y},
      {"blocked account does not unblock itself",
       "uBlocked",
       A::Delete,
       "tavaro_blocked/uBlocked",
       {},
       N},

      // Posts.
      {"posts readable without token", "anon", A::Get, "tavaro_gesuche/P1", {}, Y},
      {"posts listable without token", "anon", A::List, "tavaro_gesuche", {}, Y},
      {"lead posts for own team", "uLead", A::Create, "tavaro_gesuche/new",
       post("uLead", "T1", {"uCo", "uLead"}), Y},
      {"lead posts without team", "uLead", A::Create, "tavaro_gesuche/new", post("uLead", "", {}),
       Y},
      {"post leads must be exactly the team's", "uLead", A::Create, "tavaro_gesuche/new",
       post("uLead", "T1", {"uLead"}), N},
      {"post leads may not add an account", "uLead", A::Create, "tavaro_gesuche/new",
       post("uLead", "T1", {"uCo", "uLead", "uPlain"}), N},
      {"lead may not post for a team led by others", "uLead", A::Create, "tavaro_gesuche/new",
       post("uLead", "T2", {"uOther"}), N},
      {"post for a missing team refused", "uStaff", A::Create, "tavaro_gesuche/new",
       post("uStaff", "T9", {}), N},
      {"staff post for any team", "uStaff", A::Create, "tavaro_gesuche/new",
       post("uStaff", "T2", {"uOther"}), Y},
      {"post without team has no leads", "uStaff", A::Create, "tavaro_gesuche/new",
       post("uStaff", "", {"uLead"}), N},
      {"viewer does not post", "uView", A::Create, "tavaro_gesuche/new", post("uView", "", {}), N},
      {"plain account does not post", "uPlain", A::Create, "tavaro_gesuche/new",
       post("uPlain", "", {}), N},
      {"no token, no post", "anon", A::Create, "tavaro_gesuche/new", post("", "", {}), N},
      {"post author must be the creator", "uLead", A::Create, "tavaro_gesuche/new",
       post("uCo", "T1", {"uCo", "uLead"}), N},
      {"new post is open", "uLead", A::Create, "tavaro_gesuche/new",
       patched(post("uLead", "T1", {"uCo", "uLead"}), {{"status", S("besetzt")}}), N},
      {"post takes no other fields", "uLead", A::Create, "tavaro_gesuche/new",
       patched(post("uLead", "T1", {"uCo", "uLead"}), {{"approved", B(true)}}), N},
      {"author edits the post", "uLead", A::Update, "tavaro_gesuche/P1",
       edit("tavaro_gesuche/P1", {{"roles", S("Entry")}, {"updatedAt", TS(kNow)}}), Y},
      {"author marks the post filled", "uLead", A::Update, "tavaro_gesuche/P1",
       edit("tavaro_gesuche/P1", {{"status", S("besetzt")}, {"updatedAt", TS(kNow)}}), Y},
      {"post status is offen or besetzt", "uLead", A::Update, "tavaro_gesuche/P1",
       edit("tavaro_gesuche/P1", {{"status", S("weg")}}), N},
      {"co-lead who is not the author does not edit", "uCo", A::Update, "tavaro_gesuche/P1",
       edit("tavaro_gesuche/P1", {{"roles", S("Entry")}}), N},
      {"staff edit any post", "uStaff", A::Update, "tavaro_gesuche/P1",
       edit("tavaro_gesuche/P1", {{"teamId", S("T2")}, {"leadUids", L({"uOther"})}}), Y},
      {"staff edit keeps the team's leads exact", "uStaff", A::Update, "tavaro_gesuche/P1",
       edit("tavaro_gesuche/P1", {{"leadUids", L({"uPlain"})}}), N},
      {"author may not change the post's leads", "uLead", A::Update, "tavaro_gesuche/P1",
       edit("tavaro_gesuche/P1", {{"leadUids", L({"uLead"})}}), N},
      {"authorUid never changes", "uStaff", A::Update, "tavaro_gesuche/P1",
       edit("tavaro_gesuche/P1", {{"authorUid", S("uStaff")}}), N},
      {"author deletes the post", "uLead", A::Delete, "tavaro_gesuche/P1", {}, Y},
      {"staff delete any post", "uStaff", A::Delete, "tavaro_gesuche/P1", {}, Y},
      {"others do not delete a post", "uCo", A::Delete, "tavaro_gesuche/P1", {}, N},

      // Applications.
      {"account applies", "uPlain", A::Create, "tavaro_bewerbungen/new",
       application("uPlain", "P1", {"uCo", "uLead"}), Y},
      {"application to a post without team", "uView", A::Create, "tavaro_bewerbungen/new",
       application("uView", "P0", {}), Y},
      {"application only for own uid", "uPlain", A::Create, "tavaro_bewerbungen/new",
       application("uView", "P1", {"uCo", "uLead"}), N},
      {"application leads are the post's", "uPlain", A::Create, "tavaro_bewerbungen/new",
       application("uPlain", "P1", {"uPlain"}), N},
      {"application to a missing post refused", "uPlain", A::Create, "tavaro_bewerbungen/new",
       application("uPlain", "P9", {}), N},
      {"new application is not approved", "uPlain", A::Create, "tavaro_bewerbungen/new",
       patched(application("uPlain", "P1", {"uCo", "uLead"}), {{"approved", B(true)}}), N},
      {"new application names no readers", "uPlain", A::Create, "tavaro_bewerbungen/new",
       patched(application("uPlain", "P1", {"uCo", "uLead"}), {{"visibleTo", L({"uPlain"})}}), N},
      {"new application is undecided", "uPlain", A::Create, "tavaro_bewerbungen/new",
       patched(application("uPlain", "P1", {"uCo", "uLead"}), {{"status", S("angenommen")}}), N},
      {"new application has no team name", "uPlain", A::Create, "tavaro_bewerbungen/new",
       patched(application("uPlain", "P1", {"uCo", "uLead"}), {{"teamName", S("x")}}), N},
      {"blocked account does not apply", "uBlocked", A::Create, "tavaro_bewerbungen/new",
       application("uBlocked", "P1", {"uCo", "uLead"}), N},
      {"no token, no application", "anon", A::Create, "tavaro_bewerbungen/new",
       application("", "P1", {"uCo", "uLead"}), N},
      {"applicant reads own application", "uPlain", A::Get, "tavaro_bewerbungen/A0", {}, Y},
      {"released application read by its lead", "uCo", A::Get, "tavaro_bewerbungen/A1", {}, Y},
      {"unreleased application hidden from leads", "uLead", A::Get, "tavaro_bewerbungen/A0", {}, N},
      {"viewer does not read applications", "uView", A::Get, "tavaro_bewerbungen/A1", {}, N},
      {"staff read applications", "uStaff", A::Get, "tavaro_bewerbungen/A0", {}, Y},
      {"staff list applications", "uStaff", A::List, "tavaro_bewerbungen", {}, Y},
      {"applicant queries own applications",
       "uPlain",
       A::List,
       "tavaro_bewerbungen",
       {},
       Y,
       {F("uid", "EQUAL", S("uPlain"))}},
      {"query of another's applications refused",
       "uView",
       A::List,
       "tavaro_bewerbungen",
       {},
       N,
       {F("uid", "EQUAL", S("uPlain"))}},
      {"lead queries released applications",
       "uLead",
       A::List,
       "tavaro_bewerbungen",
       {},
       Y,
       {F("visibleTo", "ARRAY_CONTAINS", S("uLead"))}},
      {"lead does not list all applications", "uLead", A::List, "tavaro_bewerbungen", {}, N},
      {"staff release an application", "uStaff", A::Update, "tavaro_bewerbungen/A0",
       edit("tavaro_bewerbungen/A0",
            {{"visibleTo", L({"uCo", "uLead"})}, {"approved", B(true)}, {"approvedBy", S("C")}}),
       Y},
      {"lead does not release", "uLead", A::Update, "tavaro_bewerbungen/A1",
       edit("tavaro_bewerbungen/A1", {{"visibleTo", L({"uCo", "uLead", "uPlain"})}}), N},
      {"lead accepts a released application", "uLead", A::Update, "tavaro_bewerbungen/A1",
       edit("tavaro_bewerbungen/A1", {{"status", S("angenommen")},
                                      {"decidedBy", S("Lea")},
                                      {"decidedAt", TS(kNow)},
                                      {"teamName", S("Valorant › Team 1")}}),
       Y},
      {"lead does not decide an unreleased application", "uLead", A::Update,
       "tavaro_bewerbungen/A0",
       edit("tavaro_bewerbungen/A0", {{"status", S("abgelehnt")}, {"decidedAt", TS(kNow)}}), N},
      {"staff reject (also when blocking)", "uStaff", A::Update, "tavaro_bewerbungen/A0",
       edit("tavaro_bewerbungen/A0",
            {{"status", S("abgelehnt")}, {"decidedBy", S("C")}, {"decidedAt", TS(kNow)}}),
       Y},
      {"decision status is angenommen or abgelehnt", "uLead", A::Update, "tavaro_bewerbungen/A1",
       edit("tavaro_bewerbungen/A1", {{"status", S("vielleicht")}}), N},
      {"lead does not change the applicant's text", "uLead", A::Update, "tavaro_bewerbungen/A1",
       edit("tavaro_bewerbungen/A1", {{"message", S("x")}}), N},
      {"applicant does not decide", "uPlain", A::Update, "tavaro_bewerbungen/A1",
       edit("tavaro_bewerbungen/A1", {{"status", S("angenommen")}}), N},
      {"applicant does not edit after sending", "uPlain", A::Update, "tavaro_bewerbungen/A0",
       edit("tavaro_bewerbungen/A0", {{"message", S("anders")}}), N},
      {"applicant deletes own application", "uPlain", A::Delete, "tavaro_bewerbungen/A0", {}, Y},
      {"lead deletes a released application", "uCo", A::Delete, "tavaro_bewerbungen/A1", {}, Y},
      {"lead does not delete an unreleased one",
       "uLead",
       A::Delete,
       "tavaro_bewerbungen/A0",
       {},
       N},
      {"staff delete applications", "uStaff", A::Delete, "tavaro_bewerbungen/A1", {}, Y},

      // Team-search profiles.
      {"owner saves the profile again", "uPlain", A::Update, "tavaro_teamsuche/uPlain",
       teamSearch(false), Y},
      {"owner re-saves a released profile", "uView", A::Update, "tavaro_teamsuche/uView",
       teamSearch(false), Y},
      {"new owner creates a profile", "uNew", A::Create, "tavaro_teamsuche/uNew", teamSearch(false),
       Y},
      {"owner may not release own profile", "uPlain", A::Update, "tavaro_teamsuche/uPlain",
       edit("tavaro_teamsuche/uPlain", {{"approved", B(true)}}), N},
      {"owner's masked edit keeping the release refused", "uView", A::Update,
       "tavaro_teamsuche/uView", edit("tavaro_teamsuche/uView", {{"rank", S("Platin")}}), N},
      {"profile needs approved false", "uNew", A::Create, "tavaro_teamsuche/uNew",
       patched(teamSearch(false), {{"approved", json()}}), N},
      {"blocked account does not search a team", "uBlocked", A::Create, "tavaro_teamsuche/uBlocked",
       teamSearch(false), N},
      {"profile only under own uid", "uPlain", A::Create, "tavaro_teamsuche/uNew",
       teamSearch(false), N},
      {"staff release a profile", "uStaff", A::Update, "tavaro_teamsuche/uPlain",
       edit("tavaro_teamsuche/uPlain", {{"approved", B(true)}, {"approvedBy", S("Chefin")}}), Y},
      {"staff release their own profile", "uStaff", A::Update, "tavaro_teamsuche/uStaff",
       edit("tavaro_teamsuche/uStaff", {{"approved", B(true)}, {"approvedBy", S("Chefin")}}), Y},
      {"staff do not edit the profile's content", "uStaff", A::Update, "tavaro_teamsuche/uPlain",
       edit("tavaro_teamsuche/uPlain", {{"name", S("X")}}), N},
      {"lead does not release", "uLead", A::Update, "tavaro_teamsuche/uPlain",
       edit("tavaro_teamsuche/uPlain", {{"approved", B(true)}}), N},
      {"owner reads own profile", "uPlain", A::Get, "tavaro_teamsuche/uPlain", {}, Y},
      {"owner reads own missing profile (404)", "uNew", A::Get, "tavaro_teamsuche/uNew", {}, Y},
      {"lead reads a released profile", "uLead", A::Get, "tavaro_teamsuche/uView", {}, Y},
      {"lead does not read an unreleased profile",
       "uLead",
       A::Get,
       "tavaro_teamsuche/uPlain",
       {},
       N},
      {"non-lead does not read released profiles",
       "uPlain",
       A::Get,
       "tavaro_teamsuche/uView",
       {},
       N},
      {"staff read any profile", "uStaff", A::Get, "tavaro_teamsuche/uPlain", {}, Y},
      {"staff list profiles", "uStaff", A::List, "tavaro_teamsuche", {}, Y},
      {"lead queries released profiles",
       "uLead",
       A::List,
       "tavaro_teamsuche",
       {},
       Y,
       {F("approved", "EQUAL", B(true))}},
      {"lead does not list all profiles", "uLead", A::List, "tavaro_teamsuche", {}, N},
      {"lead query for unreleased profiles refused",
       "uLead",
       A::List,
       "tavaro_teamsuche",
       {},
       N,
       {F("approved", "EQUAL", B(false))}},
      {"viewer does not query profiles",
       "uView",
       A::List,
       "tavaro_teamsuche",
       {},
       N,
       {F("approved", "EQUAL", B(true))}},
      {"owner deletes own profile", "uPlain", A::Delete, "tavaro_teamsuche/uPlain", {}, Y},
      {"staff delete a profile (blocking)", "uStaff", A::Delete, "tavaro_teamsuche/uPlain", {}, Y},
      {"lead does not delete others' profiles",
       "uLead",
       A::Delete,
       "tavaro_teamsuche/uView",
       {},
       N},

      // Paths and unknown places.
      {"unknown collection refused, also for staff", "uStaff", A::Get, "secrets/x", {}, N},
      {"empty path segment refused", "uStaff", A::Get, "tavaro_teams//x", {}, N},
      {"document access on a collection path refused", "uStaff", A::Get, "tavaro_teams", {}, N},
      {"listing on a document path refused", "uStaff", A::List, "tavaro_teams/T1", {}, N},
      {"sub-collections only below teams", "uStaff", A::Get, "tavaro_users/uPlain/x/y", {}, N},
      {"no token, no profile", "anon", A::Get, "tavaro_users/uPlain", {}, N},
  };
}

TEST(Rules, TableOfCases) {
  auto docs = fixture();
  for (const Case& c : cases()) {
    MapReader reader(docs);
    RuleRequest r;
    r.who = who(c.who);
    r.access = c.access;
    r.path = c.path;
    std::optional<json> before;
    if (c.access != Access::List && c.access != Access::Create) {
      auto it = docs.find(c.path);
      if (it != docs.end()) before = it->second;
    }
    r.before = before ? &*before : nullptr;
    r.after = c.after ? &*c.after : nullptr;
    r.filters = c.filters;
    RuleDecision d = authorize(r, reader);
    EXPECT_EQ(d.allowed, c.allowed) << c.name << " — decided by: " << d.reason;
    EXPECT_FALSE(d.reason.empty()) << c.name;
  }
}

// Resulting fields handed over lazily decide every case exactly as when given directly, and
// are loaded at most once.
TEST(Rules, DeferredResultingFieldsDecideAlike) {
  auto docs = fixture();
  for (const Case& c : cases()) {
    if (!c.after) continue;
    MapReader reader(docs);
    RuleRequest r;
    r.who = who(c.who);
    r.access = c.access;
    r.path = c.path;
    std::optional<json> before;
    if (c.access != Access::List && c.access != Access::Create) {
      auto it = docs.find(c.path);
      if (it != docs.end()) before = it->second;
    }
    r.before = before ? &*before : nullptr;
    r.filters = c.filters;
    int loads = 0;
    r.loadAfter = [&]() -> const json* {
      ++loads;
      return &*c.after;
    };
    RuleDecision d = authorize(r, reader);
    EXPECT_EQ(d.allowed, c.allowed) << c.name << " — decided by: " << d.reason;
    EXPECT_LE(loads, 1) << c.name;
  }
}

// A staff write of a month never needs the resulting document, so it is never built; a lead's
// write of the same month does need it.
TEST(Rules, StaffMonthWritesDoNotLoadTheResult) {
  auto docs = fixture();
  const json month = {{"days", M({{"2026-05-02", M({{"type", S("Training")}})}})}};
  struct {
    const char* who;
    bool allowed;
    int loads;
  } probes[] = {{"uStaff", true, 0}, {"uLead", true, 1}, {"uView", false, 0}};
  for (const auto& p : probes) {
    MapReader reader(docs);
    RuleRequest r;
    r.who = who(p.who);
    r.access = Access::Update;
    r.path = kMay;
    auto it = docs.find(kMay);
    ASSERT_NE(it, docs.end());
    r.before = &it->second;
    int loads = 0;
    r.loadAfter = [&]() -> const json* {
      ++loads;
      return &month;
    };
    RuleDecision d = authorize(r, reader);
    EXPECT_EQ(d.allowed, p.allowed) << p.who << ": " << d.reason;
    EXPECT_EQ(loads, p.loads) << p.who;
  }
}

// A stored document that does not have the expected shape makes the rules that read it refuse
// instead of failing.
TEST(Rules, MalformedStoredDocumentsRefuse) {
  auto docs = fixture();
  docs[kT1]["access"] = S("not a map");
  docs[kT1]["accessUids"] = json::array();
  docs["tavaro_config/leads"]["uids"] = I(3);
  MapReader reader(docs);
  struct {
    std::string who;
    Access access;
    std::string path;
    std::vector<Filter> filters;
  } probes[] = {
      {"uView", Access::Get, kT1, {}},
      {"uLead", Access::Update, kT1, {}},
      {"uLead", Access::Update, kMay, {}},
      {"uLead", Access::List, "tavaro_teamsuche", {F("approved", "EQUAL", B(true))}},
  };
  for (const auto& p : probes) {
    RuleRequest r;
    r.who = who(p.who);
    r.access = p.access;
    r.path = p.path;
    json before = docs.count(p.path) ? docs.at(p.path) : json();
    json after = before;
    r.before = docs.count(p.path) ? &before : nullptr;
    r.after = &after;
    r.filters = p.filters;
    EXPECT_FALSE(authorize(r, reader).allowed) << p.path;
  }
}

}  // namespace
}  // namespace tavaro::cloud
