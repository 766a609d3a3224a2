/*
 * Turns field paths from text into lists of names and back, and walks such lists through a tree of
 * typed values. A nested map lies under value, then "mapValue", then "fields", so each name before
 * the last takes three lookups. Reading and removing give up at the first missing step, while
 * setting builds the steps it needs. Parsing yields at least one name on success, and setting and
 * removing rely on that because they use the last name unconditionally.
 */
#include "field_path.h"

namespace tavaro::cloud {
namespace {

// Plain ASCII ranges, so the bytes of a UTF-8 letter such as "ü" do not count and a name holding
// one needs backquotes.
bool simpleStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool simpleRest(char c) { return simpleStart(c) || (c >= '0' && c <= '9'); }

Error badPath(std::string_view path, const std::string& why) {
  return invalidArgument("Invalid field path \"" + std::string(path) + "\": " + why);
}

// The `fields` object of a map value, created when missing.
nlohmann::json& fieldsOf(nlohmann::json& mapValue) {
  // A map can lack "fields" altogether: {"mapValue":{}} is the form removeValueAt leaves when it
  // takes out the last entry.
  nlohmann::json& inner = mapValue["mapValue"];
  if (!inner.contains("fields")) inner["fields"] = nlohmann::json::object();
  return inner["fields"];
}

}  // namespace

Outcome<FieldPath> parseFieldPath(std::string_view path) {
  FieldPath out;
  if (path.empty()) return badPath(path, "it is empty.");
  if (path.size() > 1500) return badPath(path, "it is longer than 1500 bytes.");
  std::size_t i = 0;
  // On each pass `i` stands at the first byte of a name. A dot inside backquotes is ordinary text,
  // so "a.`b.c`" gives the two names a and b.c.
  while (true) {
    std::string name;
    if (i < path.size() && path[i] == '`') {
      ++i;
      bool closed = false;
      while (i < path.size()) {
        char c = path[i++];
        if (c == '`') {
          closed = true;
          break;
        }
        // The escaped byte bypasses the closing test above, which is how a backquote gets into a
        // name.
        if (c == '\\') {
          if (i == path.size()) return badPath(path, "it ends inside an escape.");
          c = path[i++];
        }
        name.push_back(c);
      }
      if (!closed) return badPath(path, "a backquoted name is not closed.");
      if (name.empty()) return badPath(path, "a backquoted name is empty.");
    } else {
      std::size_t start = i;
      while (i < path.size() && path[i] != '.') ++i;
      name = std::string(path.substr(start, i - start));
      if (name.empty()) return badPath(path, "it has an empty name.");
      if (!simpleStart(name[0])) {
        return badPath(path, "the name \"" + name +
                                 "\" must be enclosed in backquotes (`...`) since it does not "
                                 "begin with a letter or underscore.");
      }
      for (char c : name) {
        if (!simpleRest(c)) {
          return badPath(path, "the name \"" + name +
                                   "\" must be enclosed in backquotes (`...`) since it holds "
                                   "characters other than letters, digits and underscores.");
        }
      }
    }
    out.push_back(std::move(name));
    if (i == path.size()) break;
    // An unquoted name stops only at a dot or at the end, so just a quoted one can fail here, as
    // in "`a`b".
    if (path[i] != '.') return badPath(path, "a backquoted name must be followed by \".\".");
    ++i;
    if (i == path.size()) return badPath(path, "it ends with \".\".");
  }
  return out;
}

std::string formatFieldPath(const FieldPath& path) {
  std::string out;
  for (std::size_t k = 0; k < path.size(); ++k) {
    const std::string& name = path[k];
    if (k) out.push_back('.');
    bool simple = !name.empty() && simpleStart(name[0]);
    for (char c : name) simple = simple && simpleRest(c);
    if (simple) {
      out += name;
      continue;
    }
    out.push_back('`');
    for (char c : name) {
      if (c == '`' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('`');
  }
  return out;
}

const nlohmann::json* valueAt(const nlohmann::json& fields, const FieldPath& path) {
  const nlohmann::json* level = &fields;
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (!level->is_object()) return nullptr;
    auto it = level->find(path[k]);
    if (it == level->end()) return nullptr;
    // The last value is returned whatever its type; only the steps before it must be maps.
    if (k + 1 == path.size()) return &*it;
    auto mv = it->find("mapValue");
    if (mv == it->end()) return nullptr;
    auto f = mv->find("fields");
    if (f == mv->end()) return nullptr;
    level = &*f;
  }
  return nullptr;
}

void setValueAt(nlohmann::json& fields, const FieldPath& path, nlohmann::json value) {
  nlohmann::json* level = &fields;
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    nlohmann::json& slot = (*level)[path[k]];
    // A slot that [] has just created is null and becomes a map here too. Setting a.b over
    // {"a":{"stringValue":"s"}} drops the string.
    if (!slot.is_object() || !slot.contains("mapValue")) {
      slot = nlohmann::json{{"mapValue", nlohmann::json::object()}};
    }
    level = &fieldsOf(slot);
  }
  (*level)[path.back()] = std::move(value);
}

bool removeValueAt(nlohmann::json& fields, const FieldPath& path) {
  nlohmann::json* level = &fields;
  nlohmann::json* owner = nullptr;  // the mapValue object holding `level` as its fields
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    auto it = level->find(path[k]);
    if (it == level->end()) return false;
    auto mv = it->find("mapValue");
    if (mv == it->end()) return false;
    auto f = mv->find("fields");
    if (f == mv->end()) return false;
    owner = &*mv;
    level = &*f;
  }
  if (level->erase(path.back()) == 0) return false;
  // Only the map that directly held the value loses "fields"; the maps above still have an entry.
  // A one-name path has no owner, so the top object may simply end as {}. `level` dangles after
  // this erase.
  if (owner && level->empty()) owner->erase("fields");
  return true;
}

}  // namespace tavaro::cloud
