/*
 * Turns a command name and its JSON argument text into a result text or a refusal. The text is
 * parsed and checked first, then the name selects a table row whose handler reads its arguments,
 * calls the service and returns a variant. invoke_dispatcher maps that variant to a status and a
 * text. The same table tells a runner which lane to use and whether a command needs an application
 * state.
 */
#include "tidewell/service/dispatch.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <variant>

#include "dispatch_json.h"
#include "json_document.h"
#include "record_json.h"
#include "save_settings_input.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/common/utf8.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/user_folders.h"
#include "tidewell/service/baseline_scan.h"
#include "tidewell/service/engine_control.h"
#include "tidewell/service/file_lists.h"
#include "tidewell/service/maintenance.h"
#include "tidewell/service/preview.h"
#include "tidewell/service/restore.h"
#include "tidewell/service/status_report.h"

namespace tidewell::service {

namespace {

using Json = nlohmann::ordered_json;

// A refusal of the request itself: nothing ran.
struct ArgumentError {
  std::string text;
};

ArgumentError argument_refusal(std::string_view command, std::string what) {
  return {"invalid arguments for command `" + std::string(command) + "`: " + std::move(what)};
}

// Reads the arguments of one command by key, in the order the handler asks.
class Arguments {
 public:
  // Keeps only a view of the name and a reference to the arguments, so both must outlive the
  // reader. The dispatcher passes the name from the static table and arguments that last for the
  // whole call.
  Arguments(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // Sets error without looking at an earlier one, so the typed readers check error before they
  // call it. A version_history call without a path yields "invalid arguments for command
  // `version_history`: missing argument `path`". The returned pointer points into the arguments
  // and is null only when the key is missing.
  const Json* find(const char* key, std::optional<ArgumentError>& error) const {
    auto found = args_.find(key);
    if (found == args_.end()) {
      error = refusal("missing argument `" + std::string(key) + "`");
      return nullptr;
    }
    return &*found;
  }

  // The first error wins: once error is set, this returns nothing and leaves it alone. A handler
  // can therefore read several arguments in a row and check once, but may dereference the
  // optionals only after that check.
  std::optional<std::string> text(const char* key, std::optional<ArgumentError>& error) const {
    const Json* value = error ? nullptr : find(key, error);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) {
      error = wrong_type(key, "a string", *value);
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  std::optional<bool> boolean(const char* key, std::optional<ArgumentError>& error) const {
    const Json* value = error ? nullptr : find(key, error);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) {
      error = wrong_type(key, "a boolean", *value);
      return std::nullopt;
    }
    return value->get<bool>();
  }

  // An argument the command may go without: absent, or of the given type.
  std::optional<std::string> optional_text(const char* key,
                                           std::optional<ArgumentError>& error) const {
    // Only a missing key counts as absent. A key present with JSON null goes on to text and is
    // refused as the wrong type.
    if (error || !args_.contains(key)) return std::nullopt;
    return text(key, error);
  }

  std::optional<uint64_t> optional_count(const char* key,
                                         std::optional<ArgumentError>& error) const {
    if (error || !args_.contains(key)) return std::nullopt;
    const Json& value = args_.at(key);
    // Parsed JSON stores 5 as unsigned, while a value built from a C++ int is signed, so both
    // forms are accepted. A negative number fails the second test, and 5.0 is a floating-point
    // value; both are refused.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) {
      return static_cast<uint64_t>(value.get<int64_t>());
    }
    error = wrong_type(key, "a whole number of at least 0", value);
    return std::nullopt;
  }

  ArgumentError refusal(std::string what) const {
    return argument_refusal(command_, std::move(what));
  }

 private:
  ArgumentError wrong_type(const char* key, const char* expected, const Json& value) const {
    return refusal("argument `" + std::string(key) + "` must be " + expected + ", got " +
                   describe_json_value(value));
  }

