#include "host/data_service.h"

#include <cstdint>

#include "host/backup.h"

namespace tavaro {

DataService::DataService(Env* env, Log* log, std::string dataDir)
    : env_(env),
      log_(log),
      dataDir_(std::move(dataDir)),
      dataFile_(joinPath(dataDir_, "anwesenheit-daten.json")) {}

void DataService::handle(std::string_view method, std::string_view body, bool bodyComplete,
                         const Responder& respond) {
  if (method == "GET") {
    std::lock_guard<std::mutex> lock(mu_);
    respond(get());
    return;
  }
  if (method != "PUT") {
    Response res;
    res.status = 405;
    respond(res);
    return;
  }
  SaveRequest req;
  // The data file's text is formed in the same pass that checks the body.
  std::string fileText(kEnvelopeHeadRoom, ' ');
  // A body over the limit is never stored, even when its first 50 MiB happen to be valid.
  bool valid = bodyComplete && decodeSaveRequest(body, &req, &fileText);
  if (!valid) {
    Response res;
    jsonOut(&res, 400, JsonObject().set("error", "Ungültige Daten"));
    respond(res);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  EnvelopeFile current;
  readEnvelopeFile(env_, dataFile_, &current);
  respond(put(req, current, &fileText));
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

Response DataService::put(const SaveRequest& req, const EnvelopeFile& file,
                          std::string* fileText) {
  Response res;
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
