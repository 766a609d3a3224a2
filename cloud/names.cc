/*
 * Checks resource paths and converts between them and full document names. Everything rests on
 * splitPath, which runs checkId on each segment; the callers then use the number of segments to
 * tell documents (even) from collections (odd). documentFromName first strips the project's root
 * and then continues as documentKey.
 */
#include "names.h"

#include "utf8.h"

namespace tavaro::cloud {

Failure checkId(std::string_view id) {
  if (id.empty()) return invalidArgument("Resource name has an empty segment.");
  if (id.size() > 1500) return invalidArgument("Resource id is longer than 1500 bytes.");
  if (!validUtf8(id)) return invalidArgument("Resource id is not valid UTF-8.");
  if (id.find('/') != std::string_view::npos) {
    return invalidArgument("Resource id \"" + std::string(id) + "\" contains \"/\".");
  }
  if (id == "." || id == "..") {
    return invalidArgument("Resource id \"" + std::string(id) + "\" is not allowed.");
  }
  // The length test keeps the two pairs from overlapping: "___" is allowed, "____" is reserved.
  if (id.size() >= 4 && id.substr(0, 2) == "__" && id.substr(id.size() - 2) == "__") {
    return invalidArgument("Resource id \"" + std::string(id) + "\" is reserved.");
  }
  // The cast matters where char is signed, since the bytes of non-ASCII characters would otherwise
  // count as below 0x20.
  for (char c : id) {
    if (static_cast<unsigned char>(c) < 0x20) {
      return invalidArgument("Resource id contains a control character.");
    }
  }
  return std::nullopt;
}

Outcome<std::vector<std::string>> splitPath(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return invalidArgument("Resource path is empty.");
  std::size_t start = 0;
  while (true) {
    // A leading, doubled or trailing slash yields an empty segment, which checkId refuses:
    // "users/" fails on its second one.
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (auto err = checkId(seg)) return *err;
    out.emplace_back(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (out.size() > 100) return invalidArgument("Resource path is too deep.");
  return out;
}

Outcome<DocKey> documentKey(std::string_view path) {
  auto segs = splitPath(path);
  if (!segs) return segs.error();
  if (segs->size() % 2 != 0) {
    return invalidArgument("\"" + std::string(path) + "\" names a collection, not a document.");
  }
  DocKey key;
  key.id = segs->back();
  // For "users/u1/notes/n1", 17 - 2 - 1 = 14 leaves the parent "users/u1/notes". An even count
  // means at least two segments, so this cannot wrap.
  std::size_t cut = path.size() - key.id.size() - 1;
  key.parent = std::string(path.substr(0, cut));
  return key;
}

Outcome<std::string> collectionPath(std::string_view path) {
  auto segs = splitPath(path);
  if (!segs) return segs.error();
  if (segs->size() % 2 != 1) {
    return invalidArgument("\"" + std::string(path) + "\" names a document, not a collection.");
  }
  return std::string(path);
}

std::string documentsRoot(std::string_view projectId) {
  return "projects/" + std::string(projectId) + "/databases/" + std::string(kDatabaseId) +
         "/documents";
}

std::string resourceName(std::string_view projectId, std::string_view relPath) {
  return documentsRoot(projectId) + "/" + std::string(relPath);
}

Outcome<DocKey> documentFromName(std::string_view name, std::string_view projectId) {
  // The closing slash keeps a name that merely begins like the root, such as ".../documentsX/a",
  // from matching.
  std::string root = documentsRoot(projectId) + "/";
  if (name.substr(0, root.size()) != root) {
    return invalidArgument("Document name \"" + std::string(name) +
                           "\" does not lie in this project's database (\"" + root + "...\").");
  }
  return documentKey(name.substr(root.size()));
}

Failure checkReferenceName(std::string_view name) {
  auto segs = splitPath(name);
  // The shortest valid name has 7 segments: five for the root, then a collection and an id. Unlike
  // in documentFromName, the project and database may be any valid id.
  if (!segs || segs->size() < 7 || (*segs)[0] != "projects" || (*segs)[2] != "databases" ||
      (*segs)[4] != "documents" || (segs->size() - 5) % 2 != 0) {
    return invalidArgument("Reference value \"" + std::string(name) + "\" is not a document name.");
  }
  return std::nullopt;
}

}  // namespace tavaro::cloud
