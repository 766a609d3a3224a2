/*
 * Tries the places for the data folder in order and returns the first usable one, or the last as
 * it is.
 */
#include "host/data_dir.h"

namespace tavaro {
namespace {

std::string parentOf(const std::string& path) {
  size_t cut = path.find_last_of(pathSeparator() == '/' ? "/" : "/\\");
  if (cut == std::string::npos) return "";
  // Keeps a leading separator: the parent of "/x" is "/", not empty.
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

}  // namespace

std::string resolveDataDir(Env* env) {
  std::string fromEnv = env->getEnv("TAVARO_DATA_DIR");
  if (!fromEnv.empty()) {
    (void)env->createDirs(fromEnv);
    return fromEnv;
  }

  std::string exe = env->executablePath();
  if (!exe.empty()) {
    std::string dir = joinPath(parentOf(exe), "Tavaro-Anwesenheit-Daten");
    if (env->createDirs(dir).ok()) {
      std::string probe = joinPath(dir, ".schreibtest");
      // A folder that exists may still refuse new files, so one is written to find out.
      if (env->writeFile(probe, "", false).ok()) {
        (void)env->removeFile(probe);
        return dir;
      }
    }
  }

  std::string base = env->userConfigDir();
  if (base.empty()) base = env->tempDir();
  std::string dir = joinPath(base, "Tavaro-Anwesenheit");
  (void)env->createDirs(dir);
  return dir;
}

}  // namespace tavaro
