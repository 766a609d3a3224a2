// Fuzz target: the data file's reader and writer (decodeEnvelope, encodeEnvelope). Properties:
//  - the reader accepts a file exactly when a reader built on nlohmann-json does (apart from
//    the differences in reference.h), with the same version and `saved`;
//  - what it read, written again, reads back to the same version, `saved` and data, and
//    writing that once more gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/envelope.h"
#include "host/json_text.h"
#include "reference.h"

using namespace tavaro;
using namespace tavaro::fuzz;

namespace {

// The data file's rules on top of nlohmann-json: null or an object; `version` a 64-bit
// integer, `saved` text, each null for its default; names in any letter case; the last of a
// repeated member counts; the first wrong type is the error.
struct Expected {
  bool ok = true;
  std::int64_t version = 0;
  std::string saved;
};

Expected expected(const Reference& r) {
  Expected e;
  if (r.value.is_null()) return e;
  if (!r.isObject) {
    e.ok = false;
    return e;
  }
  for (const auto& [name, value] : r.members) {
    if (namesMatchAscii(name, "version")) {
      if (value.is_null()) continue;
      if (auto v = int64Of(value)) {
        e.version = *v;
      } else {
        e.ok = false;
      }
    } else if (namesMatchAscii(name, "saved")) {
      if (value.is_null()) continue;
      if (value.is_string()) {
        e.saved = value.get<std::string>();
      } else {
        e.ok = false;
      }
    }
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Envelope env;
  Status s = decodeEnvelope(text, &env);
  Reference ref = reference(text);
  if (ref.accepted && !s.ok() && weRefuseWhatReferenceAccepts(text, s.message())) return 0;
  if (ref.accepted) {
    Expected want = expected(ref);
    check(s.ok() == want.ok, s.ok() ? "read a file the rules refuse" : "refused a file", text);
    if (s.ok()) {
      check(env.version == want.version, "another version", text);
      check(env.saved == want.saved, "another saved text", text);
    }
  } else if (s.ok()) {
    check(referenceRefusesWhatWeAccept(ref), "read a file that is not JSON", text);
  }
  if (!s.ok()) return 0;

  std::string written = encodeEnvelope(env.version, env.saved, env.data);
  Envelope back;
  check(decodeEnvelope(written, &back).ok(), "a written file is refused", text);
  check(back.version == env.version, "the version changed on the way", text);
  std::string before, after;
  compactJson(env.data.empty() ? std::string_view("null") : std::string_view(env.data), &before);
  compactJson(back.data, &after);
  check(before == after, "the data changed on the way", text);
  check(encodeEnvelope(back.version, back.saved, back.data) == written,
        "writing what was read back gives other bytes", text);
  return 0;
}
