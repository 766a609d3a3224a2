// The desktop of Linux and other POSIX systems: Chromium-family browsers found on PATH,
// xdg-open for addresses and folders.
#include "host/desktop.h"

namespace tavaro {

const DesktopPlatform& desktopPlatform() {
  static const DesktopPlatform platform{
      '/',
      {"chromium", "google-chrome", "google-chrome-stable", "microsoft-edge", "brave-browser"},
      "xdg-open",
      {},
      "xdg-open",
  };
  return platform;
}

}  // namespace tavaro
