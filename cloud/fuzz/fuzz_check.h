// What the fuzz targets share: a check of a property that ends the run with a message when it
// does not hold, so that libFuzzer keeps the input that broke it.
#ifndef TAVARO_CLOUD_FUZZ_FUZZ_CHECK_H_
#define TAVARO_CLOUD_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace tavaro::cloud::fuzz {

/// Aborts with `what` and the text `detail()` gives unless `holds`; `detail` runs only then.
template <typename Detail>
void check(bool holds, const char* what, const Detail& detail) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n%s\n", what, std::string(detail()).c_str());
  std::abort();
}
inline void check(bool holds, const char* what) {
  check(holds, what, [] { return std::string(); });
}

/// JSON text of any value, invalid UTF-8 replaced.
inline std::string show(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace tavaro::cloud::fuzz

#endif  // TAVARO_CLOUD_FUZZ_FUZZ_CHECK_H_
