// tidewell-desktop: the desktop program. Everything it does is wired here.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tidewell/platform/standard_error_log.h"
#include "tidewell/shell/assets.h"
#include "tidewell/shell/desktop_shell.h"
#include "tidewell/shell/start_options.h"
#include "wiring/service_wiring.h"

int main(int argc, char** argv) {
  using namespace tidewell::shell;
  if (asks_for_version(std::vector<std::string>(argv, argv + argc))) {
    std::printf("%s\n", version_line().c_str());
    return 0;
  }
  DesktopOptions options;
  // The one log of the program: the shell's and the service's lines alike.
  options.log = tidewell::platform::standard_error_log();
#ifdef TIDEWELL_WEBDRIVER_AUTOMATION
  options.allow_automation = true;
  // Lets the desktop benchmark see the hidden window's web view go without
  // waiting the program's minutes.
  if (const char* seconds = std::getenv("TIDEWELL_RELEASE_HIDDEN_VIEW_AFTER_SECONDS")) {
    options.release_hidden_view_after_seconds =
        static_cast<unsigned>(std::strtoul(seconds, nullptr, 10));
  }
  // The desktop stall benchmark reads the main loop's stalls from this file.
  if (const char* report = std::getenv("TIDEWELL_STALL_REPORT"); report && *report) {
    options.stall_report = std::filesystem::path(report);
  }
#endif
  // Lives until the process ends: every exit is an _exit from inside the main
  // loop, so the engine, a scan and the maintenance thread run to the end.
  ServiceWiring service;
  return run_desktop(
      argc, argv, page_assets(),
      [&service, log = options.log](ShellHandles& shell, bool) {
        tidewell::service::StartupOptions startup;
        startup.environment.log = log;
        return service.start(shell, std::move(startup));
      },
      options);
}
