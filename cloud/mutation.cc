/*
 * Applies a document update to JSON fields, with parseMask turning path strings into the field
 * paths that the two apply functions walk through.
 */
#include "mutation.h"

namespace tavaro::cloud {

Outcome<std::vector<FieldPath>> parseMask(const std::vector<std::string>& paths) {
  std::vector<FieldPath> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto fp = parseFieldPath(p);
    if (!fp) return fp.error();
    out.push_back(std::move(*fp));
  }
  return out;
}

void applyUpdateInPlace(nlohmann::json& fields, const nlohmann::json& body,
                        const std::vector<FieldPath>& mask) {
  // With fields {a:1, b:2}, body {a:3, c:4} and mask a, b the result is {a:3}: a is set, b
  // removed, c ignored.
  for (const FieldPath& path : mask) {
    if (const nlohmann::json* v = valueAt(body, path)) {
      setValueAt(fields, path, *v);
    } else {
      removeValueAt(fields, path);
    }
  }
}

nlohmann::json applyUpdate(const nlohmann::json* current, const nlohmann::json& body,
                           const std::vector<FieldPath>* mask) {
  if (!mask) return body;
  // Works on a copy, so the caller's `current` stays unchanged.
  nlohmann::json result = current ? *current : nlohmann::json::object();
  applyUpdateInPlace(result, body, *mask);
  return result;
}

}  // namespace tavaro::cloud
