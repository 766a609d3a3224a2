// The value codec on a request body's fields: what it accepts is canonical (a fixed point),
// survives being written and read again unchanged, is measured without fault, and is ordered
// consistently (antisymmetric, transitive, equal exactly when the index keys of indexable values
// are equal).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http_message.h"
#include "values.h"

using namespace tavaro::cloud;
using fuzz::check;
using fuzz::show;
using fuzz::sign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto body = parseJsonBody(text);
  if (!body) return 0;
  auto it = body->find("fields");  // a document body, as a patch or create sends it
  if (it == body->end()) return 0;
  auto fields = normaliseFields(*it);
  if (!fields) return 0;
  const json& f = *fields;

  auto again = normaliseFields(f);
  check(again.ok() && *again == f, "canonical fields are a fixed point", [&] { return show(f); });
  std::string written = dumpFields(f);
  check(written == f.dump(), "dumpFields writes the library's text", [&] { return written; });
  auto reread = parseJsonBody(written);
  check(reread.ok(), "written fields are read again", [&] { return written; });
  auto renormalised = normaliseFields(*reread);
  check(renormalised.ok() && *renormalised == f, "parse, write, parse gives the same value",
        [&] { return written; });
  documentSize("projects/p/databases/(default)/documents/c/d", f);

  std::vector<const json*> values;
  for (auto it = f.begin(); it != f.end() && values.size() < 10; ++it) values.push_back(&*it);
  auto pair = [](const json* a, const json* b) { return show(*a) + "\n" + show(*b); };
  for (const json* a : values) {
    check(compareValues(*a, *a) == 0, "a value equals itself", [&] { return show(*a); });
    const int t = typeClass(*a);
    check(t >= 0 && t <= 9, "type classes 0 to 9", [&] { return show(*a); });
  }
  for (const json* a : values) {
    for (const json* b : values) {
      const int ab = compareValues(*a, *b);
      check(sign(ab) == -sign(compareValues(*b, *a)), "the order is antisymmetric",
            [&] { return pair(a, b); });
      if (indexable(*a) && indexable(*b)) {
        check((ab == 0) == (indexKey(*a) == indexKey(*b)), "index keys agree with the order",
              [&] { return pair(a, b); });
      }
      for (const json* c : values) {
        if (ab <= 0 && compareValues(*b, *c) <= 0) {
          check(compareValues(*a, *c) <= 0, "the order is transitive",
                [&] { return pair(a, b) + "\n" + show(*c); });
        }
      }
    }
  }
  return 0;
}
