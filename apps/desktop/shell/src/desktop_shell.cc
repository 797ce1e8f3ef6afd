#include "tidewell/shell/desktop_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "main_window.h"
#include "stall_probe.h"
#include "tidewell/platform/paths.h"
#include "tidewell/platform/runtime_folder.h"
#include "tidewell/platform/user_folders.h"
#include "tidewell/shell/app_config.h"
#include "tidewell/shell/single_instance.h"
#include "tidewell/shell/start_options.h"
#include "tray.h"

namespace tidewell::shell {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void exit_now(int code) {
  std::fflush(stderr);
  std::fflush(stdout);
  ::_exit(code);
}

int build_failure(const Log& log, const std::string& detail) {
  log.error("error while building " + std::string(kProductName) + ": " + detail);
  return 1;
}

// Only a build that allows it, and then only with an inspector server to
// drive it, lets a WebDriver session in.
bool automates(const DesktopOptions& options) {
  return options.allow_automation && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
}

[[noreturn]] void setup_failure(const Log& log, const Error& error) {
  log.error("Failed to setup app: " + error.chain());
  exit_now(1);
}

// The running copy: its single-instance listener, window and tray, and the
// handles its service's start-up step is given. Lives on run_desktop's stack
// until the process ends; every handler here runs on the main thread and none
// of them waits for a command.
class DesktopShell {
 public:
  DesktopShell(const AssetTable& page, const DesktopOptions& options,
               std::unique_ptr<PrimaryInstance> instance)
      : log_(options.log),
        instance_(std::move(instance)),
        window_(page, automates(options), options.release_hidden_view_after_seconds, options.log),
        stall_report_(options.stall_report) {
    handles_.show_main_window = [this] { window_.show(); };
    handles_.hide_main_window = [this] { window_.hide(); };
    handles_.choose_folder = [this](std::function<void(std::optional<std::string>)> done) {
      window_.choose_folder(std::move(done));
    };
    handles_.exit = [](int code) { exit_now(code); };
  }
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Runs the start-up step, builds the tray and runs the main loop; every way
  // out ends the process.
  [[noreturn]] void run(const std::filesystem::path& runtime_folder, const SetupStep& setup,
                        bool hidden) {
    auto binding = setup(handles_, hidden);
    if (!binding) setup_failure(log_, binding.error());
    window_.set_dispatcher(std::move(binding->dispatch));
    TrayActions actions = std::move(binding->tray);
    if (!actions.open) actions.open = [this] { window_.show(); };
    if (!actions.quit) actions.quit = [] { exit_now(0); };
    // A handover that arrived meanwhile waits in the socket until the loop runs.
    instance_->listen([this, quit = actions.quit](Handover second) {
      // "--quit" from the launcher's action, for desktops with no tray to
      // click: the same Quit as the tray's.
      if (asks_to_quit(second.arguments)) {
        quit();
        return;
      }
      // A copy started at login leaves the running copy's window as it is.
      if (!starts_hidden(second.arguments)) window_.show();
    });
    auto tray = Tray::build(runtime_folder, std::move(actions));
    if (!tray) setup_failure(log_, tray.error());
    tray_ = std::move(*tray);

    if (!hidden) window_.show();
    // Started last, so that the start-up's own work is not counted as a stall.
    if (stall_report_) {
      auto probe = StallProbe::start(*stall_report_);
      if (!probe) setup_failure(log_, probe.error());
      stall_probe_ = std::move(*probe);
    }
    gtk_main();
    exit_now(0);
  }

 private:
  const Log log_;
  std::unique_ptr<PrimaryInstance> instance_;
  MainWindow window_;
  std::unique_ptr<Tray> tray_;
  ShellHandles handles_;
  const std::optional<std::filesystem::path> stall_report_;
  std::unique_ptr<StallProbe> stall_probe_;
};

// The lock in the data folder, which every start of the user finds alike
// whatever its environment says; the socket in this start's private runtime
// folder.
Result<InstanceFolders> instance_folders() {
  TW_ASSIGN_OR_RETURN(const fs::path data_home, platform::data_home());
  InstanceFolders folders;
  folders.lock_folder = data_home / std::string(kIdentifier);
  if (Status made = platform::create_private_directory(folders.lock_folder); !made) {
    return fail(std::move(made).error().at("create folder", folders.lock_folder.string()));
  }
  TW_ASSIGN_OR_RETURN(folders.socket_folder, platform::private_runtime_folder(kIdentifier));
  return folders;
}

}  // namespace

int run_desktop(int argc, char** argv, const AssetTable& page, SetupStep setup,
                DesktopOptions options) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool hidden = starts_hidden(arguments);

  // A second copy hands over before it has any window, state or thread.
  auto folders = instance_folders();
  if (!folders) {
    return build_failure(options.log, "cannot prepare the folders for its lock and socket: " +
                                          folders.error().chain());
  }
  Handover handover{arguments, ""};
  if (auto cwd = platform::current_directory()) handover.working_folder = cwd->string();
  if (asks_to_quit(arguments)) {
    auto ended = SingleInstance::ask_to_end(*folders, handover);
    if (!ended) {
      options.log.error("cannot ask the running copy to quit: " + ended.error().chain());
      return 1;
    }
    if (!*ended) std::printf("%s is not running.\n", std::string(kProductName).c_str());
    return 0;
  }
  auto instance = SingleInstance::acquire(*folders, handover);
  if (!instance) {
    return build_failure(
        options.log, "cannot tell whether another copy is running: " + instance.error().chain());
  }
  if (!instance->primary) return 0;

  g_set_prgname(std::string(kPackageName).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(&argc, &argv)) return build_failure(options.log, "cannot open the display");

  DesktopShell shell(page, options, std::move(instance->primary));
  shell.run(folders->socket_folder, setup, hidden);
}

}  // namespace tidewell::shell
