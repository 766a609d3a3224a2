// The typed values of the document service: validation into one canonical form, the size of a
// document, equality keys for the field index, and the service's total order of values.
#ifndef TAVARO_CLOUD_VALUES_H_
#define TAVARO_CLOUD_VALUES_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "outcome.h"

namespace tavaro::cloud {

using json = nlohmann::json;

/// Deepest nesting of maps and arrays a document may hold (a top-level field is depth 1).
inline constexpr int kMaxValueDepth = 20;
/// Largest stored document, measured as the service measures it.
inline constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;

/// Checks a typed value (an object with exactly one kind member) and returns it canonically:
/// integers as decimal text within 64 bits, doubles as JSON numbers ("NaN", "Infinity" and
/// "-Infinity" stay texts), timestamps in UTC with 0, 3 or 6 fractional digits, bytes as
/// padded base64, empty arrays and maps without their `values`/`fields` member.
/// `where` names the field for the error message; `depth` is the value's nesting depth.
Outcome<json> normaliseValue(const json& value, const std::string& where, int depth = 1);

/// Checks and normalises the `fields` object of a document (absent/null: no fields).
Outcome<json> normaliseFields(const json& fields);

/// The stored size of a document as the service counts it (name, field names and values).
/// The same text as `fields.dump()` for documents whose strings are valid UTF-8 (as every
/// normalised document's are), written faster; for storing large documents.
std::string dumpFields(const json& fields);

/// Where the written text of a map value (an object {"mapValue": ...}) lies in a text: its begin
/// and end offsets, by the value's address; only for map values of at least kSpanFrom bytes.
using TextSpans = std::unordered_map<const json*, std::pair<std::size_t, std::size_t>>;
inline constexpr std::size_t kSpanFrom = 64;
/// Appends the text of dumpFields(value) to `out`, noting the spans of its map values in `spans`
/// (offsets into `out`).
void appendDumped(std::string& out, const json& value, TextSpans& spans);

std::size_t documentSize(std::string_view name, const json& fields);

/// A text equal for two canonical scalar values exactly when the service finds them equal
/// (integer 1 and double 1.0 agree); arrays and maps get a key of their JSON text.
std::string indexKey(const json& value);

/// True when `value` is a scalar whose indexKey decides equality (no NaN, array or map).
bool indexable(const json& value);

/// The service's total order of canonical values: <0, 0, >0.
int compareValues(const json& a, const json& b);

/// The type class of a canonical value in the order of compareValues (null=0, boolean,
/// number, timestamp, string, bytes, reference, geo point, array, map=9).
int typeClass(const json& value);

/// True for a doubleValue that is NaN.
bool isNaN(const json& value);

/// Microseconds since the epoch of an RFC 3339 text; an error for anything else.
Outcome<std::int64_t> parseTimestamp(std::string_view text);

/// RFC 3339 in UTC with "Z" and 0, 3 or 6 fractional digits, as the service writes them.
std::string formatTimestamp(std::int64_t micros);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_VALUES_H_
