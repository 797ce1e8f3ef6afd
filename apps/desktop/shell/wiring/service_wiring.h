// The protection service behind the desktop shell: the start-up step that
// starts it, the page's commands and the tray's pause and resume. The start-up
// step runs on the main thread; commands and the tray's actions go to the
// service's command runner, and their answers come back to the main loop, so
// the window, the tray and a second start never wait for a command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/service/command_runner.h"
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
  // and its command runner, and answers the dispatcher and tray actions over
  // them. Its error (a data folder that cannot be made, a store that cannot
  // open, a thread that cannot start) ends the start. The service and its
  // commands log to options.environment.log; its other fields stand in for the
  // user's folders in tests.
  Result<ServiceBinding> start(ShellHandles& shell,
                               service::StartupOptions options = service::StartupOptions{});

 private:
  // On the main thread: queues the command; `reply` runs on the main thread.
  void dispatch(std::string command, std::string args_json, Reply reply);
  // On the main thread: queue the tray's action with the commands that change
  // state; a failure is one error in the service's log.
  void pause();
  void resume();

  // Kept until the process ends, with the maintenance thread's handle.
  std::optional<service::RunningService> running_;
  // Declared after the state it borrows.
  std::unique_ptr<service::CommandRunner> runner_;
};

}  // namespace tidewell::shell
