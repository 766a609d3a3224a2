/*
 * Decides whether a document request may go ahead, from its path, its operation, the caller and
 * the stored and resulting fields. authorize normalises the request, checks the path and hands it
 * to the function for its collection, which returns an allow or a deny with a reason. A Ctx shared
 * by the checks answers who the caller is and remembers it. Values stay in their typed JSON
 * wrapping, and the helpers at the top unwrap them, yielding null, nullopt or an empty value when
 * the shape is wrong. Writes are mostly judged by the resulting document and by which top-level
 * fields changed.
 */
#include "rules.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <set>
#include <span>
#include <string_view>

namespace tavaro::cloud {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Typed values

/// The field `name` of a `fields` object, or null.
const json* field(const json* fields, std::string_view name) {
  // Null and non-object input give null, so lookups can be nested without a check at each level.
  // The result points into the given object and is valid only as long as that object is.
  if (!fields || !fields->is_object()) return nullptr;
  auto it = fields->find(name);
  return it == fields->end() ? nullptr : &*it;
}

/// The text of a stringValue, or nullopt for any other value.
std::optional<std::string> text(const json* v) {
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("stringValue");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

/// The text of a stringValue; empty for an absent or other value.
std::string textOr(const json* v) { return text(v).value_or(""); }

// Has three outcomes: true, false, and nullopt for an absent or differently typed value. Callers
// compare with `!= true` or `!= false`, so a missing field fails both tests instead of passing as
// false.
std::optional<bool> boolean(const json* v) {
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("booleanValue");
  if (it == v->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

/// The `fields` of a mapValue (an empty object for an empty map), or null for other values.
const json* mapFields(const json* v) {
  // Static, because its address is returned: a mapValue without `fields` yields a pointer that
  // stays valid after the call and differs from the null that means "not a map".
  static const json kEmpty = json::object();
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find("mapValue");
  if (it == v->end() || !it->is_object()) return nullptr;
  auto f = it->find("fields");
  if (f == it->end()) return &kEmpty;
  return f->is_object() ? &*f : nullptr;
}

/// The texts of an arrayValue whose elements are all stringValues; nullopt otherwise.
std::optional<std::vector<std::string>> textList(const json* v) {
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("arrayValue");
  if (it == v->end() || !it->is_object()) return std::nullopt;
  std::vector<std::string> out;
  auto values = it->find("values");
  // An arrayValue without `values` is a valid empty list, not a malformed one.
  if (values == it->end()) return out;
  if (!values->is_array()) return std::nullopt;
  for (const json& e : *values) {
    auto t = text(&e);
    // One element of another type rejects the whole list, so a caller never works with a partly
    // read list.
    if (!t) return std::nullopt;
    out.push_back(*t);
  }
  return out;
}

/// The texts of a list field; an absent or malformed field reads as an empty list.
std::vector<std::string> textListOr(const json* v) {
  return textList(v).value_or(std::vector<std::string>{});
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

/// Equal typed values, an absent value equal only to an absent one. Empty lists and maps compare
/// equal whether or not their `values`/`fields` member is present.
bool same(const json* a, const json* b) {
  // With at least one pointer null, the pointers are equal only when both are null.
  if (!a || !b) return a == b;
  if (*a == *b) return true;
  // Raw JSON differed, but the meaning may still match: {"arrayValue":{}} and
  // {"arrayValue":{"values":[]}} both read as an empty list. Lists that hold anything besides
  // texts are equal only through the raw comparison above.
  auto la = textList(a), lb = textList(b);
  if (la && lb) return *la == *lb;
  const json* ma = mapFields(a);
  const json* mb = mapFields(b);
  if (ma && mb) {
    // With equal sizes, finding every key of `a` in `b` with an equal value is enough; no second
    // pass over `b` is needed. The recursion carries the empty-list and empty-map rule into nested
    // maps.
    if (ma->size() != mb->size()) return false;
    for (auto it = ma->begin(); it != ma->end(); ++it) {
      if (!same(&it.value(), field(mb, it.key()))) return false;
    }
    return true;
  }
  return false;
}

/// The names of the top-level fields whose values differ between two `fields` objects.
std::set<std::string> changedFields(const json* before, const json* after) {
  std::set<std::string> out;
  // Walking both sides is what reports removed fields as well as added ones. With before {a:1,
  // b:2} and after {b:2, c:3}, the first pass yields a and the second c. A null side counts as
  // having no fields, so on a create every field is reported.
  for (const json* side : {before, after}) {
    if (!side || !side->is_object()) continue;
    for (auto it = side->begin(); it != side->end(); ++it) {
      if (!same(field(before, it.key()), field(after, it.key()))) out.insert(it.key());
    }
  }
  return out;
}

// Tests presence only: a field with an unexpected type still counts as present.
bool hasField(const json* fields, std::string_view name) { return field(fields, name) != nullptr; }

// ---------------------------------------------------------------------------------------------
// Document shapes

enum class Kind { Text, Bool, Timestamp, TextList };

// One permitted field of a document and the type its value must have. The tables below are closed
// lists: a field not in the table makes shapeError refuse the write.
struct FieldShape {
  const char* name;
  Kind kind;
};

bool hasKind(const json* v, Kind k) {
  switch (k) {
    case Kind::Text:
      return text(v).has_value();
    case Kind::Bool:
      return boolean(v).has_value();
    case Kind::Timestamp:
      // The `contains` test must come first, since operator[] on a const JSON object requires the
      // key to exist. Only the presence of a string is tested; its format is not parsed.
      return v && v->is_object() && v->contains("timestampValue") &&
             (*v)["timestampValue"].is_string();
    case Kind::TextList:
      return textList(v).has_value();
  }
  return false;
}

/// Empty when every field of `fields` is listed in `shape` with its kind; else the complaint.
std::string shapeError(const json* fields, std::span<const FieldShape> shape) {
  // Checks what is present, not what is missing: a document lacking a listed field passes. Rules
  // that need a certain field test for it separately, as posts does for `status`.
  if (!fields || !fields->is_object()) return "document has no fields object";
  for (auto it = fields->begin(); it != fields->end(); ++it) {
    const FieldShape* s = nullptr;
    for (const FieldShape& f : shape) {
      if (it.key() == f.name) s = &f;
    }
    if (!s) return "field '" + it.key() + "' is not part of this document";
    if (!hasKind(&it.value(), s->kind)) return "field '" + it.key() + "' has the wrong kind";
  }
  return "";
}

// Fields an owner may store in tavaro_users. The whole resulting document is checked, so a new
// profile field has to be added here before any write containing it is allowed.
constexpr FieldShape kProfile[] = {{"name", Kind::Text},
                                   {"discord", Kind::Text},
                                   {"email", Kind::Text},
                                   {"createdAt", Kind::Timestamp},
                                   {"privacyAccepted", Kind::Timestamp},
                                   {"ageConfirmed", Kind::Timestamp},
                                   {"updatedAt", Kind::Timestamp}};

constexpr FieldShape kPost[] = {
    {"game", Kind::Text},           {"team", Kind::Text},          {"teamId", Kind::Text},
    {"leadUids", Kind::TextList},   {"roles", Kind::Text},         {"requirements", Kind::Text},
    {"times", Kind::Text},          {"age", Kind::Text},           {"language", Kind::Text},
    {"contact", Kind::Text},        {"description", Kind::Text},   {"trackerRequired", Kind::Bool},
    {"status", Kind::Text},         {"authorUid", Kind::Text},     {"authorName", Kind::Text},
    {"createdAt", Kind::Timestamp}, {"updatedAt", Kind::Timestamp}};

// Includes the release and decision fields, because an update is checked as a complete document
// that may already hold them. Creation rejects those fields by name in applications.
constexpr FieldShape kApplication[] = {{"uid", Kind::Text},
                                       {"leadUids", Kind::TextList},
                                       {"postId", Kind::Text},
                                       {"postTitle", Kind::Text},
                                       {"name", Kind::Text},
                                       {"discord", Kind::Text},
                                       {"tracker", Kind::Text},
                                       {"kd", Kind::Text},
                                       {"rank", Kind::Text},
                                       {"age", Kind::Text},
                                       {"roles", Kind::Text},
                                       {"message", Kind::Text},
                                       {"createdAt", Kind::Timestamp},
                                       {"approved", Kind::Bool},
                                       {"approvedBy", Kind::Text},
                                       {"visibleTo", Kind::TextList},
                                       {"status", Kind::Text},
                                       {"decidedBy", Kind::Text},
                                       {"decidedAt", Kind::Timestamp},
                                       {"teamName", Kind::Text}};

// `approved` and `approvedBy` are listed since staff releases pass the same shape check as the
// owner's writes; teamSearch decides who may set them.
constexpr FieldShape kTeamSearch[] = {
    {"name", Kind::Text},     {"game", Kind::Text},        {"roles", Kind::Text},
    {"rank", Kind::Text},     {"kd", Kind::Text},          {"tracker", Kind::Text},
    {"times", Kind::Text},    {"age", Kind::Text},         {"language", Kind::Text},
    {"discord", Kind::Text},  {"description", Kind::Text}, {"updatedAt", Kind::Timestamp},
    {"approved", Kind::Bool}, {"approvedBy", Kind::Text}};

// ---------------------------------------------------------------------------------------------
// Decisions

RuleDecision allow(std::string why) { return {true, std::move(why)}; }
RuleDecision deny(std::string why) { return {false, std::move(why)}; }

// Keeps empty segments, so "a//b" gives "a", "", "b" and "a/" gives "a", "". authorize depends on
// that to refuse such paths. The result has at least one element, even for an empty path.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

bool isMonthId(const std::string& s) {
  // The length test comes first and guards the indexing. The casts are needed because std::isdigit
  // is undefined for negative char values. "2024-05" matches and "2024-5" does not.
  return s.size() == 7 && std::isdigit(static_cast<unsigned char>(s[0])) &&
         std::isdigit(static_cast<unsigned char>(s[1])) &&
         std::isdigit(static_cast<unsigned char>(s[2])) &&
         std::isdigit(static_cast<unsigned char>(s[3])) && s[4] == '-' &&
         std::isdigit(static_cast<unsigned char>(s[5])) &&
         std::isdigit(static_cast<unsigned char>(s[6]));
}

/// A filter's field path as a plain name: a single backquoted segment loses its quotes.
std::string plainPath(const std::string& p) {
  // The first backquote or backslash after the opening quote must be the closing quote. "`uid`"
  // becomes "uid", while "`a`.`b`" has a quote at index 2, not at its last index 6, and is
  // returned unchanged. Escaped names also stay as they are and so match no plain name.
  if (p.size() >= 2 && p.front() == '`' && p.back() == '`' &&
      p.find_first_of("`\\", 1) == p.size() - 1) {
    return p.substr(1, p.size() - 2);
  }
  return p;
}

/// The decision context: the request, the reader and the caller's cross-document facts, each
/// looked up at most once.
class Ctx {
 public:
  // Holds references only: the request and the reader must outlive the context.
  Ctx(const RuleRequest& r, DocReader& d) : req(r), docs(d) {}

  const RuleRequest& req;
  DocReader& docs;

  /// The fields after the write: `req.after`, else loaded through `req.loadAfter` on first use.
  const json* after() {
    if (!afterLoaded_) {
      // Set before loading, so a null result is remembered as well and loadAfter runs at most
      // once.
      afterLoaded_ = true;
      after_ = req.after ? req.after : req.loadAfter ? req.loadAfter() : nullptr;
    }
    return after_;
  }

  // A signed-in caller with an empty uid counts as not signed in. The lookups below rely on this,
  // as an empty uid would leave their document paths without an id.
  bool signedIn() const { return req.who.signedIn && !req.who.uid.empty(); }
  const std::string& uid() const { return req.who.uid; }

  /// The caller has a document in tavaro_leiter.
  bool staff() {
    if (!signedIn()) return false;
    // Membership is the mere existence of the document; its fields are not looked at.
    if (!staff_) staff_ = docs.get("tavaro_leiter/" + uid()).has_value();
    return *staff_;
  }

  /// The caller is listed in tavaro_config/leads (team-lead status outside a team).
  bool listedLead() {
    if (!signedIn()) return false;
    if (!listedLead_) {
      auto leads = docs.get("tavaro_config/leads");
      // A missing document, a missing `uids` field or a malformed list makes nobody a listed lead.
      listedLead_ = leads && contains(textListOr(field(&*leads, "uids")), uid());
    }
    return *listedLead_;
  }

  /// The caller has a document in tavaro_blocked.
  bool blocked() {
    // Without a usable account the answer is "blocked", the refusing side, and nothing is looked
    // up.
    if (!signedIn()) return true;
    if (!blocked_) blocked_ = docs.get("tavaro_blocked/" + uid()).has_value();
    return *blocked_;
  }

  /// The filter `path op value` is among the query's filters.
  bool hasFilter(std::string_view path, std::string_view op, const json& value) const {
    // Looks for one exact filter: same field, operator and typed value. Collection rules use this
    // to tie a query to the caller, for example `uid` EQUAL the caller's own uid, without having
    // to inspect each returned document.
    for (const Filter& f : req.filters) {
      if (plainPath(f.fieldPath) == path && f.op == op && same(&f.value, &value)) return true;
    }
    return false;
  }

 private:
  // An empty optional means "not looked up yet", distinct from a remembered false. after_ needs a
  // separate flag because null is one of its valid results.
  std::optional<bool> staff_, listedLead_, blocked_;
  bool afterLoaded_ = false;
  const json* after_ = nullptr;
};

json textValue(const std::string& s) { return json{{"stringValue", s}}; }

// ---------------------------------------------------------------------------------------------
// Teams: access derived from the member list

/// The right `access` gives `uid` ("lead", "view" or empty).
std::string rightOf(const json* team, const std::string& uid) {
  // Each step accepts null, so a missing team, a missing or malformed `access` map and an unlisted
  // uid all end as an empty string, meaning no right.
  return textOr(field(mapFields(field(team, "access")), uid));
}

/// The uids whose right in `access` is "lead", sorted ascending.
std::vector<std::string> leadsOf(const json* team) {
  std::vector<std::string> out;
  const json* access = mapFields(field(team, "access"));
  if (!access) return out;
  for (auto it = access->begin(); it != access->end(); ++it) {
    if (text(&it.value()) == "lead") out.push_back(it.key());
  }
  // The order matters to postTeam, which compares this list element by element with a post's
  // `leadUids`.
  std::sort(out.begin(), out.end());
  return out;
}

/// The uid is among the team's readers (its `accessUids`).
bool readsTeam(const json* team, const std::string& uid) {
  return contains(textListOr(field(team, "accessUids")), uid);
}

// A member entry in unwrapped form. `uid` is empty for a member not linked to an account, `perm`
// is empty, "view" or "lead", and a member without an `active` field counts as active.
struct Member {
  std::string uid, perm;
  bool active = true;
};

/// The members of a team document; nullopt when `members` is not a map of member maps with
/// text `uid`/`perm` and boolean `active` where present.
std::optional<std::vector<Member>> membersOf(const json* team) {
  std::vector<Member> out;
  const json* m = field(team, "members");
  // No `members` field means a team without members, which is valid; a field of the wrong type is
  // malformed and gives nullopt.
  if (!m) return out;
  const json* map = mapFields(m);
  if (!map) return std::nullopt;
  for (auto it = map->begin(); it != map->end(); ++it) {
    const json* f = mapFields(&it.value());
    if (!f) return std::nullopt;
    Member mem;
    for (const char* name : {"uid", "perm"}) {
      const json* v = field(f, name);
      // Absent is fine, wrongly typed is not. Checking here lets textOr below turn only a truly
      // missing field into an empty string.
      if (v && !text(v)) return std::nullopt;
    }
    mem.uid = textOr(field(f, "uid"));
    mem.perm = textOr(field(f, "perm"));
    // An unknown right rejects the whole document rather than being read as no right.
    if (mem.perm != "" && mem.perm != "view" && mem.perm != "lead") return std::nullopt;
    if (const json* a = field(f, "active")) {
      auto b = boolean(a);
      if (!b) return std::nullopt;
      mem.active = *b;
    }
    out.push_back(mem);
  }
  return out;
}

/// The uids that a member links with the right "lead", active or not.
std::set<std::string> leadPairs(const std::vector<Member>& members) {
  std::set<std::string> out;
  for (const Member& m : members) {
    if (!m.uid.empty() && m.perm == "lead") out.insert(m.uid);
  }
  return out;
}

/// A team lead's update of a team document: only members, access, accessUids and lastJoin
/// change, nobody becomes a lead who was not one, and `access` grants "lead" only through an
/// active lead member of the resulting document.
RuleDecision leadTeamUpdate(const json* before, const json* after) {
  // Compares whole top-level fields, so any change inside `members` shows up here simply as
  // "members"; the checks further down look inside it.
  for (const std::string& name : changedFields(before, after)) {
    if (name != "members" && name != "access" && name != "accessUids" && name != "lastJoin") {
      return deny("team lead may not change '" + name + "'");
    }
  }
  auto oldMembers = membersOf(before);
  auto newMembers = membersOf(after);
  if (!newMembers) return deny("members malformed");
  // If the stored members cannot be read, the set of old leads is empty, and an update that
  // contains any linked lead is then refused.
  std::set<std::string> oldLeads = oldMembers ? leadPairs(*oldMembers) : std::set<std::string>{};
  for (const std::string& u : leadPairs(*newMembers)) {
    if (!oldLeads.count(u)) return deny("team lead may not make " + u + " a lead");
  }
  const json* accessValue = field(after, "access");
  const json* access = accessValue ? mapFields(accessValue) : nullptr;
  if (accessValue && !access) return deny("access malformed");
  if (access) {
    for (auto it = access->begin(); it != access->end(); ++it) {
      auto right = text(&it.value());
      // A value that is not text gives nullopt, which differs from both words and is refused.
      // After this line `right` certainly holds a value, so it can be dereferenced.
      if (right != "lead" && right != "view") return deny("access value malformed");
      if (*right != "lead") continue;
      // The uid in `access` is matched with the member's `uid` field, not with the key in the
      // members map. If uid u1 is given "lead" while its member is inactive or has perm "view",
      // the update is denied. A "view" entry skips this test.
      bool held = std::any_of(newMembers->begin(), newMembers->end(), [&](const Member& m) {
        return m.active && m.uid == it.key() && m.perm == "lead";
      });
      if (!held) return deny("access gives lead to " + it.key() + " without an active lead member");
    }
  }
  // Only a field that is present is checked, so removing it is accepted here.
  if (const json* au = field(after, "accessUids"); au && !textList(au)) {
    return deny("accessUids malformed");
  }
  if (const json* lj = field(after, "lastJoin"); lj && !text(lj)) return deny("lastJoin malformed");
  return allow("team lead update");
}

RuleDecision teams(Ctx& c, const std::vector<std::string>& seg) {
  const RuleRequest& r = c.req;
  if (seg.size() == 1) {  // listing or query of teams
    if (c.staff()) return allow("staff lists teams");
    // Staff may list freely. Other callers must restrict the query to teams whose `accessUids`
    // contain them, the same list readsTeam uses for a single team.
    if (c.signedIn() && c.hasFilter("accessUids", "ARRAY_CONTAINS", textValue(c.uid()))) {
      return allow("query for own uid in accessUids");
    }
    return deny("team listing is for staff; others query their own uid");
  }
  if (seg.size() == 2) {  // the team document
    switch (r.access) {
      case Access::Get:
        if (c.staff()) return allow("staff reads teams");
        if (c.signedIn() && r.before && readsTeam(r.before, c.uid())) return allow("team reader");
        return deny("not a reader of this team");
      case Access::Create:
      case Access::Delete:
        return c.staff() ? allow("staff creates and deletes teams")
                         : deny("only staff create or delete teams");
      case Access::Update:
        if (c.staff()) return allow("staff writes teams");
        // r.before is set here, because authorize turns an update without a stored document into a
        // create.
        if (c.signedIn() && rightOf(r.before, c.uid()) == "lead") {
          return leadTeamUpdate(r.before, c.after());
        }
        return deny("not a lead of this team");
      case Access::List:
        break;
    }
    return deny("unsupported");
  }
  if (seg[2] != "months") return deny("unknown sub-collection");
  // Months carry no access data of their own, so their rules read the parent team, for example
  // "tavaro_teams/t1" for "tavaro_teams/t1/months/2024-05". `t` points into `team`, or is null if
  // the team does not exist; then only staff get through.
  std::optional<json> team = c.docs.get(seg[0] + "/" + seg[1]);
  const json* t = team ? &*team : nullptr;
  if (seg.size() == 3) {
    if (c.staff()) return allow("staff lists months");
    if (c.signedIn() && t && readsTeam(t, c.uid())) return allow("team reader lists months");
    return deny("not a reader of this team");
  }
  switch (r.access) {
    case Access::Get:
      // A missing month reads as 404 for the team's readers: the caller decides with before = null.
      if (c.staff()) return allow("staff reads months");
      if (c.signedIn() && t && readsTeam(t, c.uid())) return allow("team reader");
      return deny("not a reader of this team");
    case Access::Create:
    case Access::Update: {
      if (c.staff()) return allow("staff writes months");
      if (!c.signedIn() || !t || rightOf(t, c.uid()) != "lead") {
        return deny("not a lead of this team");
      }
      if (!isMonthId(seg[3])) return deny("month id is not YYYY-MM");
      // On a create every field counts as changed, so a new month can hold nothing but `days`. On
      // an update, other fields already stored may stay, as long as the lead leaves them
      // untouched.
      for (const std::string& name : changedFields(r.before, c.after())) {
        if (name != "days") return deny("month documents hold only days");
      }
      if (const json* d = field(c.after(), "days"); d && !mapFields(d))
        return deny("days malformed");
      return allow("team lead writes months");
    }
    case Access::Delete:
      return c.staff() ? allow("staff deletes months") : deny("only staff delete months");
    case Access::List:
      break;
  }
  return deny("unsupported");
}

// ---------------------------------------------------------------------------------------------
// Other collections

RuleDecision config(Ctx& c, const std::vector<std::string>& seg) {
  if (seg.size() == 1) return c.staff() ? allow("staff lists config") : deny("staff only");
  const std::string& id = seg[1];
  // A closed set of ids, checked before the role, so staff cannot create other config documents
  // either.
  if (id != "main" && id != "leads" && id != "notify") return deny("unknown config document");
  switch (c.req.access) {
    case Access::Get:
      if (c.staff()) return allow("staff reads config");
      if (!c.signedIn()) return deny("sign-in needed");
      // `main` and `notify` are open to every signed-in account; `leads` is the exception handled
      // on the next line.
      if (id != "leads") return allow("signed-in accounts read " + id);
      return deny("the lead list is read by staff");
    case Access::Create:
    case Access::Update:
      return c.staff() ? allow("staff writes config") : deny("only staff write config");
    // Deletion ends here for staff too. Listing has already been answered above.
    default:
      return deny("config documents are not deleted");
  }
}

// Categories have the same rule for the collection and for its documents, so the path segments
// play no part.
RuleDecision categories(Ctx& c, const std::vector<std::string>& seg) {
  Access a = c.req.access;
  if (a == Access::Get || a == Access::List) {
    return c.signedIn() ? allow("signed-in accounts read categories") : deny("sign-in needed");
  }
  (void)seg;
  return c.staff() ? allow("staff writes categories") : deny("only staff write categories");
}

RuleDecision users(Ctx& c, const std::vector<std::string>& seg) {
  const RuleRequest& r = c.req;
  if (seg.size() == 1) {
    return c.staff() ? allow("staff lists and looks up profiles")
                     : deny("profile listing and e-mail lookup are for staff");
  }
  bool own = c.signedIn() && seg[1] == c.uid();
  switch (r.access) {
    case Access::Get:
      if (own) return allow("own profile");
      return c.staff() ? allow("staff reads profiles") : deny("not own profile");
    case Access::Create:
    case Access::Update: {
      // Staff get no exception: they can read another account's profile but not create or change
      // it.
      if (!own) return deny("profiles are written only by their owner");
      if (auto e = shapeError(c.after(), kProfile); !e.empty()) return deny(e);
      std::string email = c.req.who.email;
      // The lambda takes unsigned char because std::tolower is undefined for negative char values.
      // Only the account's address is lowered, not the stored one, so a profile that keeps capital
      // letters in `email` is refused. An account without an address cannot write a profile.
      std::transform(email.begin(), email.end(), email.begin(),
                     [](unsigned char ch) { return std::tolower(ch); });
      if (email.empty() || text(field(c.after(), "email")) != email) {
        return deny("profile email must be the account's address in lower case");
      }
      return allow("owner writes profile");
    }
    case Access::Delete:
      return own ? allow("owner deletes profile") : deny("not own profile");
    case Access::List:
      break;
  }
  return deny("unsupported");
}

// Shared rule for collections whose document id is the uid of the account concerned. That account
// may read its own document, and staff may do everything. With `ownerDeletes` the account may also
// delete it, which for tavaro_leiter means giving up staff status.
RuleDecision staffOwned(Ctx& c, const std::vector<std::string>& seg, bool ownerDeletes) {
  if (seg.size() == 1) return c.staff() ? allow("staff lists") : deny("staff only");
  bool own = c.signedIn() && seg[1] == c.uid();
  switch (c.req.access) {
    case Access::Get:
      if (own) return allow("own document");
      return c.staff() ? allow("staff reads") : deny("not own document");
    case Access::Delete:
      if (ownerDeletes && own) return allow("own staff document");
      // A delete not covered by the owner's right is judged like any other write: staff only.
      [[fallthrough]];
    default:
      return c.staff() ? allow("staff writes") : deny("only staff write");
  }
}

/// A post's team fields: no team and no leads, or a team that exists, that the author leads
/// (staff: any) and whose leads are exactly `leadUids`.
RuleDecision postTeam(Ctx& c, const json* post) {
  std::string teamId = textOr(field(post, "teamId"));
  std::vector<std::string> leads = textListOr(field(post, "leadUids"));
  // Both fields must agree: a post without a team may not name leads.
  if (teamId.empty()) {
    return leads.empty() ? allow("post without team") : deny("post without team has no leads");
  }
  // The id becomes part of a document path, and a slash would make the lookup address a different
  // document level.
  if (teamId.find('/') != std::string::npos) return deny("teamId malformed");
  std::optional<json> team = c.docs.get("tavaro_teams/" + teamId);
  if (!team) return deny("post names a team that does not exist");
  if (!c.staff() && rightOf(&*team, c.uid()) != "lead") {
    return deny("post names a team the author does not lead");
  }
  // Order counts. For a team led by "a" and "b", leadsOf gives ["a","b"], so a post with ["b","a"]
  // is refused. Writers must store the uids in ascending order.
  if (leads != leadsOf(&*team)) return deny("leadUids differ from the team's leads");
  return allow("post team");
}

RuleDecision posts(Ctx& c, const std::vector<std::string>& seg) {
  const RuleRequest& r = c.req;
  // Comes before the sign-in check, so lists, queries and single reads work without an account.
  if (seg.size() == 1 || r.access == Access::Get) return allow("posts are public");
  if (!c.signedIn()) return deny("sign-in needed");
  switch (r.access) {
    case Access::Create: {
      if (!c.staff() && !c.listedLead()) return deny("only staff and team leads post");
      if (auto e = shapeError(c.after(), kPost); !e.empty()) return deny(e);
      // Applies to staff as well: nobody creates a post in another account's name. A missing field
      // gives nullopt and fails the comparison.
      if (text(field(c.after(), "authorUid")) != c.uid())
        return deny("authorUid must be the author");
      if (text(field(c.after(), "status")) != "offen") return deny("a new post is open");
      return postTeam(c, c.after());
    }
    case Access::Update: {
      bool author = textOr(field(r.before, "authorUid")) == c.uid();
      if (!author && !c.staff()) return deny("only the author or staff edit a post");
      if (auto e = shapeError(c.after(), kPost); !e.empty()) return deny(e);
      auto changed = changedFields(r.before, c.after());
      // Holds for staff too, unlike the author's name and the creation time in the next check,
      // which staff may correct.
      if (changed.count("authorUid")) return deny("authorUid never changes");
      if (!c.staff() && (changed.count("authorName") || changed.count("createdAt"))) {
        return deny("author fields never change");
      }
      auto status = text(field(c.after(), "status"));
      if (status != "offen" && status != "besetzt") return deny("status is offen or besetzt");
      // The team is checked again only when the link itself changes. An edit to the description
      // still works if the team's leads have changed since the post was written; touching `teamId`
      // or `leadUids` requires them to match the current team.
      if (changed.count("teamId") || changed.count("leadUids")) return postTeam(c, c.after());
      return allow("author or staff edits post");
    }
    case Access::Delete:
      if (c.staff()) return allow("staff deletes posts");
      return r.before && textOr(field(r.before, "authorUid")) == c.uid()
                 ? allow("author deletes post")
                 : deny("only the author or staff delete a post");
    default:
      break;
  }
  return deny("unsupported");
}

RuleDecision applications(Ctx& c, const std::vector<std::string>& seg) {
  const RuleRequest& r = c.req;
  if (!c.signedIn()) return deny("sign-in needed");
  if (seg.size() == 1) {
    if (c.staff()) return allow("staff lists applications");
    // A caller who is not staff needs one of two filters: their own uid as applicant, or their uid
    // within `visibleTo`. Other filters in the query do not matter.
    if (c.hasFilter("uid", "EQUAL", textValue(c.uid()))) return allow("own applications");
    if (c.hasFilter("visibleTo", "ARRAY_CONTAINS", textValue(c.uid()))) {
      return allow("applications released to the caller");
    }
    return deny("others query their own or released applications");
  }
  bool applicant = r.before && textOr(field(r.before, "uid")) == c.uid();
  // Moderators come from `visibleTo`, not from `leadUids`. A lead named in `leadUids` gains no
  // access until staff put that uid in `visibleTo`.
  bool moderator = r.before && contains(textListOr(field(r.before, "visibleTo")), c.uid());
  switch (r.access) {
    case Access::Get:
      if (c.staff() || applicant || moderator) return allow("reader of the application");
      return deny("not a reader of this application");
    case Access::Create: {
      if (c.blocked()) return deny("blocked accounts do not apply");
      if (auto e = shapeError(c.after(), kApplication); !e.empty()) return deny(e);
      if (text(field(c.after(), "uid")) != c.uid()) return deny("uid must be the applicant");
      // These fields record release and decision, so an application has to start without them.
      // Presence alone is refused, even `approved` set to false.
      for (const char* f : {"approved", "approvedBy", "visibleTo", "status", "decidedBy",
                            "decidedAt", "teamName"}) {
        if (hasField(c.after(), f)) return deny(std::string("a new application has no ") + f);
      }
      std::string postId = textOr(field(c.after(), "postId"));
      if (postId.empty() || postId.find('/') != std::string::npos) return deny("postId malformed");
      std::optional<json> post = c.docs.get("tavaro_gesuche/" + postId);
      if (!post) return deny("the post does not exist");
      // Compared with the stored post, in the same order, so the applicant cannot choose the
      // leads. If neither document has the field, both sides read as empty and match.
      if (textListOr(field(c.after(), "leadUids")) != textListOr(field(&*post, "leadUids"))) {
        return deny("leadUids must be the post's");
      }
      return allow("applicant applies");
    }
    case Access::Update: {
      if (auto e = shapeError(c.after(), kApplication); !e.empty()) return deny(e);
      auto changed = changedFields(r.before, c.after());
      bool decides = false;
      // Sorts each changed field into decision, release or applicant's data. Release fields need
      // staff at once; decision fields are noted and checked after the loop. Any other changed
      // field, such as `message`, refuses the update, for staff too, so the applicant's text stays
      // as submitted.
      for (const std::string& name : changed) {
        bool decision =
            name == "status" || name == "decidedBy" || name == "decidedAt" || name == "teamName";
        bool release = name == "visibleTo" || name == "approved" || name == "approvedBy";
        if (release && !c.staff()) return deny("only staff release applications");
        if (!decision && !release) return deny("'" + name + "' is the applicant's");
        decides = decides || decision;
      }
      // Checked against `visibleTo` as stored before the write, so the update cannot itself make
      // the caller a moderator.
      if (decides && !c.staff() && !moderator) return deny("not a moderator of this application");
      // Runs only if the status changes. Removing it also counts as a change, gives nullopt and is
      // refused, so a decided application cannot return to having no status.
      if (changed.count("status")) {
        auto s = text(field(c.after(), "status"));
        if (s != "angenommen" && s != "abgelehnt") return deny("status is angenommen or abgelehnt");
      }
      // `!= true` covers both false and a removed field: `approved` can be set but not taken back.
      if (changed.count("approved") && boolean(field(c.after(), "approved")) != true) {
        return deny("a release sets approved true");
      }
      return allow(decides ? "decision" : "release");
    }
    case Access::Delete:
      if (c.staff() || applicant || moderator) return allow("moderator or applicant deletes");
      return deny("not allowed to delete this application");
    default:
      break;
  }
  return deny("unsupported");
}

RuleDecision teamSearch(Ctx& c, const std::vector<std::string>& seg) {
  const RuleRequest& r = c.req;
  if (!c.signedIn()) return deny("sign-in needed");
  if (seg.size() == 1) {
    if (c.staff()) return allow("staff lists profiles");
    // The filter keeps a lead's query to released profiles, matching the condition for reading a
    // single one below.
    if (c.listedLead() && c.hasFilter("approved", "EQUAL", json{{"booleanValue", true}})) {
      return allow("team lead queries released profiles");
    }
    return deny("team leads query released profiles");
  }
  bool own = seg[1] == c.uid();
  switch (r.access) {
    case Access::Get:
      if (own || c.staff()) return allow("owner or staff");
      if (r.before && boolean(field(r.before, "approved")) == true && c.listedLead()) {
        return allow("team lead reads a released profile");
      }
      return deny("not released or not a lead");
    case Access::Create:
    case Access::Update: {
      if (auto e = shapeError(c.after(), kTeamSearch); !e.empty()) return deny(e);
      // Staff may update another account's profile only if something changed and every changed
      // field is `approved` or `approvedBy`. The non-empty test is needed because std::all_of is
      // true for an empty set. Anything else falls through to the owner's rules, which also apply
      // when staff edit their own profile.
      if (r.access == Access::Update && c.staff()) {
        auto changed = changedFields(r.before, c.after());
        bool release = !changed.empty() &&
                       std::all_of(changed.begin(), changed.end(), [](const std::string& n) {
                         return n == "approved" || n == "approvedBy";
                       });
        if (release) return allow("staff releases profile");
      }
      if (!own) return deny("profiles are written by their owner; staff only release them");
      if (c.blocked()) return deny("blocked accounts do not search a team");
      // The owner must send `approved` as an explicit false; a missing field is nullopt and is
      // refused. Editing a released profile therefore withdraws the release until staff grant it
      // again.
      if (boolean(field(c.after(), "approved")) != false || hasField(c.after(), "approvedBy")) {
        return deny("the owner writes the whole profile unreleased");
      }
      return allow("owner writes profile");
    }
    case Access::Delete:
      return own || c.staff() ? allow("owner or staff deletes") : deny("not own profile");
    default:
      break;
  }
  return deny("unsupported");
}

}  // namespace

RuleDecision authorize(const RuleRequest& req, DocReader& docs) {
  try {
    RuleRequest r = req;
    // Works on a copy so that the operation can be corrected: an update of a document that does
    // not exist is judged as a create. The handlers can therefore rely on `before` being set for
    // every update.
    if (r.access == Access::Update && !r.before) r.access = Access::Create;
    if ((r.access == Access::Create || r.access == Access::Update) &&
        (r.after ? !r.after->is_object() : !r.loadAfter)) {
      return deny("write without resulting fields");
    }
    Ctx c(r, docs);
    std::vector<std::string> seg = split(r.path);
    for (const std::string& s : seg) {
      // Catches an empty path, doubled slashes and slashes at either end, before any segment is
      // used to build a lookup path.
      if (s.empty()) return deny("malformed path");
    }
    bool list = r.access == Access::List;
    // Collections have an odd number of segments, documents an even one.
    if (list != (seg.size() % 2 == 1)) return deny("path does not fit the operation");
    if (seg.size() > 4) return deny("path too deep");
    const std::string& col = seg[0];
    // Outside tavaro_teams the handlers see one or two segments at most, so they may use seg[1]
    // once the one-segment case is dealt with.
    if (seg.size() > 2 && col != "tavaro_teams") return deny("unknown sub-collection");
    if (col == "tavaro_teams") return teams(c, seg);
    if (col == "tavaro_config") return config(c, seg);
    if (col == "tavaro_categories") return categories(c, seg);
    if (col == "tavaro_users") return users(c, seg);
    if (col == "tavaro_leiter") return staffOwned(c, seg, /*ownerDeletes=*/true);
    if (col == "tavaro_blocked") return staffOwned(c, seg, /*ownerDeletes=*/false);
    if (col == "tavaro_gesuche") return posts(c, seg);
    if (col == "tavaro_bewerbungen") return applications(c, seg);
    if (col == "tavaro_teamsuche") return teamSearch(c, seg);
    // Collections are closed by default: a new one stays refused, for staff as well, until it has
    // a line above.
    return deny("unknown collection");
  } catch (const std::exception& e) {
    // A standard exception from a lookup, the loader or JSON access becomes a denial, so a failed
    // check never lets a request through.
    return deny(std::string("rule evaluation failed: ") + e.what());
  }
}

}  // namespace tavaro::cloud
