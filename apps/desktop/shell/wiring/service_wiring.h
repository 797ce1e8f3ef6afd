// The protection service behind the desktop shell: the start-up step that
// starts it, the page's commands and the tray's pause and resume. Everything
// here runs on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/service/dispatch.h"
#include "tidewell/service/service_startup.h"
#include "tidewell/shell/desktop_shell.h"

namespace tidewell::shell {

inline constexpr std::string_view kPauseFailedPrefix = "Tidewell pause persistence failed: ";
inline constexpr std::string_view kResumeFailedPrefix = "Tidewell resume failed: ";

class ServiceWiring {
 public:
  ServiceWiring() = default;
  ServiceWiring(const ServiceWiring&) = delete;
  ServiceWiring& operator=(const ServiceWiring&) = delete;

  // The shell's start-up step: starts the service on the user's XDG folders
  // and answers the dispatcher and tray actions over it. Its error (a data
  // folder that cannot be made, a store that cannot open) ends the start.
  // `options` stands in for the user's folders in tests.
  Result<ServiceHooks> start(ShellHandles& shell,
                             service::StartupOptions options = service::StartupOptions{});

  // One page command, answered through `reply` (at once, or later for the
  // folder picker).
  void dispatch(std::string command, std::string args_json, Reply reply);

  void pause();
  void resume();

 private:
  // Kept until the process ends, with the maintenance thread's handle.
  std::optional<service::RunningService> running_;
  service::ServiceHooks service_hooks_;
  ShellHandles* shell_ = nullptr;
};

}  // namespace tidewell::shell
