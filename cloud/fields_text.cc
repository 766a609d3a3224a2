#include "fields_text.h"

#include <algorithm>

namespace tavaro::cloud {

FieldsText writeFieldsText(const json& fields) {
  FieldsText t;
  appendDumped(t.text, fields, t.spans);
  // The fields object itself moves with its owner; only the values inside it stay in place.
  t.spans.erase(&fields);
  return t;
}

void TextChange::note(const json& fields, const FieldsText& text, const FieldPath& path,
                      bool sets) {
  // The deepest value on the path that holds every change of this update and keeps its place:
  // setting a path assigns its last value in place and may replace or fill any value on the
  // way; removing one erases it from the map above it (and an emptied map's member `fields`).
  const json* level = &fields;
  const json* part = nullptr;
  for (std::size_t j = 0; j < path.size() && level->is_object(); ++j) {
    auto it = level->find(path[j]);
    if (it == level->end()) break;
    const bool last = j + 1 == path.size();
    if (last && !sets) break;
    const json* value = &*it;
    if (text.spans.count(value)) part = value;
    if (last || !value->is_object() || value->size() != 1) break;
    auto map = value->find("mapValue");
    if (map == value->end() || !map->is_object()) break;
    auto inner = map->find("fields");
    if (inner == map->end()) break;
    level = &*inner;
  }
  if (!part) {
    whole_ = true;
    return;
  }
  const auto& span = text.spans.at(part);
  parts_.push_back({span.first, span.second, part});
}

bool TextChange::rewrite(FieldsText& text) const {
  if (whole_) return false;
  // Spans of one text are nested or apart: keep the outermost parts, in order.
  std::vector<Part> parts = parts_;
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<Part> outer;
  for (const Part& p : parts) {
    if (!outer.empty() && p.begin < outer.back().end) continue;  // inside the one before
    outer.push_back(p);
  }
  // From the last to the first, so that the offsets of the parts still to come stay valid.
  for (auto p = outer.rbegin(); p != outer.rend(); ++p) {
    std::string piece;
    TextSpans pieceSpans;
    appendDumped(piece, *p->value, pieceSpans);
    const std::size_t oldLen = p->end - p->begin;
    for (auto it = text.spans.begin(); it != text.spans.end();) {
      auto& [b, e] = it->second;
      if (b >= p->begin && b < p->end) {
        it = text.spans.erase(it);  // the part and what was inside it
        continue;
      }
      if (b >= p->end) {
        b = b - oldLen + piece.size();
        e = e - oldLen + piece.size();
      } else if (e >= p->end) {
        e = e - oldLen + piece.size();  // holds the part
      }
      ++it;
    }
    for (const auto& [value, span] : pieceSpans) {
      text.spans[value] = {span.first + p->begin, span.second + p->begin};
    }
    text.text.replace(p->begin, oldLen, piece);
  }
  return true;
}

}  // namespace tavaro::cloud
