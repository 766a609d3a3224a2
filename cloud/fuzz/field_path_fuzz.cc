// Field paths and update masks: a path that parses is written in canonical form that parses to
// the same names (and stays canonical); a mask of the input's lines, applied to a document,
// leaves every listed path exactly as the body has it (or absent when the body lacks it), in
// place and on a copy alike, and setting and removing a path does what it says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "field_path.h"
#include "fuzz_check.h"
#include "mutation.h"

using namespace tavaro::cloud;
using fuzz::check;
using fuzz::show;
using json = nlohmann::json;

namespace {

std::string names(const FieldPath& p) {
  std::string out;
  for (const auto& n : p) out += "[" + n + "]";
  return out;
}

const json& storedDocument() {
  static const json doc = json::parse(R"({
    "a": {"mapValue": {"fields": {"b": {"integerValue": "1"},
                                  "c": {"mapValue": {"fields": {"d": {"stringValue": "x"}}}}}}},
    "x": {"stringValue": "y"},
    "days": {"mapValue": {"fields": {"2026-05-01": {"mapValue": {}}}}}
  })");
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (lines.size() < 16) {
    std::size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }

  for (const std::string& line : lines) {
    auto p = parseFieldPath(line);
    if (!p) continue;
    std::string canonical = formatFieldPath(*p);
    auto q = parseFieldPath(canonical);
    check(q.ok() && *q == *p, "a written path parses to the same names",
          [&] { return line + "\n" + canonical + "\n" + names(*p); });
    check(formatFieldPath(*q) == canonical, "the canonical form is stable",
          [&] { return canonical; });
  }

  auto mask = parseMask(lines);
  if (!mask) return 0;
  json body = json::object();
  for (std::size_t i = 0; i < mask->size(); i += 2) {
    const json value = {{"integerValue", std::to_string(i)}};
    setValueAt(body, (*mask)[i], value);
    const json* got = valueAt(body, (*mask)[i]);
    check(got && *got == value, "a value set at a path is found there",
          [&] { return names((*mask)[i]) + "\n" + show(body); });
  }
  const json result = applyUpdate(&storedDocument(), body, &*mask);
  for (const FieldPath& path : *mask) {
    const json* r = valueAt(result, path);
    const json* b = valueAt(body, path);
    check((r == nullptr) == (b == nullptr) && (!r || *r == *b),
          "a masked path ends as the body has it",
          [&] { return names(path) + "\nbody " + show(body) + "\nresult " + show(result); });
  }
  json inPlace = storedDocument();
  applyUpdateInPlace(inPlace, body, *mask);
  check(inPlace == result, "in place and on a copy agree");
  check(applyUpdate(&storedDocument(), body, nullptr) == body, "without a mask the body replaces");

  json removed = result;
  for (const FieldPath& path : *mask) {
    removeValueAt(removed, path);
    check(valueAt(removed, path) == nullptr, "a removed path is gone",
          [&] { return names(path) + "\n" + show(removed); });
  }
  return 0;
}
