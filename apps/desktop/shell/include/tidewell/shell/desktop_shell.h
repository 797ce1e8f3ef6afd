// The desktop program around the page: single instance, the main window with
// its web view, the tray icon and its menu, and the GTK main loop, all owned by
// one shell object that lives until the process ends. The program's own
// service plugs in through one start-up step that returns the command
// dispatcher and the tray's actions. Everything here runs on the main thread;
// the dispatcher and the tray's actions return at once and leave their work to
// the service's threads, so the loop never waits for a command.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tidewell/common/log.h"
#include "tidewell/common/result.h"
#include "tidewell/shell/assets.h"
#include "tidewell/shell/bridge.h"

namespace tidewell::shell {

// What the shell offers the service's start-up step and commands. Valid for the
// life of the process; call only on the main thread.
struct ShellHandles {
  std::function<void()> show_main_window;  // shows and focuses; creates the web view once
  std::function<void()> hide_main_window;
  // Shows the native folder picker over the main window, starting in the home
  // folder, and returns at once; `done` runs later with the chosen folder, or
  // nullopt when the picker was cancelled. No nested main loop runs meanwhile.
  std::function<void(std::function<void(std::optional<std::string>)> done)> choose_folder;
  // Flushes standard error and ends the process at once with the code; no
  // thread is stopped and no static destructor runs.
  std::function<void(int code)> exit;
};

// The tray menu's items. Empty open/quit take the shell's own (show the main
// window; exit 0); empty pause/resume do nothing.
struct TrayActions {
  std::function<void()> open;
  std::function<void()> pause;
  std::function<void()> resume;
  std::function<void()> quit;
};

// What the start-up step hands the shell.
struct ServiceBinding {
  Dispatcher dispatch;  // empty: every command is refused with "unknown command: NAME"
  TrayActions tray;
};

// Runs once, after the main window exists (hidden) and before the page can send
// a command. An error ends the process ("Failed to setup app: {chain}", exit 1).
using SetupStep = std::function<Result<ServiceBinding>(ShellHandles& shell, bool start_hidden)>;

struct DesktopOptions {
  // Lets WebKitWebDriver drive the web view (it starts the program with
  // WEBKIT_INSPECTOR_SERVER set, and the window is then shown at once). Only
  // test builds turn it on: a driver can run any command of the page.
  bool allow_automation = false;
  // How long the main window stays hidden before its web view, with WebKit's
  // web process, is let go; showing the window makes a new one, whose page
  // rebuilds its state from the service at its first poll.
  unsigned release_hidden_view_after_seconds = 300;
  // When set, the main loop's stalls are appended to this file as they end
  // (see the shell's stall probe); test builds only, for the desktop benchmark.
  std::optional<std::filesystem::path> stall_report;
  // Where the shell's own fatal errors go before the process ends, and the
  // page's console warnings and errors ("page: text").
  Log log;
};

// The program: reads the command line ("--background", "--quit"), hands over
// to a running copy (returning 0) or becomes the running copy, builds the
// window from the configuration and the tray, runs `setup`, shows the window
// unless hidden and runs the main loop until an exit. "--quit" only asks the
// running copy to quit, as its tray's Quit does, and returns 0 once it has
// ended (or when none ran), 1 when it could not ask. `page` serves the
// window's files. The running copy never returns: every end of it is an exit
// of the process.
int run_desktop(int argc, char** argv, const AssetTable& page, SetupStep setup,
                DesktopOptions options = {});

}  // namespace tidewell::shell
