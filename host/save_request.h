#ifndef TAVARO_HOST_SAVE_REQUEST_H_
#define TAVARO_HOST_SAVE_REQUEST_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tavaro {

/// The body of PUT /api/data.
struct SaveRequest {
  std::int64_t baseVersion = 0;  // the version the sender last read
  bool force = false;            // skip the version check and a failed read of the file
  std::string_view data;         // the new document as raw JSON text (points into the body)
};

/// Decodes a save request: one JSON object whose members `baseVersion` (integer), `force`
/// (boolean) and `data` (any value, the literal null included) match in any letter case;
/// other members are ignored, null keeps a default, and for a repeated member the last one
/// counts. Gives false for invalid JSON, a top-level value other than an object, a member of
/// the wrong type, or a missing `data`.
bool decodeSaveRequest(std::string_view body, SaveRequest* out);

}  // namespace tavaro

#endif  // TAVARO_HOST_SAVE_REQUEST_H_
