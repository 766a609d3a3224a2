/*
 * Turns typed JSON values, objects whose single member names the kind, into one canonical form,
 * and measures, orders, keys and writes values in that form. normaliseFields sends each field
 * through normaliseValue, which recurses into arrays and maps and hands an error up at the first
 * bad part. The functions after it (documentSize, typeClass, indexKey, compareValues) check
 * nothing and read the kind straight from the first member, so values must be normalised before
 * they get there. indexKey and compareValues have to agree: numbers or points that compare equal
 * must get the same key. The functions keep no state between calls.
 */
#include "values.h"

#include <sodium.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "names.h"

namespace tavaro::cloud {
namespace {

// `where` is the path of the value inside the document, grown by normaliseValue on the way down,
// such as `members[2].name`.
Error bad(const std::string& where, const std::string& what) {
  return invalidArgument("Invalid value for field \"" + where + "\": " + what);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last. 2024-02-29 becomes year 2023 with day-of-year 337 + 28 = 365.
  y -= m <= 2;
  // Division in C++ rounds towards zero; the shift by 399 makes it round down for negative years,
  // so that `yoe` stays within 0 to 399. Year -1 gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 is the number of days before a month counted from March = 0: 0, 31, 61,
  // 92 and so on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, through the same March-based years. Day 0 gives era 4, day 135080
// of the era, year 369 of the era, day 306, month index 10, and so 1970-01-01.
void civilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; without this the later days of an era would
  // fall into the following year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Reads exactly `n` digits at `pos`, with no sign or blank allowed, and leaves `*out` untouched on
// failure. `v` is an int without an overflow check, so `n` must stay small; the callers pass 2 or
// 4.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Answers the integer as decimal text without leading zeros or a plus sign, so that equal integers
// have equal text. Text keeps all 64 bits, which a reader that holds numbers as doubles would
// lose.
Outcome<json> normaliseInteger(const json& v, const std::string& where) {
  // is_number_integer() is also true for unsigned numbers, so those are excluded here and get
  // their own range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    return json(std::to_string(v.get<std::int64_t>()));
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return bad(where, "integerValue is outside the 64-bit range.");
    }
    return json(std::to_string(u));
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d)) {
      return bad(where, "integerValue must be a whole number.");
    }
    // The upper bound is exclusive: 2^63 is exact as a double but one more than the largest int64,
    // and converting it would be undefined. -2^63 itself fits.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return bad(where, "integerValue is outside the 64-bit range.");
    }
    return json(std::to_string(static_cast<std::int64_t>(d)));
  }
  if (!v.is_string()) return bad(where, "integerValue must be decimal text.");
  const std::string& s = v.get_ref<const std::string&>();
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i == s.size()) return bad(where, "integerValue \"" + s + "\" is not a decimal integer.");
  unsigned long long mag = 0;
  // The negative side reaches one further than the positive one, so the magnitude is collected
  // unsigned and the sign put back at the end.
  const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return bad(where, "integerValue \"" + s + "\" is not a decimal integer.");
    }
    unsigned digit = s[i] - '0';
    // Tests before multiplying, so `mag` cannot wrap. With mag 922337203685477580 and the positive
    // limit, a next digit 7 passes, while 8 lowers the quotient to ...579 and is refused.
    if (mag > (limit - digit) / 10) {
      return bad(where, "integerValue \"" + s + "\" is outside the 64-bit range.");
    }
    mag = mag * 10 + digit;
  }
  // Keeps "-0" from becoming a second spelling of zero.
  if (mag == 0) return json("0");
  return json((neg ? "-" : "") + std::to_string(mag));
}

Outcome<json> normaliseDouble(const json& v, const std::string& where) {
  if (v.is_number()) return json(v.get<double>());
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // JSON has no number for these three, so they stay text; numberOf and isNaN rely on exactly
    // these spellings.
    if (s == "NaN" || s == "Infinity" || s == "-Infinity") return json(s);
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // The whole text must be consumed, and text such as "1e999", which overflows to infinity, is
    // refused. The empty check is needed because strtod on empty text stops at its end too.
    if (!s.empty() && end == s.c_str() + s.size() && std::isfinite(d)) return json(d);
  }
  return bad(where, "doubleValue must be a number.");
}

