#include "host/data_service.h"

#include <cstdint>

#include "host/backup.h"

namespace tavaro {

DataService::DataService(Env* env, Log* log, std::string dataDir)
    : env_(env),
      log_(log),
      dataDir_(std::move(dataDir)),
      dataFile_(joinPath(dataDir_, "anwesenheit-daten.json")) {}

DataService::IncomingSave::IncomingSave(DataService* service)
    : service_(service),
      reader_(kEnvelopePiece, [this](std::string_view bytes) { return piece(bytes); }) {}

bool DataService::IncomingSave::piece(std::string_view bytes) {
  if (!written_) return false;
  if (!started_) {
    started_ = true;
    // The head of the file is written last, once the save's version and time are known;
    // room is left for the head they will most likely have. Should it come out longer or
    // shorter (a save in between, a change of the clock's offset), the file is formed again.
    Env* env = service_->env_;
    std::int64_t next = service_->likelyNextVersion();
    std::string saved = formatSaved(env->localTime(env->wallNow()));
    written_ =
        startPreformed(env, service_->dataFile_, envelopeHead(next, saved).size(), &file_).ok();
  }
  if (written_) written_ = appendPreformed(&file_, bytes).ok();
  if (!written_) file_ = PreformedEnvelope();
  return written_;
}

std::int64_t DataService::likelyNextVersion() {
  std::int64_t v = versionHint_.load();
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  if (lock.owns_lock()) v = current(false).version;
  if (v < 0) v = 0;
  return v == INT64_MAX ? v : v + 1;
}

std::unique_ptr<DataService::IncomingSave> DataService::incomingSave() {
  return std::unique_ptr<IncomingSave>(new IncomingSave(this));
}

void DataService::handle(std::string_view method, std::string_view body, bool bodyComplete,
                         const Responder& respond, IncomingSave* incoming) {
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
  // The body is checked whole before any lock is taken (what arrived was checked while it
  // arrived; the rest is now). A body over the limit is never stored, even when its first
  // 50 MiB happen to be valid.
  std::unique_ptr<IncomingSave> own;
  if (incoming == nullptr) {
    own = incomingSave();
    incoming = own.get();
  }
  SaveRequest req;
  bool valid = bodyComplete && incoming->reader_.finish(body, &req);
  if (!valid) {
    Response res;
    jsonOut(&res, 400, JsonObject().set("error", "Ungültige Daten"));
    respond(res);
    return;
  }
  bool preformed = incoming->reader_.formedWhole() && incoming->started_ && incoming->written_;
  std::lock_guard<std::mutex> saving(saveMu_);
  respond(put(req, preformed ? &incoming->file_ : nullptr));
}

const DataService::Known& DataService::current(bool withAnswer) {
  FileStatus state = env_->fileStatus(dataFile_);
  if (known_.valid && known_.state.sameState(state) &&
      (!withAnswer || known_.answer || !known_.status.ok())) {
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
  versionHint_ = known_.version;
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

Response DataService::put(const SaveRequest& req, PreformedEnvelope* pre) {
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
    // 2. Without it: the new file made whole. A file whose data text was written ahead gets
    //    its head and is flushed; otherwise the file is formed and written to the temporary
    //    file, piece by piece on its way to the disk (only saves wait for each other here).
    std::int64_t next = currentVersion + 1;
    std::string saved = formatSaved(now);
    if (pre != nullptr && !completePreformed(pre, next, saved).ok()) pre = nullptr;
    StagedEnvelope staged;
    Status w;
    if (pre == nullptr) w = stageEnvelope(env_, dataFile_, next, saved, req.data, &staged);
    // 3. Under the data lock again: put in place (flushed), unless another program changed
    //    the data file meanwhile (then the check is made again on what it wrote).
    std::lock_guard<std::mutex> lock(mu_);
    if (w.ok() && !env_->fileStatus(dataFile_).sameState(seen) && attempt < 3) {
      known_ = Known();
      continue;
    }
    if (w.ok() && pre != nullptr) {
      if (!namePreformed(env_, dataFile_, pre).ok()) {
        // It cannot be named: the file is written as a named temporary file instead.
        pre = nullptr;
        continue;
      }
      w = env_->replaceFile(dataFile_ + ".tmp", dataFile_);
    } else if (w.ok()) {
      w = commitEnvelope(env_, dataFile_, &staged);
    }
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
    versionHint_ = next;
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
