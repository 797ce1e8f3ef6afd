// tidewell-desktop: the desktop program. Everything it does is wired here.
#include "tidewell/shell/assets.h"
#include "tidewell/shell/desktop_shell.h"
#include "wiring/service_wiring.h"

int main(int argc, char** argv) {
  using namespace tidewell::shell;
  DesktopOptions options;
#ifdef TIDEWELL_WEBDRIVER_AUTOMATION
  options.allow_automation = true;
#endif
  // Lives until the process ends: every exit is an _exit from inside the main
  // loop, so the engine, a scan and the maintenance thread run to the end.
  ServiceWiring service;
  return run_desktop(
      argc, argv, page_assets(),
      [&service](ShellHandles& shell, bool) { return service.start(shell); }, options);
}