// Accepts the standard and the URL-safe alphabet, padded or not, and answers standard padded
// base64, so that equal bytes have equal text: "-_8" becomes "+/8=".
Outcome<json> normaliseBytes(const json& v, const std::string& where) {
  if (!v.is_string()) return bad(where, "bytesValue must be base64 text.");
  const std::string& s = v.get_ref<const std::string&>();
  std::vector<unsigned char> bin(s.size() * 3 / 4 + 3);
  const int variants[] = {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING,
                          sodium_base64_VARIANT_URLSAFE, sodium_base64_VARIANT_URLSAFE_NO_PADDING};
  for (int variant : variants) {
    size_t len = 0;
    const char* end = nullptr;
    // When given an end pointer, the decoder may succeed after stopping at a character it does not
    // know, so the text counts as decoded only if the end was reached.
    if (sodium_base642bin(bin.data(), bin.size(), s.data(), s.size(), nullptr, &len, &end,
                          variant) == 0 &&
        end == s.data() + s.size()) {
      std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
      sodium_bin2base64(out.data(), out.size(), bin.data(), len, sodium_base64_VARIANT_ORIGINAL);
      // The encoded length includes the terminating zero byte, which must not stay in the string.
      out.resize(std::strlen(out.c_str()));
      return json(out);
    }
  }
  return bad(where, "bytesValue is not valid base64.");
}

// A coordinate that is left out counts as 0, and the answer has both members in any case, as
// compareValues and indexKey read both.
Outcome<json> normaliseGeo(const json& v, const std::string& where) {
  if (!v.is_object()) return bad(where, "geoPointValue must be an object.");
  double lat = 0, lng = 0;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() != "latitude" && it.key() != "longitude") {
      return bad(where, "geoPointValue has the unknown member \"" + it.key() + "\".");
    }
    if (!it->is_number()) return bad(where, "geoPointValue's " + it.key() + " must be a number.");
    (it.key() == "latitude" ? lat : lng) = it->get<double>();
  }
  // Written as a negated "inside" test so that a NaN, for which every comparison is false, is
  // refused too.
  if (!(lat >= -90 && lat <= 90) || !(lng >= -180 && lng <= 180)) {
    return bad(where, "geoPointValue lies outside latitude [-90, 90] or longitude [-180, 180].");
  }
  return json{{"latitude", lat}, {"longitude", lng}};
}

