#ifndef TAVARO_HOST_DATA_DIR_H_
#define TAVARO_HOST_DATA_DIR_H_

#include <string>

#include "host/env.h"

namespace tavaro {

/// Chooses the data folder and creates it as far as it can; never fails:
///  1. TAVARO_DATA_DIR when set (used even when it cannot be created);
///  2. "Tavaro-Anwesenheit-Daten" beside the executable, when it can be created and a test
///     file ".schreibtest" can be created in it (the test file is deleted again);
///  3. "Tavaro-Anwesenheit" in the user's configuration folder, or in the temporary folder
///     when there is none.
std::string resolveDataDir(Env* env);

}  // namespace tavaro

#endif  // TAVARO_HOST_DATA_DIR_H_
