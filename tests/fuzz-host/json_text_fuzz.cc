// Fuzz target: the host's JSON text scanner (validateJson, compactJson, indentJson,
// indentJsonInPieces, decodeJsonString through member names). Properties checked on every input:
//  - it accepts exactly what nlohmann-json accepts, apart from the differences listed in
//    reference.h;
//  - what it accepts means the same to nlohmann-json after compacting and after indenting,
//    compacting is idempotent and undoes indenting, and both results are accepted again;
//  - the members it cuts out of a top-level object are the reference's, in document order;
//  - indenting in pieces gives what indenting whole gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/json_text.h"
#include "reference.h"

using namespace tavaro;
using namespace tavaro::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<JsonMember> members;
  Status ours = validateJson(text, &members);
  Reference ref = reference(text);
  if (ours.ok() != ref.accepted) {
    bool known = ours.ok() ? referenceRefusesWhatWeAccept(ref)
                           : weRefuseWhatReferenceAccepts(text, ours.message());
    check(known, ours.ok() ? "accepted what the reference refuses"
                           : "refused what the reference accepts",
          text);
  }
  if (!ours.ok()) {
    check(members.empty(), "members left after a refusal", text);
    return 0;
  }

  std::string compact;
  compactJson(text, &compact);
  check(validateJson(compact).ok(), "the compact form is refused", text);
  std::string again;
  compactJson(compact, &again);
  check(again == compact, "compacting twice changes the text", text);
  std::string indented;
  indentJson(text, 0, &indented);
  check(validateJson(indented).ok(), "the indented form is refused", text);
  std::string undone;
  compactJson(indented, &undone);
  check(undone == compact, "compacting the indented form differs from compacting the text", text);
  for (char c : compact) {
    check(c != '<' && c != '>' && c != '&', "a raw <, > or & in the compact form", text);
  }

  if (ref.accepted) {
    check(json::parse(compact) == ref.value, "the compact form means something else", text);
    check(json::parse(indented) == ref.value, "the indented form means something else", text);
    check(members.size() == ref.members.size(), "another number of members", text);
    for (std::size_t i = 0; i < members.size(); ++i) {
      check(members[i].name == ref.members[i].first, "a member name decoded differently", text);
      check(json::parse(members[i].value) == ref.members[i].second,
            "a member's value cut out differently", text);
    }
  }

  // Indenting in pieces (of a size taken from the input) gives the same text.
  std::size_t piece = 1 + (size > 0 ? data[0] % 64 : 0);
  std::string joined;
  check(indentJsonInPieces(text, 1, piece,
                           [&](std::string_view p) {
                             joined.append(p);
                             return true;
                           }),
        "indenting in pieces stopped", text);
  std::string whole;
  indentJson(text, 1, &whole);
  check(joined == whole, "indenting in pieces differs from indenting whole", text);
  return 0;
}