// `v` must be a canonical integerValue or doubleValue. An integer beyond 2^53 may be rounded here,
// so the callers in this file use it for doubles and treat integers apart.
double numberOf(const json& v) {
  if (v.contains("integerValue")) return std::stod(v["integerValue"].get<std::string>());
  const json& d = v["doubleValue"];
  if (d.is_number()) return d.get<double>();
  const std::string& s = d.get_ref<const std::string&>();
  if (s == "Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  return std::numeric_limits<double>::quiet_NaN();
}

// Exact comparison of a 64-bit integer with a double that is not NaN.
int compareIntDouble(std::int64_t i, double d) {
  // The range checks come first because the conversion below is defined only for values that fit;
  // they also settle both infinities.
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  // Comparing with the floor keeps all 64 bits: 9007199254740993 is found greater than
  // 9007199254740992.0, though it would round to the same double. When the integer equals the
  // floor, a fraction makes the double greater, as with 2 and 2.5 or -3 and -2.5.
  double f = std::floor(d);
  auto t = static_cast<std::int64_t>(f);
  if (i != t) return i < t ? -1 : 1;
  return d > f ? -1 : 0;
}

// A total order over integers and doubles: NaN equals itself and comes before every other number,
// including -Infinity.
int compareNumbers(const json& a, const json& b) {
  bool ai = a.contains("integerValue"), bi = b.contains("integerValue");
  if (ai && bi) {
    auto x = std::stoll(a["integerValue"].get<std::string>());
    auto y = std::stoll(b["integerValue"].get<std::string>());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // The 0 merely fills the place of an integer, which is compared from its text below. NaN has to
  // be dealt with first, because compareIntDouble does not accept it.
  double x = ai ? 0 : numberOf(a), y = bi ? 0 : numberOf(b);
  if (!ai && std::isnan(x)) return (!bi && std::isnan(y)) ? 0 : -1;
  if (!bi && std::isnan(y)) return 1;
  if (ai) return compareIntDouble(std::stoll(a["integerValue"].get<std::string>()), y);
  // The arguments are swapped here, hence the minus sign.
  if (bi) return -compareIntDouble(std::stoll(b["integerValue"].get<std::string>()), x);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares byte by byte as unsigned values, which for UTF-8 is the order of the code points, and
// reduces the result to -1, 0 or 1.
int compareText(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// `v` must be an object with at least one member; the reference points into `v` and lives no
// longer than it.
const std::string& kindOf(const json& v) { return v.begin().key(); }

}  // namespace

// Answers microseconds since the epoch, negative before 1970. The date and time have fixed
// positions; a fraction is optional and a zone is required.
Outcome<std::int64_t> parseTimestamp(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test comes first, since the separators are then read by index without further
  // checks.
  if (s.size() < 19 || !digits(s, 0, 4, &y) || s[4] != '-' || !digits(s, 5, 2, &mo) ||
      s[7] != '-' || !digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, &h) || s[13] != ':' || !digits(s, 14, 2, &mi) || s[16] != ':' ||
      !digits(s, 17, 2, &se)) {
    return invalidArgument("Timestamp \"" + std::string(s) + "\" is not RFC 3339 text.");
  }
  // February is given 29 days here, and the 29th is refused separately in common years.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) ||
      h > 23 || mi > 59 || se > 59) {
    return invalidArgument("Timestamp \"" + std::string(s) + "\" is not a valid date and time.");
  }
  std::size_t i = 19;
  std::int64_t micros = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Up to nine digits are accepted, but those after the sixth are dropped, not rounded:
      // ".1234567" gives 123456.
      if (i - start < 6) micros = micros * 10 + (s[i] - '0');
      ++i;
    }
    std::size_t n = i - start;
    if (n == 0 || n > 9) {
      return invalidArgument("Timestamp \"" + std::string(s) + "\" has a bad fraction.");
    }
    // Scales a short fraction up to microseconds: ".5" is read as 5 and becomes 500000.
    for (std::size_t k = n; k < 6; ++k) micros *= 10;
  }
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    // UTC
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh, om;
    if (!digits(s, i + 1, 2, &oh) || !digits(s, i + 4, 2, &om) || oh > 23 || om > 59) {
      return invalidArgument("Timestamp \"" + std::string(s) + "\" has a bad zone offset.");
    }
    // The offset is how far local time is ahead of UTC, so it is subtracted below:
    // 2024-01-01T00:00:00+02:00 is 2023-12-31T22:00:00Z.
    offset = (oh * 60 + om) * 60 * (s[i] == '+' ? 1 : -1);
  } else {
    return invalidArgument("Timestamp \"" + std::string(s) + "\" needs a zone (Z or +HH:MM).");
  }
  std::int64_t secs = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
  std::int64_t result = secs * 1000000 + micros;
  // 0001-01-01T00:00:00Z .. 9999-12-31T23:59:59.999999Z
  constexpr std::int64_t kMin = -62135596800LL * 1000000;
  constexpr std::int64_t kMax = 253402300800LL * 1000000 - 1;
  // Needed although the year was checked, because the offset can move the time across the limit:
  // 0001-01-01T00:00:00+01:00 lies an hour too early.
  if (result < kMin || result > kMax) {
    return invalidArgument("Timestamp \"" + std::string(s) + "\" lies outside years 1 to 9999.");
  }
  return result;
}

// The canonical text of a time: UTC, with no fraction, three digits or six, whichever is the
// shortest that is exact. 1500000 gives 1970-01-01T00:00:01.500Z.
std::string formatTimestamp(std::int64_t micros) {
  // Seconds and days are rounded down, not towards zero, so the remainders are never negative: -1
  // gives second -1 with fraction 999999, which is 1969-12-31T23:59:59.999999Z.
  std::int64_t secs = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  auto frac = static_cast<int>(micros - secs * 1000000);
  std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  auto rem = static_cast<int>(secs - days * 86400);
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, &y, &m, &d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d",
                        static_cast<long long>(y), m, d, rem / 3600, rem / 60 % 60, rem % 60);
  if (frac != 0) {
    if (frac % 1000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%03d", frac / 1000);
    } else {
      n += std::snprintf(buf + n, sizeof buf - n, ".%06d", frac);
    }
  }
  std::snprintf(buf + n, sizeof buf - n, "Z");
  return buf;
}

