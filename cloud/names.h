// Resource names of the document service: ids, relative document and collection paths, and the
// full names "projects/{project}/databases/(default)/documents/{path}".
#ifndef TAVARO_CLOUD_NAMES_H_
#define TAVARO_CLOUD_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace tavaro::cloud {

/// The only database this service holds.
inline constexpr std::string_view kDatabaseId = "(default)";

/// Checks one collection or document id: non-empty, at most 1500 bytes, valid UTF-8, no "/",
/// not "." or "..", and not of the reserved form __name__.
Failure checkId(std::string_view id);

/// Splits a relative path ("tavaro_teams/T1/months/2026-05") into its ids, checking each.
Outcome<std::vector<std::string>> splitPath(std::string_view path);

/// A document's place: its collection path (parent) and its id.
struct DocKey {
  std::string parent;  // e.g. "tavaro_teams/T1/months"
  std::string id;      // e.g. "2026-05"
  std::string path() const { return parent + "/" + id; }
};

/// The key of a relative document path (an even number of ids); an error for anything else.
Outcome<DocKey> documentKey(std::string_view path);

/// The relative collection path of `path` (an odd number of ids); an error otherwise.
Outcome<std::string> collectionPath(std::string_view path);

/// "projects/{project}/databases/(default)/documents"
std::string documentsRoot(std::string_view projectId);

/// "projects/{project}/databases/(default)/documents/{path}"
std::string resourceName(std::string_view projectId, std::string_view relPath);

/// The relative document path named by a full resource name of this project's database;
/// an error naming the problem otherwise.
Outcome<DocKey> documentFromName(std::string_view name, std::string_view projectId);

/// Checks the form of a reference value (a document name of any project); used by the codec.
Failure checkReferenceName(std::string_view name);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_NAMES_H_
