/*
 * Copies the data file into a backup folder under a name made from the day, then deletes the
 * oldest names beyond the limit.
 */
#include "host/backup.h"

#include <algorithm>
#include <cstdio>

namespace tavaro {

std::string backupFileName(const LocalTime& day) {
  char buf[40];
  // The padding makes byte order equal date order; without it 2027-10-01 would sort before
  // 2027-2-01.
  std::snprintf(buf, sizeof buf, "daten-%04d-%02d-%02d.json", day.year, day.month, day.day);
  return buf;
}

std::vector<std::string> backupsToRemove(const std::vector<std::string>& names, std::size_t keep) {
  std::vector<std::string> dated;
  for (const std::string& n : names) {
    if (n.rfind("daten-", 0) == 0) dated.push_back(n);
  }
  std::sort(dated.begin(), dated.end());
  if (dated.size() <= keep) return {};
  // Of 32 entries with keep 30 the first 2 remain, the ones to delete. The check above keeps the
  // subtraction from wrapping.
  dated.resize(dated.size() - keep);
  return dated;
}

void backupOnce(Env* env, const std::string& dataDir, const std::string& dataFile,
                const LocalTime& today, const std::string* knownBytes) {
  if (!env->fileStatus(dataFile).exists) return;
  std::string dir = joinPath(dataDir, kBackupDir);
  (void)env->createDirs(dir);
  std::string target = joinPath(dir, backupFileName(today));
  if (env->fileStatus(target).exists) return;
  if (knownBytes != nullptr) {
    (void)env->writeFile(target, *knownBytes, /*durable=*/false);
  } else {
    std::string bytes;
    if (env->readFile(dataFile, &bytes).ok()) {
      (void)env->writeFile(target, bytes, /*durable=*/false);
    }
  }
  // Listed after the copy, so that a backup just made counts towards the limit.
  std::vector<std::string> names;
  if (!env->listDir(dir, &names).ok()) return;
  for (const std::string& old : backupsToRemove(names)) {
    (void)env->removeFile(joinPath(dir, old));
  }
}

}  // namespace tavaro