// Checks one value and answers a newly built canonical copy, leaving `value` unchanged. `depth` is
// 1 for a document's field and grows by one for each array or map around the value; the check at
// the top bounds the recursion.
Outcome<json> normaliseValue(const json& value, const std::string& where, int depth) {
  if (depth > kMaxValueDepth) {
    return bad(where, "nesting is deeper than " + std::to_string(kMaxValueDepth) + " levels.");
  }
  if (!value.is_object() || value.size() != 1) {
    return bad(where, "a value must be an object with exactly one kind member.");
  }
  const std::string& kind = value.begin().key();
  const json& v = value.begin().value();
  if (kind == "nullValue") {
    if (!v.is_null() && !(v.is_string() && v.get<std::string>() == "NULL_VALUE")) {
      return bad(where, "nullValue must be null.");
    }
    return json{{"nullValue", nullptr}};
  }
  if (kind == "booleanValue") {
    if (!v.is_boolean()) return bad(where, "booleanValue must be true or false.");
    return json{{"booleanValue", v}};
  }
  if (kind == "integerValue") {
    auto r = normaliseInteger(v, where);
    if (!r) return r.error();
    return json{{"integerValue", *r}};
  }
  if (kind == "doubleValue") {
    auto r = normaliseDouble(v, where);
    if (!r) return r.error();
    return json{{"doubleValue", *r}};
  }
  if (kind == "timestampValue") {
    if (!v.is_string()) return bad(where, "timestampValue must be RFC 3339 text.");
    auto t = parseTimestamp(v.get<std::string>());
    if (!t) return bad(where, t.error().message);
    return json{{"timestampValue", formatTimestamp(*t)}};
  }
  if (kind == "stringValue") {
    if (!v.is_string()) return bad(where, "stringValue must be text.");
    return json{{"stringValue", v}};
  }
  if (kind == "bytesValue") {
    auto r = normaliseBytes(v, where);
    if (!r) return r.error();
    return json{{"bytesValue", *r}};
  }
  if (kind == "referenceValue") {
    if (!v.is_string()) return bad(where, "referenceValue must be a document name.");
    if (auto err = checkReferenceName(v.get<std::string>())) return bad(where, err->message);
    return json{{"referenceValue", v}};
  }
  if (kind == "geoPointValue") {
    auto r = normaliseGeo(v, where);
    if (!r) return r.error();
    return json{{"geoPointValue", *r}};
  }
  if (kind == "arrayValue") {
    if (!v.is_object()) return bad(where, "arrayValue must be an object.");
    json values = json::array();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() != "values") {
        return bad(where, "arrayValue has the unknown member \"" + it.key() + "\".");
      }
      if (!it->is_array()) return bad(where, "arrayValue's values must be a list.");
      for (std::size_t i = 0; i < it->size(); ++i) {
        const json& el = (*it)[i];
        std::string w = where + "[" + std::to_string(i) + "]";
        // Refuses an array directly inside an array; one inside a map that is itself an element is
        // accepted.
        if (el.is_object() && el.contains("arrayValue")) {
          return bad(w, "an array cannot directly hold another array.");
        }
        auto r = normaliseValue(el, w, depth + 1);
        if (!r) return r.error();
        values.push_back(std::move(*r));
      }
    }
    // A missing list and an empty one get the same form, so readers must expect `values` to be
    // absent. Maps do the same with `fields`.
    if (values.empty()) return json{{"arrayValue", json::object()}};
    return json{{"arrayValue", {{"values", std::move(values)}}}};
  }
  if (kind == "mapValue") {
    if (!v.is_object()) return bad(where, "mapValue must be an object.");
    json fields = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() != "fields") {
        return bad(where, "mapValue has the unknown member \"" + it.key() + "\".");
      }
      if (!it->is_object()) return bad(where, "mapValue's fields must be an object.");
      for (auto f = it->begin(); f != it->end(); ++f) {
        if (f.key().empty()) return bad(where, "a map key is empty.");
        // The limit counts bytes of UTF-8, not characters.
        if (f.key().size() > 1500) return bad(where, "a map key is longer than 1500 bytes.");
        auto r = normaliseValue(f.value(), where + "." + f.key(), depth + 1);
        if (!r) return r.error();
        fields[f.key()] = std::move(*r);
      }
    }
    if (fields.empty()) return json{{"mapValue", json::object()}};
    return json{{"mapValue", {{"fields", std::move(fields)}}}};
  }
  return bad(where, "unknown value kind \"" + kind + "\".");
}

// Null counts as a document without fields. The names at this level obey the same rules as map
// keys, and each one starts the path that error messages show.
Outcome<json> normaliseFields(const json& fields) {
  if (fields.is_null()) return json::object();
  if (!fields.is_object()) return invalidArgument("A document's fields must be an object.");
  json out = json::object();
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it.key().empty()) return invalidArgument("A field name is empty.");
    if (it.key().size() > 1500) return invalidArgument("A field name is longer than 1500 bytes.");
    auto r = normaliseValue(it.value(), it.key(), 1);
    if (!r) return r.error();
    out[it.key()] = std::move(*r);
  }
  return out;
}

