/*
 * Joins path pieces with the system's own folder separator, adding none after an empty folder or
 * an existing separator.
 */
#include "host/env.h"

namespace tavaro {

char pathSeparator() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == pathSeparator()) return dir + name;
  return dir + pathSeparator() + name;
}

}  // namespace tavaro