  std::string_view command_;
  const Json& args_;
};

// An answer already written as JSON text (long lists, written straight).
struct JsonText {
  std::string text;
};

// A handler either refused its arguments, failed, or answered.
using Answer = std::variant<ArgumentError, Error, Json, JsonText>;

// The explicit Answer conversion lets to_json return either a Json tree or finished JsonText.
// to_json runs only on success; a failure passes its Error on unchanged.
template <class T, class ToJson>
Answer from_result(Result<T> result, ToJson&& to_json) {
  if (!result) return std::move(result).error();
  return Answer(to_json(*result));
}

// A success that carries no value is still answered, as JSON null.
Answer from_status(Status status) {
  if (!status) return std::move(status).error();
  return Json(nullptr);
}

template <class Row, class ToJson>
Json rows_json(const std::vector<Row>& rows, ToJson&& to_json) {
  // Starting from an explicit array makes an empty list come out as []; a default-constructed Json
  // would be null.
  Json list = Json::array();
  for (const Row& row : rows) list.push_back(to_json(row));
  return list;
}

Json texts_json(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

// One row of the command table. needs_state is what allows a handler to dereference state without
// a check, because the dispatcher refuses a null state before it calls run. A handler that uses
// state must therefore have it set to true.
struct Command {
  std::string_view name;
  bool needs_state;
  CommandLane lane;
  Answer (*run)(AppState* state, const Arguments& args, const CommandHooks& hooks);
};

Answer run_status(AppState* state, const Arguments&, const CommandHooks&) {
  return from_result(tidewell_status(*state), status_report_json);
}

Answer run_get_settings(AppState* state, const Arguments&, const CommandHooks&) {
  return settings_view_json(build_settings_view(state->settings.current()));
}

// A missing input key and an input that can't be read are both argument refusals, reported before
// any setting changes. A failure inside save_settings travels as an Error instead, so it is logged
// and gets a different status.
Answer run_save_settings(AppState* state, const Arguments& args, const CommandHooks&) {
  std::optional<ArgumentError> error;
  const Json* value = args.find("input", error);
  if (error) return *error;
  Result<SaveSettingsInput> input = read_save_settings_input(*value);
  if (!input) return args.refusal(input.error().outermost());
  return from_result(save_settings(*state, *input), settings_view_json);
}

Answer run_pause(AppState* state, const Arguments&, const CommandHooks&) {
  return from_status(pause_protection(*state));
}

Answer run_resume(AppState* state, const Arguments&, const CommandHooks&) {
  return from_status(resume_protection(*state));
}

// With no hook, or a hook that returns nothing, the answer is built from an empty choice and is
// not an error.
Answer run_choose_folder(AppState*, const Arguments&, const CommandHooks& hooks) {
  std::optional<fs::path> chosen;
  if (hooks.choose_folder) chosen = hooks.choose_folder();
  return folder_choice_json(chosen);
}

Answer run_suggested_roots(AppState*, const Arguments&, const CommandHooks& hooks) {
  std::optional<fs::path> profile;
  if (hooks.profile_folder) profile = hooks.profile_folder();
  return texts_json(suggested_roots(profile));
}

// start_initial_scan and cancel_initial_scan require the caller to hold the control, so their
// handlers take it. The pause and resume handlers must not, as the functions they call take it
// themselves.
Answer run_start_scan(AppState* state, const Arguments&, const CommandHooks&) {
  const ControlHold control(state->protection);
  return from_status(start_initial_scan(*state, control));
}

Answer run_cancel_scan(AppState* state, const Arguments&, const CommandHooks&) {
  const ControlHold control(state->protection);
  // This only asks for the stop and doesn't wait for it, so a later get_scan_status can still show
  // the scan as running.
  cancel_initial_scan(*state, control);
  return Json(nullptr);
}

Answer run_scan_status(AppState* state, const Arguments&, const CommandHooks&) {
  return scan_status_json(get_scan_status(*state));
}

// With `newest`, the Overview's summary (and `since`, the change token of its
// last answer) in place of the whole list.
Answer run_tracked(AppState* state, const Arguments& args, const CommandHooks&) {
  std::optional<ArgumentError> error;
  const std::optional<uint64_t> newest = args.optional_count("newest", error);
  const std::optional<std::string> since = args.optional_text("since", error);
  if (error) return *error;
  // The test is for presence, not for the number, so a newest of 0 also selects the summary.
  if (newest) {
    return from_result(summarize_tracked_files(*state, static_cast<size_t>(*newest), since),
                       tracked_files_summary_json);
  }
  // A since without newest is refused, not ignored: the full list has no use for a change token.
  if (since) return args.refusal("argument `since` needs argument `newest`");
  return from_result(list_tracked_files(*state),
                     [](const auto& rows) { return JsonText{tracked_file_rows_text(rows)}; });
}

Answer run_deleted(AppState* state, const Arguments&, const CommandHooks&) {
  return from_result(list_deleted_files(*state),
                     [](const auto& rows) { return JsonText{tracked_file_rows_text(rows)}; });
}

Answer run_history(AppState* state, const Arguments& args, const CommandHooks&) {
  std::optional<ArgumentError> error;
  std::optional<std::string> path = args.text("path", error);
  if (error) return *error;
  return from_result(version_history(*state, *path),
                     [](const auto& rows) { return rows_json(rows, version_row_json); });
}

Answer run_preview(AppState* state, const Arguments& args, const CommandHooks&) {
  std::optional<ArgumentError> error;
  std::optional<std::string> version_id = args.text("versionId", error);
  // Required although the version id alone selects the version.
  (void)args.text("path", error);
  if (error) return *error;
  return from_result(preview_version(*state, *version_id), preview_payload_json);
}

// The order of the reads decides which problem is reported. If versionId and destination are both
// missing, only versionId is named. Nothing is restored unless all three arguments have the right
// type.
Answer run_restore(AppState* state, const Arguments& args, const CommandHooks&) {
  std::optional<ArgumentError> error;
  std::optional<std::string> version_id = args.text("versionId", error);
  std::optional<std::string> destination = args.text("destination", error);
  std::optional<bool> preserve = args.boolean("preserveCurrent", error);
  if (error) return *error;
  return from_status(restore_version(*state, *version_id, *destination, *preserve));
}

// Unlike run_restore, this answers with a value: the path text from restore_as_copy, as a JSON
// string.
Answer run_restore_copy(AppState* state, const Arguments& args, const CommandHooks&) {
  std::optional<ArgumentError> error;
  std::optional<std::string> version_id = args.text("versionId", error);
  std::optional<std::string> original = args.text("originalPath", error);
  if (error) return *error;
  return from_result(restore_as_copy(*state, *version_id, *original),
                     [](const std::string& path) { return Json(path); });
}

Answer run_maintenance_command(AppState* state, const Arguments&, const CommandHooks&) {
  return from_result(run_maintenance(*state), maintenance_report_json);
}

// The one source of names, lanes and state needs. Commands that change settings, protection or
// scans share the changes lane with maintenance, while restores have a lane of their own. The
// count must match the rows: too small doesn't compile, and too large adds a row with an empty
// name and a null handler, which an empty command name would then find.
constexpr std::array<Command, 17> kCommands = {{
    {"tidewell_status", true, CommandLane::kReads, run_status},
    {"get_settings", true, CommandLane::kReads, run_get_settings},
    {"save_settings", true, CommandLane::kChanges, run_save_settings},
    {"pause_engine", true, CommandLane::kChanges, run_pause},
    {"resume_engine", true, CommandLane::kChanges, run_resume},
    {"choose_folder", false, CommandLane::kPicker, run_choose_folder},
    {"suggested_roots", false, CommandLane::kReads, run_suggested_roots},
    {"start_initial_scan", true, CommandLane::kChanges, run_start_scan},
    {"cancel_initial_scan", true, CommandLane::kChanges, run_cancel_scan},
    {"get_scan_status", true, CommandLane::kReads, run_scan_status},
    {"list_tracked_files", true, CommandLane::kReads, run_tracked},
    {"list_deleted_files", true, CommandLane::kReads, run_deleted},
    {"version_history", true, CommandLane::kReads, run_history},
    {"preview_version", true, CommandLane::kReads, run_preview},
    {"restore_version", true, CommandLane::kRestores, run_restore},
    {"restore_as_copy", true, CommandLane::kRestores, run_restore_copy},
    {"run_maintenance", true, CommandLane::kChanges, run_maintenance_command},
}};

// A linear search with exact, case-sensitive comparison. The result points into the static table,
// so it stays valid for the whole run; null means the name is unknown.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

DispatchOutcome refused(DispatchStatus status, std::string text) {
  DispatchOutcome outcome;
  outcome.status = status;
  outcome.error_text = std::move(text);
  return outcome;
}

std::string unknown_command_text(std::string_view command) {
  // The name comes from the caller and may hold bytes that aren't UTF-8, so it is converted before
  // it becomes part of an error text.
  return "unknown command: " + utf8_lossy(command);
}

// Path bytes need not be valid UTF-8 on Linux. The conversion is lossy, so the text of such a path
// may not lead back to the same folder.
std::string path_text(const fs::path& path) { return utf8_lossy(path_bytes(path)); }

// The arguments of a known command read from their JSON text, or the refusal.
using ArgumentsText = std::variant<DispatchOutcome, Json>;

ArgumentsText read_arguments_text(std::string_view command_name, std::string_view args_text) {
  // The name is checked before the text, so an unknown command is reported as unknown even when
  // its arguments are malformed too.
  const Command* command = find_command(command_name);
  if (command == nullptr) {
    return refused(DispatchStatus::kUnknownCommand, unknown_command_text(command_name));
  }
  const bool blank = std::all_of(args_text.begin(), args_text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  });
  // Blank text stands for no arguments. A command that needs some then fails in its handler with a
  // missing argument, not here with a syntax error.
  if (blank) return Json::object();
  auto parsed = parse_json_document(args_text);
  if (auto* syntax = std::get_if<JsonSyntaxError>(&parsed)) {
    return refused(DispatchStatus::kArgumentError,
                   argument_refusal(command->name, syntax->message).text);
  }
  JsonDocument& document = std::get<JsonDocument>(parsed);
  // A JSON object value can keep only one entry per key, so a repeated key would silently lose a
  // value. The whole request is refused instead, and only the first duplicate is named.
  if (!document.duplicates.empty()) {
    const DuplicateKey& duplicate = document.duplicates.front();
    std::string where;
    // Joins the steps with dots: "input" then "policy" gives input.policy. An empty location
    // leaves where empty, and the message then omits its "in" part.
    for (const std::string& step : duplicate.location) where += (where.empty() ? "" : ".") + step;
    return refused(DispatchStatus::kArgumentError,
                   argument_refusal(command->name, "duplicate key `" + duplicate.key + "`" +
                                                       (where.empty() ? "" : " in `" + where + "`"))
                       .text);
  }
  // invoke_dispatcher makes the same check, but refusal_of_arguments_text never gets that far, so
  // a picker command with an array as its arguments has to be refused here.
  if (!document.value.is_object()) {
    const Arguments reader(command->name, document.value);
    return refused(
        DispatchStatus::kArgumentError,
        reader.refusal("expected a JSON object, got " + describe_json_value(document.value)).text);
  }
  return std::move(document.value);
}

}  // namespace

std::optional<fs::path> CommandHooks::home_profile_folder() {
  // The platform's rule: Windows keeps no HOME, but the profile known folder.
  Result<fs::path> home = platform::home_folder();
  // A home folder that can't be found becomes an empty optional and its error is dropped;
  // suggested_roots then gives an empty list.
  if (!home) return std::nullopt;
  return std::move(*home);
}

const std::vector<std::string_view>& command_names() {
  // Built once, on the first call; C++ makes that initialisation thread-safe. The names come out
  // in table order, and the views refer to string literals, so they don't expire.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const Command& command : kCommands) all.push_back(command.name);
    return all;
  }();
  return names;
}