namespace {
// Counts a canonical value by kind, not by the length of its JSON: "abc" counts 4, and a map adds
// each key's bytes plus one. Bytes are counted from their base64 length, padding included, so
// "+/8=" counts 3 although it holds two bytes.
std::size_t valueSize(const json& v) {
  const std::string& kind = kindOf(v);
  const json& x = v.begin().value();
  if (kind == "nullValue" || kind == "booleanValue") return 1;
  if (kind == "integerValue" || kind == "doubleValue" || kind == "timestampValue") return 8;
  if (kind == "stringValue" || kind == "referenceValue") {
    return x.get_ref<const std::string&>().size() + 1;
  }
  if (kind == "bytesValue") return x.get_ref<const std::string&>().size() * 3 / 4;
  if (kind == "geoPointValue") return 16;
  std::size_t total = 0;
  if (kind == "arrayValue") {
    if (x.contains("values")) {
      for (const auto& el : x["values"]) total += valueSize(el);
    }
    return total;
  }
  if (x.contains("fields")) {
    for (auto it = x["fields"].begin(); it != x["fields"].end(); ++it) {
      total += it.key().size() + 1 + valueSize(it.value());
    }
  }
  return total;
}
}  // namespace

// A document with a name of 10 bytes and one integer field "n" counts 10 + 1 + 32 for itself and 1
// + 1 + 8 for the field, 53 in all.
std::size_t documentSize(std::string_view name, const json& fields) {
  std::size_t total = name.size() + 1 + 32;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    total += it.key().size() + 1 + valueSize(it.value());
  }
  return total;
}

// The rank of a kind when values of different kinds are ordered. The numbers are also the case
// labels in indexKey and compareValues and the bound in indexable, so they have to change
// together. Integers and doubles share a rank because they compare by value.
int typeClass(const json& v) {
  const std::string& k = kindOf(v);
  if (k == "nullValue") return 0;
  if (k == "booleanValue") return 1;
  if (k == "integerValue" || k == "doubleValue") return 2;
  if (k == "timestampValue") return 3;
  if (k == "stringValue") return 4;
  if (k == "bytesValue") return 5;
  if (k == "referenceValue") return 6;
  if (k == "geoPointValue") return 7;
  if (k == "arrayValue") return 8;
  return 9;
}

bool isNaN(const json& v) {
  return v.contains("doubleValue") && v["doubleValue"].is_string() &&
         v["doubleValue"].get<std::string>() == "NaN";
}

// Ranks below 8 are the scalars; arrays, maps and NaN are left out.
bool indexable(const json& v) { return typeClass(v) < 8 && !isNaN(v); }

// The leading letter keeps kinds apart: the integer 1 gives "n1" and the string "1" gives "s1".
// Kinds whose canonical text is unique per value use that text as it is. Changing a key's form
// would stop lookups from matching index entries already stored.
std::string indexKey(const json& v) {
  const std::string& k = kindOf(v);
  const json& x = v.begin().value();
  switch (typeClass(v)) {
    case 0:
      return "z";
    case 1:
      return x.get<bool>() ? "b1" : "b0";
    case 2: {
      if (k == "integerValue") return "n" + x.get<std::string>();
      double d = numberOf(v);
      // A whole double in the int64 range gets the integer's key, because compareNumbers finds
      // them equal: 3.0 and 3 both give "n3", and -0.0 gives "n0". The bounds keep the conversion
      // defined.
      if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 &&
          d < 9223372036854775808.0) {
        return "n" + std::to_string(static_cast<std::int64_t>(d));
      }
      return "d" + json(x).dump();
    }
    case 3:
      return "t" + x.get<std::string>();
    case 4:
      return "s" + x.get<std::string>();
    case 5:
      return "y" + x.get<std::string>();
    case 6:
      return "r" + x.get<std::string>();
    case 7: {
      // The text of the point, with -0.0 written as 0.0: compareValues finds them equal.
      auto coordinate = [&](const char* name) {
        const double d = x[name].get<double>();
        return d == 0 ? 0.0 : d;
      };
      return "g" +
             json{{"latitude", coordinate("latitude")}, {"longitude", coordinate("longitude")}}
                 .dump();
    }
    default:
      return "j" + v.dump();
  }
}

