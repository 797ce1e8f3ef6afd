// tidewell-desktop: the desktop program. Everything it does is wired here.
#include "tidewell/shell/assets.h"
#include "tidewell/shell/desktop_shell.h"

int main(int argc, char** argv) {
  using namespace tidewell::shell;
  DesktopOptions options;
#ifdef TIDEWELL_WEBDRIVER_AUTOMATION
  options.allow_automation = true;
#endif
  // The protection service is not wired yet: the page's commands are refused
  // ("unknown command: NAME") and the tray's pause and resume do nothing.
  return run_desktop(argc, argv, page_assets(), [](ShellHandles&, bool) {
    return tidewell::Result<ServiceHooks>(ServiceHooks{});
  }, options);
}
