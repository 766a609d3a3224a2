// Field paths in the service's syntax: names joined by "."; a name that is not a letter or
// underscore followed by letters, digits and underscores is enclosed in backquotes, with "\"
// escaping the next character. Also reading, setting and removing typed values at a path.
#ifndef TAVARO_CLOUD_FIELD_PATH_H_
#define TAVARO_CLOUD_FIELD_PATH_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace tavaro::cloud {

using FieldPath = std::vector<std::string>;

/// The names of `path`; an error naming the fault for anything not in the syntax above.
Outcome<FieldPath> parseFieldPath(std::string_view path);

/// The path's text in canonical form (names quoted only where needed).
std::string formatFieldPath(const FieldPath& path);

/// The typed value at `path` inside a `fields` object, or nullptr when absent (or when a step
/// on the way is not a map).
const nlohmann::json* valueAt(const nlohmann::json& fields, const FieldPath& path);

/// Sets the typed value at `path`, replacing anything on the way that is not a map by a map.
void setValueAt(nlohmann::json& fields, const FieldPath& path, nlohmann::json value);

/// Removes the value at `path` when present; true when something was removed. A map that
/// becomes empty stays as an empty map.
bool removeValueAt(nlohmann::json& fields, const FieldPath& path);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_FIELD_PATH_H_