bool is_known_command(std::string_view command) { return find_command(command) != nullptr; }

// Builds the reply for a folder picked outside the dispatcher. It uses the same folder_choice_json
// as run_choose_folder, so callers get the same shape by either route.
DispatchOutcome folder_choice_outcome(const std::optional<fs::path>& folder) {
  DispatchOutcome outcome;
  outcome.result_text = json_text(folder_choice_json(folder));
  return outcome;
}

std::vector<std::string> suggested_roots(const std::optional<fs::path>& profile_folder) {
  std::vector<std::string> roots;
  if (!profile_folder) return roots;
  for (const char* name : {"Desktop", "Documents", "Downloads"}) {
    const fs::path candidate = *profile_folder / name;
    Result<platform::FileMetadata> metadata = platform::stat_path(candidate);
    // A candidate that is missing, can't be read or isn't a directory is left out without an
    // error. The remaining ones keep the order of the list above.
    if (metadata && metadata->type == platform::FileType::kDirectory) {
      roots.push_back(path_text(candidate));
    }
  }
  return roots;
}

DispatchOutcome invoke_dispatcher(AppState* state, std::string_view command_name, const Json& args,
                                  const CommandHooks& hooks) {
  const Command* command = find_command(command_name);
  if (command == nullptr) {
    return refused(DispatchStatus::kUnknownCommand, unknown_command_text(command_name));
  }
  // This has to come before the handler runs, since handlers that need state dereference it
  // unchecked. It also comes before the shape check, so a null state is reported first when both
  // are wrong.
  if (command->needs_state && state == nullptr) {
    hooks.log.notice("Tidewell command " + std::string(command->name) +
                     " failed: application state is not available");
    return refused(DispatchStatus::kHandlerFailed, "application state is not available");
  }
  const Arguments reader(command->name, args);
  // Key lookups on a value that isn't an object would just report arguments as missing, so the
  // wrong shape is named before a handler sees it.
  if (!args.is_object()) {
    return refused(DispatchStatus::kArgumentError,
                   reader.refusal("expected a JSON object, got " + describe_json_value(args)).text);
  }
  Answer answer = command->run(state, reader, hooks);
  // A refused argument is returned without a log entry, while an Error from the service is logged
  // below.
  if (auto* refusal = std::get_if<ArgumentError>(&answer)) {
    return refused(DispatchStatus::kArgumentError, std::move(refusal->text));
  }
  // The log gets the full error chain, the caller only the outermost message. An error with the
  // kInputRefused condition is logged like the others but keeps a status of its own, so a caller
  // can tell refused input from a failure.
  if (auto* error = std::get_if<Error>(&answer)) {
    hooks.log.notice("Tidewell command " + std::string(command->name) +
                     " failed: " + error->chain());
    const bool input = error->condition() == Condition::kInputRefused;
    return refused(input ? DispatchStatus::kInputRefused : DispatchStatus::kHandlerFailed,
                   error->outermost());
  }
  DispatchOutcome outcome;
  // This text is already JSON and is passed on as it is; serialising it again would turn it into a
  // quoted string.
  if (auto* text = std::get_if<JsonText>(&answer)) {
    outcome.result_text = std::move(text->text);
  } else {
    outcome.result_text = json_text(std::get<Json>(answer));
  }
  return outcome;
}

CommandLane command_lane(std::string_view command_name) {
  const Command* command = find_command(command_name);
  // An unknown name still gets a lane, so it can be queued like the others and refused when the
  // dispatcher runs.
  return command != nullptr ? command->lane : CommandLane::kReads;
}

// An empty result means that the name is known and the text is a usable object. It doesn't mean
// that the command's own arguments are present or of the right type, which only its handler
// checks.
std::optional<DispatchOutcome> refusal_of_arguments_text(std::string_view command_name,
                                                         std::string_view args_text) {
  ArgumentsText read = read_arguments_text(command_name, args_text);
  if (auto* refusal = std::get_if<DispatchOutcome>(&read)) return std::move(*refusal);
  return std::nullopt;
}

DispatchOutcome invoke_dispatcher_text(AppState* state, std::string_view command_name,
                                       std::string_view args_text, const CommandHooks& hooks) {
  ArgumentsText read = read_arguments_text(command_name, args_text);
  if (auto* refusal = std::get_if<DispatchOutcome>(&read)) return std::move(*refusal);
  return invoke_dispatcher(state, command_name, std::get<Json>(read), hooks);
}

}  // namespace tidewell::service
