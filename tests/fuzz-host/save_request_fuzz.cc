// Fuzz target: the body of PUT /api/data (decodeSaveRequest). Properties:
//  - it takes a body exactly when a decoder built on nlohmann-json does (apart from the
//    differences in reference.h), with the same baseVersion, force and data;
//  - the data it gives is valid JSON on its own, and indenting it gives text that is valid
//    and means the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/json_text.h"
#include "host/save_request.h"
#include "reference.h"

using namespace tavaro;
using namespace tavaro::fuzz;

namespace {

struct Expected {
  bool ok = false;
  std::int64_t baseVersion = 0;
  bool force = false;
  json data;
};

// One object; baseVersion a 64-bit integer, force a boolean, each null for its default;
// data any value and required; names in any letter case, the last of a repeat counts.
Expected expected(const Reference& r) {
  Expected e;
  if (!r.isObject) return e;
  bool hasData = false;
  for (const auto& [name, value] : r.members) {
    if (namesMatchAscii(name, "baseVersion")) {
      if (value.is_null()) continue;
      std::optional<std::int64_t> v = int64Of(value);
      if (!v) return e;
      e.baseVersion = *v;
    } else if (namesMatchAscii(name, "force")) {
      if (value.is_null()) continue;
      if (!value.is_boolean()) return e;
      e.force = value.get<bool>();
    } else if (namesMatchAscii(name, "data")) {
      e.data = value;
      hasData = true;
    }
  }
  e.ok = hasData;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  SaveRequest plain;
  bool ok = decodeSaveRequest(body, &plain);

  Reference ref = reference(body);
  // The host's decoder gives no message; the scanner's verdict tells whether the body is one
  // of the known differences.
  Status scanned = validateJson(body);
  if (ref.accepted && !scanned.ok() && weRefuseWhatReferenceAccepts(body, scanned.message())) {
    check(!ok, "took a body its own scanner refuses", body);
    return 0;
  }
  if (ref.accepted) {
    Expected want = expected(ref);
    check(ok == want.ok, ok ? "took a body the rules refuse" : "refused a good body", body);
    if (ok) {
      check(plain.baseVersion == want.baseVersion, "another baseVersion", body);
      check(plain.force == want.force, "another force", body);
      check(json::parse(plain.data) == want.data, "another data value", body);
    }
  } else if (ok) {
    check(referenceRefusesWhatWeAccept(ref), "took a body that is not JSON", body);
  }
  if (!ok) return 0;
  check(validateJson(plain.data).ok(), "the data is not valid on its own", body);
  std::string indented;
  indentJson(plain.data, 1, &indented);
  check(validateJson(indented).ok(), "the indented data is refused", body);
  std::string a, b;
  compactJson(plain.data, &a);
  compactJson(indented, &b);
  check(a == b, "indenting the data changed it", body);
  return 0;
}