// A total order over canonical values, answering -1, 0 or 1: first by typeClass, then within the
// kind. Values that did not pass normaliseValue can break the unchecked reads below.
int compareValues(const json& a, const json& b) {
  int ta = typeClass(a), tb = typeClass(b);
  if (ta != tb) return ta < tb ? -1 : 1;
  const json& x = a.begin().value();
  const json& y = b.begin().value();
  switch (ta) {
    case 0:
      return 0;
    case 1:
      return x.get<bool>() == y.get<bool>() ? 0 : (x.get<bool>() ? 1 : -1);
    case 2:
      return compareNumbers(a, b);
    case 3: {
      // Compares the instants, not the text: "01.500Z" would sort before "01Z" as text, since '.'
      // comes before 'Z'. Canonical timestamps always parse, so the results are used unchecked.
      auto p = parseTimestamp(x.get<std::string>()), q = parseTimestamp(y.get<std::string>());
      return *p < *q ? -1 : (*p > *q ? 1 : 0);
    }
    case 4:
    case 5:
    case 6:
      return compareText(x.get<std::string>(), y.get<std::string>());
    case 7: {
      double la = x["latitude"], lb = y["latitude"], ga = x["longitude"], gb = y["longitude"];
      if (la != lb) return la < lb ? -1 : 1;
      return ga < gb ? -1 : (ga > gb ? 1 : 0);
    }
    case 8: {
      static const json empty = json::array();
      const json& va = x.contains("values") ? x["values"] : empty;
      const json& vb = y.contains("values") ? y["values"] : empty;
      // The first differing element decides; if there is none, the shorter array comes first, so
      // [1, 2] is before [1, 2, 0].
      for (std::size_t i = 0; i < va.size() && i < vb.size(); ++i) {
        if (int c = compareValues(va[i], vb[i])) return c;
      }
      return va.size() == vb.size() ? 0 : (va.size() < vb.size() ? -1 : 1);
    }
    default: {
      static const json empty = json::object();
      const json& fa = x.contains("fields") ? x["fields"] : empty;
      const json& fb = y.contains("fields") ? y["fields"] : empty;
      auto i = fa.begin(), j = fb.begin();
      // Objects iterate in key order, so both maps are walked in step. At each position the key
      // decides before the value: {a: 5} comes before {b: 1}. A map that is a prefix of the other
      // comes first.
      for (; i != fa.end() && j != fb.end(); ++i, ++j) {
        if (int c = compareText(i.key(), j.key())) return c;
        if (int c = compareValues(i.value(), j.value())) return c;
      }
      return fa.size() == fb.size() ? 0 : (fa.size() < fb.size() ? -1 : 1);
    }
  }
}

namespace {

// Copies stretches that need no escape in one piece and stops only at control characters, quotes
// and backslashes. Other bytes, including those of multi-byte UTF-8, pass through unchanged and
// unchecked.
void appendEscaped(std::string& out, const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end) {
      // As a plain char, a byte from 0x80 up may be negative and would be taken for a control
      // character.
      auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++p;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out += '"';
}

// Appends the compact text of any JSON value, recursively. With `spans` set, it also notes where
// the larger map values stand in `out`.
void appendValue(std::string& out, const json& v, TextSpans* spans) {
  switch (v.type()) {
    case json::value_t::object: {
      const std::size_t begin = out.size();
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendEscaped(out, it.key());
        out += ':';
        appendValue(out, it.value(), spans);
      }
      out += '}';
      // The range covers the whole {"mapValue": ...} object as offsets from the start of `out`,
      // not of this value. Its key is the node's address, so the entry is useful only while that
      // node stays where it is and the text before it keeps its length.
      if (spans && out.size() - begin >= kSpanFrom && v.size() == 1 &&
          v.begin().key() == "mapValue") {
        (*spans)[&v] = {begin, out.size()};
      }
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const json& e : v) {
        if (!first) out += ',';
        first = false;
        appendValue(out, e, spans);
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      appendEscaped(out, v.get_ref<const std::string&>());
      return;
    default:
      out += v.dump();  // numbers, booleans, null: exactly as the library writes them
  }
}

}  // namespace

// `out` may already hold text; the new spans then count from its beginning, and entries already in
// `spans` for other nodes stay.
void appendDumped(std::string& out, const json& value, TextSpans& spans) {
  appendValue(out, value, &spans);
}

std::string dumpFields(const json& fields) {
  std::string out;
  appendValue(out, fields, nullptr);
  return out;
}

}  // namespace tavaro::cloud
