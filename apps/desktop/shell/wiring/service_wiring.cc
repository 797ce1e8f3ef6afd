/*
 * Connects the shell's callbacks to the protection service. start() brings up the service, then a
 * command runner on its state, and returns callbacks that queue work on that runner; it must have
 * succeeded before any of them is called, as they use both without checking. A command's answer
 * travels from the runner back to the main loop, while pause and resume give no answer and only
 * log a failure.
 */
#include "wiring/service_wiring.h"

#include <utility>

#include "tidewell/service/engine_control.h"
#include "tidewell/shell/main_loop.h"

namespace tidewell::shell {

namespace {

void report_failure(const service::AppState& state, std::string_view prefix, const Error& error) {
  state.environment.log.error(std::string(prefix) + error.chain());
}

// An outcome without an answer becomes an error carrying its text, so the page's reply receives a
// single type for both cases.
Result<std::string> reply_of(const service::DispatchOutcome& outcome) {
  if (outcome.answered()) return outcome.result_text;
  return fail_message(outcome.error_text);
}

}  // namespace

Result<ServiceBinding> ServiceWiring::start(ShellHandles& shell, service::StartupOptions options) {
  service::CommandHooks hooks;
  // Taken before the next line moves options away.
  hooks.log = options.environment.log;
  TW_ASSIGN_OR_RETURN(auto running, service::start_service(std::move(options)));
  running_.emplace(std::move(running));
  // The shell's picker answers on the main thread, where it was shown; the
  // dispatcher's blocking picker stays unset.
  service::CommandRunner::FolderPicker picker;
  if (shell.choose_folder) {
    // Two nested callbacks turn the shell's optional string into the optional path the runner
    // expects; no choice stays an empty optional.
    picker = [choose = shell.choose_folder](service::CommandRunner::FolderChosen chosen) {
      choose([chosen = std::move(chosen)](std::optional<std::string> folder) {
        std::optional<service::fs::path> path;
        if (folder) path = service::fs::path(*folder);
        chosen(std::move(path));
      });
    };
  }
  // The runner borrows a raw pointer to the state, so running_ must be filled first.
  TW_ASSIGN_OR_RETURN(runner_, service::CommandRunner::start(running_->state.get(),
                                                             std::move(hooks), std::move(picker)));

  ServiceBinding binding;
  // The callbacks hold this, so the wiring has to outlive the binding.
  binding.dispatch = [this](std::string command, std::string args_json, Reply reply) {
    dispatch(std::move(command), std::move(args_json), std::move(reply));
  };
  binding.tray.pause = [this] { pause(); };
  binding.tray.resume = [this] { resume(); };
  return binding;
}

void ServiceWiring::dispatch(std::string command, std::string args_json, Reply reply) {
  runner_->submit(
      std::move(command), std::move(args_json),
      [reply = std::move(reply)](service::DispatchOutcome outcome) mutable {
        // The reply holds the page's WebKit objects: it is called and
        // dropped on the main thread only.
        post_to_main_loop([reply = std::move(reply), answer = reply_of(outcome)]() mutable {
          // Moving it into a local destroys the reply as soon as this call returns, not whenever
          // the closure is released.
          Reply last = std::move(reply);
          last(std::move(answer));
        });
      });
}

void ServiceWiring::pause() {
  service::AppState* state = running_->state.get();
  runner_->submit_change([state] {
    if (Status done = service::pause_protection(*state); !done) {
      report_failure(*state, kPauseFailedPrefix, done.error());
    }
  });
}

void ServiceWiring::resume() {
  service::AppState* state = running_->state.get();
  runner_->submit_change([state] {
    if (Status done = service::resume_protection(*state); !done) {
      report_failure(*state, kResumeFailedPrefix, done.error());
    }
  });
}

}  // namespace tidewell::shell
