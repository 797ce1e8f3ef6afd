#include "wiring/service_wiring.h"

#include <cstdio>
#include <utility>

#include "tidewell/service/engine_control.h"
#include "tidewell/service/json_document.h"

namespace tidewell::shell {

namespace {

constexpr std::string_view kChooseFolder = "choose_folder";

void report_failure(std::string_view prefix, const Error& error) {
  const std::string line = std::string(prefix) + error.chain() + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<ServiceHooks> ServiceWiring::start(ShellHandles& shell, service::StartupOptions options) {
  TW_ASSIGN_OR_RETURN(auto running, service::start_service(std::move(options)));
  running_.emplace(std::move(running));
  shell_ = &shell;
  // The folder picker answers asynchronously through the shell, never here:
  // the dispatcher's blocking picker stays unset.
  service_hooks_.choose_folder = nullptr;

  ServiceHooks hooks;
  hooks.dispatch = [this](std::string command, std::string args_json, Reply reply) {
    dispatch(std::move(command), std::move(args_json), std::move(reply));
  };
  hooks.tray.pause = [this] { pause(); };
  hooks.tray.resume = [this] { resume(); };
  return hooks;
}

void ServiceWiring::dispatch(std::string command, std::string args_json, Reply reply) {
  if (command == kChooseFolder && shell_ != nullptr && shell_->choose_folder) {
    shell_->choose_folder([reply = std::move(reply)](std::optional<std::string> folder) {
      std::optional<service::fs::path> chosen;
      if (folder) chosen = service::fs::path(*folder);
      reply(service::json_text(service::folder_choice_json(chosen)));
    });
    return;
  }
  service::AppState* state = running_ ? running_->state.get() : nullptr;
  const service::DispatchOutcome outcome =
      service::invoke_dispatcher_text(state, command, args_json, service_hooks_);
  if (outcome.answered()) {
    reply(service::json_text(outcome.result));
  } else {
    reply(fail_message(outcome.error_text));
  }
}

void ServiceWiring::pause() {
  if (!running_ || !running_->state) return;
  if (Status done = service::pause_protection(*running_->state); !done) {
    report_failure(kPauseFailedPrefix, done.error());
  }
}

void ServiceWiring::resume() {
  if (!running_ || !running_->state) return;
  if (Status done = service::resume_protection(*running_->state); !done) {
    report_failure(kResumeFailedPrefix, done.error());
  }
}

}  // namespace tidewell::shell
