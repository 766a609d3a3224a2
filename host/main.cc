// tavaro-anwesenheit: the desktop host. Takes no arguments; see docs/desktop-host.md.
#include <cstdio>
#include <cstdlib>

#include "host/app.h"
#include "host/env.h"

int main() {
  tavaro::runHost(tavaro::Env::Default());
  // Every way the host ends uses exit status 0; other threads may still run, so skip the
  // destructors of static objects.
  std::fflush(nullptr);
  std::_Exit(0);
}
