/*
 * Decodes a save request from a whole body or while it arrives. Both ways first get a list of
 * top-level members, from `validateJson` or from `JsonStream`, and then share `decodeMembers`, so
 * they apply the same rules for names and types.
 */
#include "host/save_request.h"

#include <vector>

#include "host/envelope.h"
#include "host/json_text.h"

namespace tavaro {

namespace {

// Reads the members of a save request whose body is known to be valid JSON.
bool decodeMembers(std::string_view body, const std::vector<JsonMember>& members,
                   SaveRequest* out) {
  if (jsonKind(body) != JsonKind::kObject) return false;
  bool hasData = false;
  for (const JsonMember& m : members) {
    JsonKind k = jsonKind(m.value);
    if (namesMatch(m.name, "baseVersion")) {
      if (k == JsonKind::kNull) continue;
      if (k != JsonKind::kNumber || !decodeInt64(m.value, &out->baseVersion)) return false;
    } else if (namesMatch(m.name, "force")) {
      if (k == JsonKind::kNull) continue;
      if (k != JsonKind::kBool) return false;
      out->force = m.value == "true";
    } else if (namesMatch(m.name, "data")) {
      // Any kind is taken, null too, so a separate flag records that the member was there.
      out->data = m.value;
      hasData = true;
    }
  }
  return hasData;
}

}  // namespace

bool decodeSaveRequest(std::string_view body, SaveRequest* out) {
  *out = SaveRequest();
  std::vector<JsonMember> members;
  if (!validateJson(body, &members).ok()) return false;
  return decodeMembers(body, members, out);
}

// `stream_` calls back through `this`, which is why the class can't be copied. The name test
// counts each `data` member but picks only the first to be formed: two of them leave the count at
// 2, and `formedWhole` gives false.
SaveRequestReader::SaveRequestReader(std::size_t pieceSize, Sink sink)
    : sink_(std::move(sink)),
      stream_(
          [this](std::string_view name) { return namesMatch(name, "data") && ++dataMembers_ == 1; },
          [this](std::string_view piece) {
            if (sink_(piece)) return true;
            sinkRefused_ = true;
            return false;
          },
          pieceSize) {}

bool SaveRequestReader::finish(std::string_view body, SaveRequest* out) {
  *out = SaveRequest();
  if (!stream_.finish(body)) return false;
  return decodeMembers(body, stream_.members(), out);
}

}  // namespace tavaro
