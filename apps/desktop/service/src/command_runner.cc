/*
 * Routes each command, by the lane its name maps to, onto one of three lanes or to the folder
 * picker. A queued job owns its command text, arguments and callback, and hands the dispatcher's
 * outcome to done.
 */
#include "tidewell/service/command_runner.h"

#include <system_error>
#include <utility>

#include "serial_lane.h"

namespace tidewell::service {

CommandRunner::CommandRunner(StartToken, AppState* state, CommandHooks hooks, FolderPicker picker)
    : state_(state), hooks_(std::move(hooks)), picker_(std::move(picker)) {}

// Queued jobs capture this and use state_ and hooks_, so the lanes are released here, while those
// members still exist.
CommandRunner::~CommandRunner() {
  restores_.reset();
  changes_.reset();
  reads_.reset();
}

Result<std::unique_ptr<CommandRunner>> CommandRunner::start(AppState* state, CommandHooks hooks,
                                                            FolderPicker picker) {
  auto runner =
      std::make_unique<CommandRunner>(StartToken(), state, std::move(hooks), std::move(picker));
  // A thread that can't start throws std::system_error, returned here as an I/O error; the runner
  // and any lanes already made are released with it.
  try {
    const Log log = state ? state->environment.log : Log();
    runner->reads_ = std::make_unique<SerialLane>(kReaderThreadName, log);
    runner->changes_ = std::make_unique<SerialLane>(kChangesThreadName, log);
    runner->restores_ = std::make_unique<SerialLane>(kRestoreThreadName, log);
  } catch (const std::system_error& failure) {
    return fail(Error::io(failure.code()));
  }
  return runner;
}

void CommandRunner::submit(std::string command, std::string args_text, Done done) {
  const CommandLane lane = command_lane(command);
  // Bad arguments are refused before a dialog opens. Without a picker, the command goes to the
  // reads lane and is answered through hooks_.
  if (lane == CommandLane::kPicker && picker_) {
    if (std::optional<DispatchOutcome> refusal = refusal_of_arguments_text(command, args_text)) {
      done(std::move(*refusal));
      return;
    }
    picker_([done = std::move(done)](std::optional<fs::path> folder) {
      done(folder_choice_outcome(folder));
    });
    return;
  }
  SerialLane& runs_on = lane == CommandLane::kChanges    ? *changes_
                        : lane == CommandLane::kRestores ? *restores_
                                                         : *reads_;
  runs_on.post([this, command = std::move(command), args_text = std::move(args_text),
                done = std::move(done)] {
    done(invoke_dispatcher_text(state_, command, args_text, hooks_));
  });
}

void CommandRunner::submit_change(std::function<void()> change) {
  changes_->post(std::move(change));
}

}  // namespace tidewell::service
