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
  // The body is checked whole before any lock is taken. A body over the limit is never
  // stored, even when its first 50 MiB happen to be valid.
  SaveRequest req;
  bool valid = bodyComplete && decodeSaveRequest(body, &req);
  if (!valid) {
    Response res;
    jsonOut(&res, 400, JsonObject().set("error", "Ungültige Daten"));
    respond(res);
    return;
  }
  std::lock_guard<std::mutex> saving(saveMu_);
  respond(put(req));
}

const DataService::Known& DataService::current(bool withAnswer) {
  FileStatus state = env_->fileStatus(dataFile_);
  if (known_.valid && known_.state.sameState(state) && (!withAnswer || known_.answer ||
                                                        !known_.status.ok())) {
    return known_;
  }
  // The status is taken before the bytes are read: should the file change in between, the
  // next look sees another status and reads it again.
  EnvelopeFile f;
  readEnvelopeFile(env_, dataFile_, &f);
  known_ = Known();
  known_.valid = true;
  known_.state = state;
  known_.version = f.envelope.version;
  known_.status = f.status;
  if (withAnswer && f.status.ok()) {
    JsonObject obj;
    obj.setRaw("data", f.dataLen == 0 ? std::string_view("null") : f.data());
    obj.set("path", dataDir_);
    obj.set("version", f.envelope.version);
    known_.answer = std::make_shared<const std::string>(obj.text());
  }
  return known_;
}

Response DataService::get() {
  Response res;
  const Known& k = current(true);
  if (!k.status.ok()) {
    jsonOut(&res, 500, JsonObject().set("error", k.status.message()));
    return res;
  }
  jsonOut(&res, 200, JsonObject());
  res.body.clear();
  res.sharedBody = k.answer;
  return res;
}

Response DataService::put(const SaveRequest& req) {
  Response res;
  for (int attempt = 0;; ++attempt) {
    // 1. Under the data lock: the version check and the day's backup (made before the write,
    //    so a failed write still leaves the day's copy).
    std::int64_t currentVersion = 0;
    FileStatus seen;
    LocalTime now;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const Known& file = current(false);
      currentVersion = file.version;
      if (!file.status.ok() && !req.force) {
        jsonOut(&res, 500, JsonObject().set("error", file.status.message()));
        return res;
      }
      if (!req.force && req.baseVersion != currentVersion) {
        jsonOut(&res, 409, JsonObject().set("error", "conflict").set("version", currentVersion));
        return res;
      }
      if (currentVersion == INT64_MAX) {
        // A hand-edited file at the largest version: refuse rather than wrap around.
        log_->logf("Speichern fehlgeschlagen: %s", "version number exhausted");
        jsonOut(&res, 500,
                JsonObject().set("error", "Speichern fehlgeschlagen: version number exhausted"));
        return res;
      }
      seen = file.state;
      now = env_->localTime(env_->wallNow());
      if (attempt == 0) backupOnce(env_, dataDir_, dataFile_, now);
    }
    // 2. Without it: the new file is formed and written to the temporary file, piece by piece
    //    on its way to the disk (only saves wait for each other here).
    std::int64_t next = currentVersion + 1;
    StagedEnvelope staged;
    Status w = stageEnvelope(env_, dataFile_, next, formatSaved(now), req.data, &staged);
    // 3. Under the data lock again: flushed and put in place, unless another program
    //    changed the data file meanwhile (then the check is made again on what it wrote).
    std::lock_guard<std::mutex> lock(mu_);
    if (w.ok() && !env_->fileStatus(dataFile_).sameState(seen) && attempt < 3) {
      known_ = Known();
      continue;
    }
    if (w.ok()) w = commitEnvelope(env_, dataFile_, &staged);
    // What was written is known without reading it back; the GET answer is made when asked.
    known_ = Known();
    if (!w.ok()) {
      log_->logf("Speichern fehlgeschlagen: %s", w.message().c_str());
      jsonOut(&res, 500, JsonObject().set("error", "Speichern fehlgeschlagen: " + w.message()));
      return res;
    }
    known_.valid = true;
    known_.state = env_->fileStatus(dataFile_);
    known_.version = next;
    jsonOut(&res, 200, JsonObject().set("version", next));
    return res;
  }
}

std::int64_t DataService::storedVersion() {
  std::lock_guard<std::mutex> lock(mu_);
  return current(false).version;
}

void DataService::lockForever() {
  saveMu_.lock();  // a save that is being written is finished first
  mu_.lock();
}

}  // namespace tavaro
