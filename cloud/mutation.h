// How an update turns a stored document into the new one: without a mask the body replaces
// the document; with a mask each listed path is set from the body, or removed when the body
// lacks it, body fields not listed are ignored, and a missing document starts empty.
#ifndef TAVARO_CLOUD_MUTATION_H_
#define TAVARO_CLOUD_MUTATION_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "field_path.h"
#include "outcome.h"

namespace tavaro::cloud {

/// Parses the paths of an update mask; an error for the first invalid one.
Outcome<std::vector<FieldPath>> parseMask(const std::vector<std::string>& paths);

/// The `fields` after writing `body` (canonical fields) over `current` (nullptr: absent).
/// `mask` nullptr means the whole document is replaced.
nlohmann::json applyUpdate(const nlohmann::json* current, const nlohmann::json& body,
                           const std::vector<FieldPath>* mask);

/// The same as applyUpdate with a mask, changing `fields` in place.
void applyUpdateInPlace(nlohmann::json& fields, const nlohmann::json& body,
                        const std::vector<FieldPath>& mask);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_MUTATION_H_
