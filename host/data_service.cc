#include "host/data_service.h"

#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

#include "host/backup.h"

namespace tavaro {

DataService::DataService(Env* env, Log* log, std::string dataDir)
    : env_(env),
      log_(log),
      dataDir_(std::move(dataDir)),
      dataFile_(joinPath(dataDir_, "anwesenheit-daten.json")) {}

void DataService::handle(std::string_view method, const BodyReader& readBody,
                         const Responder& respond) {
  std::lock_guard<std::mutex> lock(mu_);
  respond(answer(method, readBody));
}

Response DataService::answer(std::string_view method, const BodyReader& readBody) {
  if (method == "GET") return get();
  if (method == "PUT") {
    // The current file is read and checked on a helper thread while the body arrives and
    // is decoded; only then is anything decided, in the same order as without the helper.
    EnvelopeFile current;
    std::exception_ptr readerFailure;
    std::thread reader;
    try {
      reader = std::thread([this, &current, &readerFailure] {
        try {
          readEnvelopeFile(env_, dataFile_, &current);
        } catch (...) {
          readerFailure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to spare: read the file after the body.
    }
    std::string body;
    bool complete = readBody(&body);
    SaveRequest req;
    // The data file's text is formed in the same pass that checks the body.
    std::string fileText(kEnvelopeHeadRoom, ' ');
    // A body over the limit is never stored, even when its first 50 MiB happen to be valid.
    bool valid = complete && decodeSaveRequest(body, &req, &fileText);
    if (reader.joinable()) {
      reader.join();
      if (readerFailure) std::rethrow_exception(readerFailure);
    } else {
      readEnvelopeFile(env_, dataFile_, &current);
    }
    return put(valid, req, current, &fileText);
  }
  Response res;
  res.status = 405;
  return res;
}

Response DataService::get() {
  Response res;
  EnvelopeFile f;
  readEnvelopeFile(env_, dataFile_, &f);
  if (!f.status.ok()) {
    jsonOut(&res, 500, JsonObject().set("error", f.status.message()));
    return res;
  }
  JsonObject obj;
  obj.setRaw("data", f.dataLen == 0 ? std::string_view("null") : f.data());
  obj.set("path", dataDir_);
  obj.set("version", f.envelope.version);
  jsonOut(&res, 200, obj);
  return res;
}

Response DataService::put(bool valid, const SaveRequest& req, const EnvelopeFile& file,
                          std::string* fileText) {
  Response res;
  if (!valid) {
    jsonOut(&res, 400, JsonObject().set("error", "Ungültige Daten"));
    return res;
  }
  const Envelope& current = file.envelope;
  const Status& read = file.status;
  if (!read.ok() && !req.force) {
    jsonOut(&res, 500, JsonObject().set("error", read.message()));
    return res;
  }
  if (!req.force && req.baseVersion != current.version) {
    jsonOut(&res, 409, JsonObject().set("error", "conflict").set("version", current.version));
    return res;
  }
  if (current.version == INT64_MAX) {
    // A hand-edited file at the largest version: refuse rather than wrap around.
    log_->logf("Speichern fehlgeschlagen: %s", "version number exhausted");
    jsonOut(&res, 500,
            JsonObject().set("error", "Speichern fehlgeschlagen: version number exhausted"));
    return res;
  }
  LocalTime now = env_->localTime(env_->wallNow());
  backupOnce(env_, dataDir_, dataFile_, now, file.read ? &file.text : nullptr);
  std::int64_t next = current.version + 1;
  Status w = writeEnvelopeInPlace(env_, dataFile_, next, formatSaved(now), fileText);
  if (!w.ok()) {
    log_->logf("Speichern fehlgeschlagen: %s", w.message().c_str());
    jsonOut(&res, 500, JsonObject().set("error", "Speichern fehlgeschlagen: " + w.message()));
    return res;
  }
  jsonOut(&res, 200, JsonObject().set("version", next));
  return res;
}

std::int64_t DataService::storedVersion() {
  std::lock_guard<std::mutex> lock(mu_);
  Envelope e;
  (void)readEnvelope(env_, dataFile_, &e, /*withData=*/false);
  return e.version;
}

void DataService::lockForever() { mu_.lock(); }

}  // namespace tavaro
