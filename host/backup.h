#ifndef TAVARO_HOST_BACKUP_H_
#define TAVARO_HOST_BACKUP_H_

#include <cstddef>
#include <string>
#include <vector>

#include "host/env.h"

namespace tavaro {

/// Name of the backup folder inside the data folder.
inline constexpr const char* kBackupDir = "Sicherungen";
/// Number of "daten-" entries the backup folder keeps.
inline constexpr std::size_t kBackupsKept = 30;

/// The backup file name of a day: "daten-YYYY-MM-DD.json".
std::string backupFileName(const LocalTime& day);

/// Which names of a backup folder listing to delete so that at most `keep` entries whose
/// names begin with "daten-" remain: the lowest in byte order (the oldest dates) go first.
std::vector<std::string> backupsToRemove(const std::vector<std::string>& names,
                                         std::size_t keep = kBackupsKept);

/// Makes the day's backup of the data file, once per calendar day, and rotates the folder.
/// Nothing happens when the data file is missing or the day's backup exists already. A
/// failed read skips the copy but not the rotation. Reports nothing. `knownBytes`, when
/// given, are the data file's bytes as the caller has just read them under the data lock;
/// they are copied instead of reading the file again.
void backupOnce(Env* env, const std::string& dataDir, const std::string& dataFile,
                const LocalTime& today, const std::string* knownBytes = nullptr);

}  // namespace tavaro

#endif  // TAVARO_HOST_BACKUP_H_
