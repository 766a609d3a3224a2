#ifndef TAVARO_HOST_ENVELOPE_H_
#define TAVARO_HOST_ENVELOPE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/env.h"
#include "host/status.h"

namespace tavaro {

/// The record of the data file.
struct Envelope {
  std::int64_t version = 0;  // number of the stored state; 0 when there is no data file
  std::string saved;         // local time of the last write, RFC 3339 without fractions
  std::string data;          // the document as raw JSON text; empty when there is none
};

/// Decodes the data file's text. Member names match in any letter case, other members are
/// ignored, a missing member keeps its default; for a repeated member the last one counts.
/// Invalid JSON gives all defaults and an error; a top-level value that is not an object,
/// or a member of the wrong type, gives what could be decoded and an error. Error texts
/// describe the fault only (no prefix). With `withData` false the `data` member is checked
/// but not copied (for callers that need only the version).
Status decodeEnvelope(std::string_view text, Envelope* out, bool withData = true);

/// The data file's text: members `version`, `saved`, `data` in this order, indented by two
/// blanks per level (`data` indented along, its tokens unchanged), with <, >, &, U+2028 and
/// U+2029 escaped inside strings and no line feed after the closing brace. `rawData` must be
/// valid JSON, or empty for null.
std::string encodeEnvelope(std::int64_t version, std::string_view saved, std::string_view rawData);

/// `t` in the form of `saved`: "YYYY-MM-DDTHH:MM:SS" then "Z" for UTC or "+hh:mm"/"-hh:mm".
std::string formatSaved(const LocalTime& t);

/// Reads and decodes the data file. A missing file gives version 0, empty `saved` and data
/// "null" with no error; another read failure gives an empty envelope and the file
/// system's error; a damaged file gives what could be decoded and the error
/// "Datendatei ist beschädigt: {fault}". `withData` as for `decodeEnvelope`.
Status readEnvelope(Env* env, const std::string& path, Envelope* out, bool withData = true);

/// The data file as read once: its bytes and what was decoded from them.
struct EnvelopeFile {
  bool exists = false;      // the file was there (its status could be read)
  bool read = false;        // its bytes were read into `text`
  std::string text;         // the file's bytes
  Envelope envelope;        // version and saved as decoded; `data` stays empty, see data()
  Status status;            // as `readEnvelope` gives it
  std::size_t dataPos = 0;  // where the `data` member's raw value lies in `text`
  std::size_t dataLen = 0;  // 0 when there is no `data` member

  /// The `data` member's raw JSON text inside `text`; empty when there is none.
  std::string_view data() const { return std::string_view(text).substr(dataPos, dataLen); }
};

/// Reads and decodes the data file like `readEnvelope`, but keeps the file's bytes and gives
/// the `data` member as a place in them instead of a copy.
void readEnvelopeFile(Env* env, const std::string& path, EnvelopeFile* out);

/// Writes a new data file: the text goes to `path` + ".tmp", is flushed to the disk and then
/// replaces the data file, so the data file is at every moment either the old or the new
/// whole file. `rawData` must be valid JSON (or empty for null).
Status writeEnvelope(Env* env, const std::string& path, std::int64_t version,
                     std::string_view saved, std::string_view rawData);

/// A new data file being written: its temporary file, formed and written piece by piece but
/// neither flushed nor in place yet.
struct StagedEnvelope {
  std::unique_ptr<OutFile> file;
  std::string tmpPath;
};

/// Writes the text `encodeEnvelope` gives to `path` + ".tmp", the `data` value indented in
/// pieces of `kEnvelopePiece` bytes that go to the file (and on their way to the disk) while
/// the next is formed. `rawData` must be valid JSON (or empty for null). On failure the
/// temporary file may remain; the data file is untouched.
Status stageEnvelope(Env* env, const std::string& path, std::int64_t version,
                     std::string_view saved, std::string_view rawData, StagedEnvelope* staged);

/// Flushes a staged data file to the disk and puts it in place of the data file, so that the
/// data file is at every moment either the old or the new whole file.
Status commitEnvelope(Env* env, const std::string& path, StagedEnvelope* staged);

/// The size of the pieces `stageEnvelope` writes.
inline constexpr std::size_t kEnvelopePiece = 512 * 1024;

/// The data file's text before the `data` value, as `encodeEnvelope` writes it.
std::string envelopeHead(std::int64_t version, std::string_view saved);

/// A new data file whose `data` text is written ahead, piece by piece while it is formed, into
/// a file without a name in the data file's folder, before the version and the time of the
/// save are known: the text begins at `dataAt`, the room left for the head.
struct PreformedEnvelope {
  std::unique_ptr<UnnamedFile> file;
  std::size_t dataAt = 0;
  std::uint64_t dataLen = 0;  // bytes of the data text written so far
};

/// Starts a preformed data file for the data file `path`, with `headRoom` bytes left for the
/// head (the length of `envelopeHead` for the version and time the save will likely have).
Status startPreformed(Env* env, const std::string& path, std::size_t headRoom,
                      PreformedEnvelope* pre);
/// Writes the next piece of the data text (on its way to the disk).
Status appendPreformed(PreformedEnvelope* pre, std::string_view piece);
/// Makes the file whole for `version` and `saved` (the head before the data text, the end
/// after it) and flushes it to the disk. Writes nothing and fails when that head does not fill
/// the room left for it exactly; then the data file must be written otherwise.
Status completePreformed(PreformedEnvelope* pre, std::int64_t version, std::string_view saved);
/// Gives a completed file the name of the temporary file, `path` + ".tmp" (removing what was
/// left there), so that `Env::replaceFile` can put it in place of the data file.
Status namePreformed(Env* env, const std::string& path, PreformedEnvelope* pre);

/// Decodes a JSON integer token into a signed 64-bit value; false for anything else
/// (fractions, exponents, out of range, other types).
bool decodeInt64(std::string_view token, std::int64_t* out);

}  // namespace tavaro

#endif  // TAVARO_HOST_ENVELOPE_H_
