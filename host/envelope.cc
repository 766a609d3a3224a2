/*
 * Converts between the data file's JSON text and its version, save time and raw data, and gets new
 * versions of that file onto the disk. Reading validates the whole text first, then picks out the
 * members and keeps the place of the raw data. Writing has two ways that share the same head and
 * end text: staging forms everything into a temporary file that is then committed, while
 * preforming writes the data first and fills in the head later. For the second way the order is
 * start, append, complete, name, and the caller then replaces the data file.
 */
#include "host/envelope.h"

#include <cstdio>
#include <vector>

#include "host/json_text.h"

namespace tavaro {

bool decodeInt64(std::string_view t, std::int64_t* out) {
  if (t.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (t[0] == '-') {
    negative = true;
    i = 1;
  }
  // A lone "-" has no digits and is refused.
  if (i >= t.size()) return false;
  // Magnitude as unsigned, so that the most negative value fits.
  unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return false;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so `v` cannot overflow. With the positive limit and v =
    // 922337203685477580, the digit 7 gives a bound equal to `v` and passes, while 8 lowers the
    // bound by one and fails. The negative limit is one higher and lets that 8 through.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // The magnitude 2^63 has no positive signed counterpart to negate, so it is mapped to INT64_MIN
  // directly.
  if (negative) {
    *out = v == 9223372036854775808ULL ? INT64_MIN : -static_cast<std::int64_t>(v);
  } else {
    *out = static_cast<std::int64_t>(v);
  }
  return true;
}

namespace {

// Decodes the data file's text; `data`, when given, receives the last `data` member's raw text.
Status decodeInto(std::string_view text, Envelope* out, bool withData, std::string_view* data) {
  *out = Envelope();
  std::vector<JsonMember> members;
  Status valid = validateJson(text, &members);
  if (!valid.ok()) return valid;
  JsonKind kind = jsonKind(text);
  if (kind == JsonKind::kNull) return Status::Ok();
  if (kind != JsonKind::kObject) {
    return Status::Error(std::string("cannot decode ") + jsonKindName(kind) +
                         " as the data file's object");
  }
  // Only the first type error is kept, and decoding goes on after it. With a text as `version` and
  // a good `saved`, the caller gets the error, version 0 and the save time.
  Status first;
  auto typeError = [&](const std::string& name, std::string_view value, const char* want) {
    if (first.ok()) {
      first = Status::Error("cannot decode " + std::string(jsonKindName(jsonKind(value))) + " as " +
                            want + " in member \"" + name + "\"");
    }
  };
  for (const JsonMember& m : members) {
    JsonKind k = jsonKind(m.value);
    if (namesMatch(m.name, "version")) {
      // Null leaves the field as it stands, just like a missing member.
      if (k == JsonKind::kNull) continue;
      std::int64_t v;
      // Tokens such as 1.5 or 1e3 are JSON numbers too, but `decodeInt64` refuses them and they
      // end as a type error.
      if (k == JsonKind::kNumber && decodeInt64(m.value, &v)) {
        out->version = v;
      } else {
        typeError(m.name, m.value, "a 64-bit integer");
      }
    } else if (namesMatch(m.name, "saved")) {
      if (k == JsonKind::kNull) continue;
      if (k == JsonKind::kString) {
        out->saved = decodeJsonString(m.value);
      } else {
        typeError(m.name, m.value, "text");
      }
    } else if (namesMatch(m.name, "data")) {
      if (withData) out->data = std::string(m.value);
      // The view must point into `text` itself, because `readEnvelopeFile` computes an offset from
      // it. It is valid only as long as that text is.
      if (data != nullptr) *data = m.value;
    }
  }
  return first;
}

}  // namespace

Status decodeEnvelope(std::string_view text, Envelope* out, bool withData) {
  return decodeInto(text, out, withData, nullptr);
}

namespace {

// The data file's text up to the `data` value.
void appendEnvelopeHead(std::int64_t version, std::string_view saved, std::string* out) {
  out->append("{\n  \"version\": ");
  out->append(std::to_string(version));
  out->append(",\n  \"saved\": ");
  appendJsonString(saved, out);
  out->append(",\n  \"data\": ");
}

constexpr std::string_view kEnvelopeEnd = "\n}";

}  // namespace

// The length depends on the values: going from version 9 to 10 adds one byte, and a save time
// ending in "Z" is shorter than one with "+02:00". `completePreformed` relies on this length.
std::string envelopeHead(std::int64_t version, std::string_view saved) {
  std::string head;
  appendEnvelopeHead(version, saved, &head);
  return head;
}

std::string encodeEnvelope(std::int64_t version, std::string_view saved, std::string_view rawData) {
  std::string out;
  // Only an estimate that leaves room for the added indentation; a longer text still fits after a
  // reallocation.
  out.reserve(rawData.size() * 3 + 128);
  appendEnvelopeHead(version, saved, &out);
  if (rawData.empty()) {
    out.append("null");
  } else {
    indentJson(rawData, 1, &out);
  }
  out.append(kEnvelopeEnd);
  return out;
}

std::string formatSaved(const LocalTime& t) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  std::string out(buf, static_cast<size_t>(n));
  if (t.utcOffsetSeconds == 0) {
    out.push_back('Z');
  } else {
    // The sign is taken off first, because division of a negative value would give negative parts.
    // For -12600 the parts are 3 and 30, giving "-03:30". Seconds of the offset are dropped.
    int off = t.utcOffsetSeconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
    out.append(buf);
  }
  return out;
}

void readEnvelopeFile(Env* env, const std::string& path, EnvelopeFile* out) {
  *out = EnvelopeFile();
  Status s = env->readFile(path, &out->text);
  // A missing file counts as a normal start: `exists` stays false and `status` stays as
  // constructed. Any other read failure sets `exists` but leaves `read` false, so callers can tell
  // the two apart.
  if (s.notFound()) {
    out->text.clear();
    return;
  }
  out->exists = true;
  if (!s.ok()) {
    out->text.clear();
    out->status = s;
    return;
  }
  out->read = true;
  std::string_view data;
  Status d = decodeInto(out->text, &out->envelope, /*withData=*/false, &data);
  if (!data.empty()) {
    // An offset is stored instead of a view because the string's buffer may change place when the
    // struct is moved or copied. In {"data":5} the value has position 8 and length 1. It is
    // recorded even when another member had a type error.
    out->dataPos = static_cast<std::size_t>(data.data() - out->text.data());
    out->dataLen = data.size();
  }
  if (!d.ok()) out->status = Status::Error("Datendatei ist beschädigt: " + d.message());
}

Status readEnvelope(Env* env, const std::string& path, Envelope* out, bool withData) {
  EnvelopeFile f;
  readEnvelopeFile(env, path, &f);
  *out = std::move(f.envelope);
  if (!f.exists) {
    out->data = "null";
    return Status::Ok();
  }
  // `f.envelope` was decoded without its data, so the raw text is copied from the file's bytes
  // here, and only on request.
  if (withData) out->data = std::string(f.data());
  return f.status;
}

Status writeEnvelope(Env* env, const std::string& path, std::int64_t version,
                     std::string_view saved, std::string_view rawData) {
  StagedEnvelope staged;
  Status s = stageEnvelope(env, path, version, saved, rawData, &staged);
  if (!s.ok()) return s;
  // Reached only when the whole text was written. After a failed stage the data file has not been
  // touched, and `staged` closes the temporary file as it goes out of scope.
  return commitEnvelope(env, path, &staged);
}

Status stageEnvelope(Env* env, const std::string& path, std::int64_t version,
                     std::string_view saved, std::string_view rawData, StagedEnvelope* staged) {
  staged->tmpPath = path + ".tmp";
  Status s = env->createFile(staged->tmpPath, &staged->file);
  if (!s.ok()) return s;
  std::string head;
  appendEnvelopeHead(version, saved, &head);
  s = staged->file->append(head);
  if (!s.ok()) return s;
  // The callback stores each write's result in `s` and returns false on failure, which stops the
  // indenting at once. The check after this block covers the "null" case.
  if (rawData.empty()) {
    s = staged->file->append("null");
  } else if (!indentJsonInPieces(rawData, 1, kEnvelopePiece, [&](std::string_view piece) {
               s = staged->file->append(piece);
               return s.ok();
             })) {
    return s;
  }
  if (!s.ok()) return s;
  return staged->file->append(kEnvelopeEnd);
}

Status commitEnvelope(Env* env, const std::string& path, StagedEnvelope* staged) {
  // Moving the file out leaves `staged` without one, so it can be committed only once.
  std::unique_ptr<OutFile> file = std::move(staged->file);
  // Must come before the replace: the new content has to be on the disk before it takes over the
  // name, and on Windows the open handle would block the move.
  Status s = file->finish(/*durable=*/true);
  if (!s.ok()) return s;
  return env->replaceFile(staged->tmpPath, path);
}

Status startPreformed(Env* env, const std::string& path, std::size_t headRoom,
                      PreformedEnvelope* pre) {
  *pre = PreformedEnvelope();
  std::size_t slash = path.find_last_of(std::string("/") + pathSeparator());
  // Keeps the new file in the data file's own folder: "data.json" gives ".", "/data.json" gives
  // "/" and "/a/data.json" gives "/a".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Status s = env->createUnnamedFile(dir, &pre->file);
  if (!s.ok()) return s;
  pre->dataAt = headRoom;
  return Status::Ok();
}

Status appendPreformed(PreformedEnvelope* pre, std::string_view piece) {
  Status s = pre->file->writeAt(pre->dataAt + pre->dataLen, piece);
  // The length grows only after a successful write, so a failed piece leaves no gap and the next
  // write starts at the same offset.
  if (s.ok()) pre->dataLen += piece.size();
  return s;
}

Status completePreformed(PreformedEnvelope* pre, std::int64_t version, std::string_view saved) {
  std::string head = envelopeHead(version, saved);
  // A longer head would overwrite the start of the data and a shorter one would leave stray bytes
  // before it. With room measured for version 9, a save as version 10 is one byte too long and is
  // refused before anything is written.
  if (head.size() != pre->dataAt) {
    return Status::Error("the head of the file does not fit the room left for it");
  }
  // The end, the head and the flush follow in turn, each only if the step before succeeded. Until
  // then the file is not valid JSON, so it must not be named earlier.
  Status s = pre->file->writeAt(pre->dataAt + pre->dataLen, kEnvelopeEnd);
  if (s.ok()) s = pre->file->writeAt(0, head);
  if (s.ok()) s = pre->file->flush();
  return s;
}

Status namePreformed(Env* env, const std::string& path, PreformedEnvelope* pre) {
  std::string tmp = path + ".tmp";
  Status gone = env->removeFile(tmp);
  // NotFound is the usual case, with no leftover from an earlier save. Any other failure means the
  // name may still be taken, so linking is not tried.
  if (!gone.ok() && !gone.notFound()) return gone;
  return pre->file->linkAs(tmp);
}

}  // namespace tavaro
