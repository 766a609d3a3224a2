// The desktop of Windows: browsers only in their installation folders, rundll32 for the
// user's default browser, explorer for folders.
#include "host/desktop.h"

namespace tavaro {

const DesktopPlatform& desktopPlatform() {
  static const DesktopPlatform platform{
      '\\', {}, "rundll32", {"url.dll,FileProtocolHandler"}, "explorer",
  };
  return platform;
}

}  // namespace tavaro
