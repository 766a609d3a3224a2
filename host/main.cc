// tavaro-anwesenheit: the desktop host. Takes no arguments; see docs/desktop-host.md.
#include <cstdio>
#include <cstdlib>

#include "host/app.h"
#include "host/env.h"

int main() {
  try {
    tavaro::runHost(tavaro::Env::Default());
  } catch (...) {
    // Nothing is thrown on purpose; should the system run out of threads or memory at
    // start, the process still ends with status 0.
  }
  // Every way the host ends uses exit status 0; other threads may still run, so skip the
  // destructors of static objects.
  std::fflush(nullptr);
  std::_Exit(0);
}
