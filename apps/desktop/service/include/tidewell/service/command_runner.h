// Runs the page's commands away from the shell's main loop. The commands that
// change state run one at a time, in the order they were submitted, on the
// thread "tidewell-commands"; the commands that only read run one at a time
// on "tidewell-reader", beside them, and never wait for a change to end; the
// restores run one at a time on "tidewell-restore", so that a long one holds
// up neither a read nor a change (a pause, a save).
// choose_folder goes to the shell's own picker on the submitting thread.
//
// Every submitted command is answered exactly once through its `done`, on the
// thread that ran it (the picker's answer on the thread the picker answers on);
// a shell hands the answer back to its main loop itself. The runner borrows the
// application state, which must outlive it. Dropping the runner waits for the
// command each thread is running; commands still queued are dropped unanswered
// on the dropping thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tidewell/service/app_state.h"
#include "tidewell/service/dispatch.h"

namespace tidewell::service {

inline constexpr const char* kChangesThreadName = "tidewell-commands";
inline constexpr const char* kReaderThreadName = "tidewell-reader";
inline constexpr const char* kRestoreThreadName = "tidewell-restore";

class SerialLane;

class CommandRunner {
 public:
  using Done = std::function<void(DispatchOutcome outcome)>;
  using FolderChosen = std::function<void(std::optional<fs::path> folder)>;
  // Shows a folder picker and returns at once; the callback runs once the
  // picker has closed (nullopt: closed without a choice).
  using FolderPicker = std::function<void(FolderChosen chosen)>;

  // state may be null, as for invoke_dispatcher. Without a picker,
  // choose_folder runs as a read through hooks.choose_folder. Fails with the
  // system's text when a thread cannot be started.
  static Result<std::unique_ptr<CommandRunner>> start(AppState* state, CommandHooks hooks,
                                                      FolderPicker picker = {});
  struct StartToken {
   private:
    friend class CommandRunner;
    StartToken() = default;
  };
  CommandRunner(StartToken, AppState* state, CommandHooks hooks, FolderPicker picker);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // A command by name with the JSON text of its arguments, as
  // invoke_dispatcher_text takes them. A refusal of the text is answered from
  // the thread the command would have run on (for choose_folder, at once).
  void submit(std::string command, std::string args_text, Done done);

  // A change of state that is not a page command (the tray's pause and
  // resume): queued with the commands that change state.
  void submit_change(std::function<void()> change);

 private:
  AppState* const state_;
  const CommandHooks hooks_;
  const FolderPicker picker_;
  std::unique_ptr<SerialLane> reads_;
  std::unique_ptr<SerialLane> changes_;
  std::unique_ptr<SerialLane> restores_;
};

}  // namespace tidewell::service
