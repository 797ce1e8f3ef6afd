// The dispatcher's own refusals: unknown names, missing and ill-typed
// arguments, arguments that are not an object; none reaches a handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "dispatch_support.h"

namespace tidewell::service {
namespace {

using namespace testing_support;

// Sends commands through the dispatcher and compares the status and the error text of its
// refusals, then checks the answers that depend on replaceable hooks. SetUp starts a service on a
// temporary folder before each test. Requests go in either as parsed JSON or as raw text, the
// latter because a parsed object keeps one value per key and so cannot show a repeated one. Where
// a refusal must leave no trace, the file and the settings are read back afterwards.
class DispatchArguments : public ServiceFixture {
 protected:
  void SetUp() override { start(); }
};

std::string other_case(std::string_view name) {
  std::string changed(name);
  // The name must not be empty. The cast to unsigned char matters because toupper is undefined for
  // a negative char value.
  changed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(changed[0])));
  return changed;
}

TEST_F(DispatchArguments, TheSeventeenNamesAreExact) {
  // The loops below run over whatever the list holds, so without this count a command missing from
  // the list would go unnoticed.
  ASSERT_EQ(command_names().size(), 17u);
  for (std::string_view name : command_names()) {
    // Three near misses for each name: for `get_settings` they are `Get_settings`, one with a
    // leading space and one with a trailing space. All must fail, so the lookup neither trims nor
    // folds case.
    for (const std::string& wrong :
         {other_case(name), std::string(" ").append(name), std::string(name) + " "}) {
      const DispatchOutcome outcome = call(wrong);
      EXPECT_EQ(outcome.status, DispatchStatus::kUnknownCommand) << wrong;
      EXPECT_EQ(outcome.error_text, "unknown command: " + wrong);
    }
  }
}

TEST_F(DispatchArguments, EveryCommandRefusesArgumentsThatAreNotAnObject) {
  for (std::string_view name : command_names()) {
    const DispatchOutcome outcome = call(name, Json::array());
    EXPECT_EQ(outcome.status, DispatchStatus::kArgumentError) << name;
    // The text names the JSON type it got, and an array is called a sequence there.
    EXPECT_EQ(outcome.error_text, "invalid arguments for command `" + std::string(name) +
                                      "`: expected a JSON object, got sequence");
  }
}

TEST_F(DispatchArguments, MissingAndIllTypedArgumentsAreRefusedBeforeTheHandler) {
  // Rows for `restore_version` name this existing file as their destination, so a handler that ran
  // in spite of a bad argument could overwrite it.
  const std::string file = (folder_ / "keep.txt").string();
  write_text(file, "untouched");
  // The id has the shape of a real one, so a refusal comes from the argument the row is about and
  // not from the id.
  const Json id = "00000000-0000-0000-0000-000000000000";
  struct Case {
    const char* command;
    Json args;
    std::string text;
  };
  // In this JSON library a braced list becomes an object when every element is a pair that starts
  // with a string, and an array otherwise. So `{{"input", "x"}}` is an object, while `{true,
  // nullptr}` is a list of 2 values. A list is an accepted form of `input`, which is why that row
  // is refused for its length and not for its type.
  const std::vector<Case> cases = {
      {"save_settings", Json::object(), "missing argument `input`"},
      {"save_settings",
       {{"input", "x"}},
       "`input` must be an object or a list of 6 values, got string \"x\""},
      {"save_settings",
       {{"input", {{"onboarding_complete", "yes"}}}},
       "`input.onboarding_complete` must be a boolean, got string \"yes\""},
      {"save_settings",
       {{"input", {{"protected_roots", {1}}}}},
       "`input.protected_roots` must be a list of strings, got integer `1`"},
      {"save_settings",
       {{"input", {{"exclusions", "/tmp"}}}},
       "`input.exclusions` must be a list of strings, got string \"/tmp\""},
      {"save_settings",
       {{"input", {{"storage_mode", 3}}}},
       "`input.storage_mode` must be a string, got integer `3`"},
      {"save_settings",
       {{"input", {{"custom_quota_bytes", -1}}}},
       "`input.custom_quota_bytes` must be an unsigned 64-bit integer, got integer `-1`"},
      {"save_settings",
       {{"input", {{"launch_at_login", 1}}}},
       "`input.launch_at_login` must be a boolean, got integer `1`"},
      {"save_settings",
       {{"input", {true, nullptr}}},
       "`input` must have exactly 6 elements, got 2"},
      {"version_history", Json::object(), "missing argument `path`"},
      {"version_history", {{"path", 5}}, "argument `path` must be a string, got integer `5`"},
      {"preview_version", {{"versionId", id}}, "missing argument `path`"},
      {"preview_version", {{"path", file}}, "missing argument `versionId`"},
      {"preview_version",
       {{"versionId", true}, {"path", file}},
       "argument `versionId` must be a string, got boolean `true`"},
      {"restore_version",
       {{"versionId", id}, {"destination", file}, {"preserveCurrent", "true"}},
       "argument `preserveCurrent` must be a boolean, got string \"true\""},
      {"restore_version",
       {{"versionId", id}, {"destination", file}},
       "missing argument `preserveCurrent`"},
      {"restore_version",
       {{"versionId", id}, {"destination", nullptr}, {"preserveCurrent", true}},
       "argument `destination` must be a string, got null"},
      {"restore_version",
       {{"destination", file}, {"preserveCurrent", true}},
       "missing argument `versionId`"},
      {"list_tracked_files",
       {{"newest", "8"}},
       "argument `newest` must be a whole number of at least 0, got string \"8\""},
      {"list_tracked_files",
       {{"newest", -1}},
       "argument `newest` must be a whole number of at least 0, got integer `-1`"},
      {"list_tracked_files",
       {{"newest", 8}, {"since", 3}},
       "argument `since` must be a string, got integer `3`"},
      {"list_tracked_files", {{"since", "x"}}, "argument `since` needs argument `newest`"},
      {"restore_as_copy", {{"versionId", id}}, "missing argument `originalPath`"},
      {"restore_as_copy",
       {{"versionId", 1.5}, {"originalPath", file}},
       "argument `versionId` must be a string, got floating point `1.5`"},
  };
  for (const Case& c : cases) {
    const DispatchOutcome outcome = call(c.command, c.args);
    EXPECT_EQ(outcome.status, DispatchStatus::kArgumentError) << c.command << " " << c.args.dump();
    EXPECT_EQ(outcome.error_text,
              "invalid arguments for command `" + std::string(c.command) + "`: " + c.text);
  }
  // The refused restore and settings rows have left neither the file nor the stored settings
  // changed.
  EXPECT_EQ(read_text(file), "untouched");
  EXPECT_EQ(ok("get_settings")["launch_at_login"], false);
}

TEST_F(DispatchArguments, TheArgumentTextIsJsonWithoutRepeatedKeys) {
  struct Case {
    const char* command;
    const char* text;
    DispatchStatus status;
    std::string error;
  };
  // Empty text counts as no arguments, the same as `{}`. The last row pairs broken JSON with an
  // unknown name and still reports the name, so the name is checked before the text is parsed.
  const std::vector<Case> cases = {
      {"get_settings", "", DispatchStatus::kAnswered, ""},
      {"get_settings", "{}", DispatchStatus::kAnswered, ""},
      {"version_history", R"({"path": "a", "path": "b"})", DispatchStatus::kArgumentError,
       "invalid arguments for command `version_history`: duplicate key `path`"},
      {"save_settings", R"({"input": {"exclusions": [], "exclusions": []}})",
       DispatchStatus::kArgumentError,
       "invalid arguments for command `save_settings`: duplicate key `exclusions` in `input`"},
      {"Get_settings", "{", DispatchStatus::kUnknownCommand, "unknown command: Get_settings"},
  };
  for (const Case& c : cases) {
    const DispatchOutcome outcome =
        invoke_dispatcher_text(service_.state.get(), c.command, c.text, hooks_);
    EXPECT_EQ(outcome.status, c.status) << c.text;
    EXPECT_EQ(outcome.error_text, c.error) << c.text;
  }
  // The same broken text under a known name is an argument error. Only the prefix is compared,
  // because the rest is the parser's own wording.
  const DispatchOutcome broken =
      invoke_dispatcher_text(service_.state.get(), "get_settings", "{", hooks_);
  EXPECT_EQ(broken.status, DispatchStatus::kArgumentError);
  EXPECT_TRUE(broken.error_text.starts_with("invalid arguments for command `get_settings`: "))
      << broken.error_text;
}

TEST_F(DispatchArguments, HandlerErrorsReachTheCallerAsTheOutermostMessage) {
  // SetUp has already started a service on this data folder, so it is dropped before another
  // starts there.
  service_ = {};
  ServiceEnvironment failing;
  failing.volume_query = [](const fs::path&) -> Result<platform::VolumeSpace> {
    // Each context wraps the one before it: "inner step" goes on first and "read free space" last.
    // Only that last message reaches the caller, without the inner one or the system's text.
    return fail(Error::io(EIO).context("inner step").context("read free space"));
  };
  start(failing);
  EXPECT_EQ(handler_error("tidewell_status"), "read free space");
  EXPECT_EQ(handler_error("run_maintenance"), "read free space");
}

TEST_F(DispatchArguments, PickerAndSuggestedFoldersComeFromTheHooks) {
  EXPECT_EQ(ok("choose_folder"), Json(nullptr));
  // The folder "picked" is never created, so the dispatcher passes on the hook's path without
  // asking whether it exists.
  hooks_.choose_folder = [this]() -> std::optional<fs::path> { return folder_ / "picked"; };
  EXPECT_EQ(ok("choose_folder"), (folder_ / "picked").string());
#ifdef _WIN32
  hooks_.choose_folder = []() -> std::optional<fs::path> {
    // A lone surrogate is legal in a Windows path but has no UTF-8 form. It comes back as three
    // replacement characters, where the single bad byte of the other branch becomes one.
    return fs::path(std::wstring(L"bad") + wchar_t{0xD800});
  };
  EXPECT_EQ(ok("choose_folder"), "bad\uFFFD\uFFFD\uFFFD");
#else
  // The byte 0xFF cannot occur in UTF-8, and JSON text has to be UTF-8, so the answer carries
  // U+FFFD in its place and the command still succeeds.
  hooks_.choose_folder = []() -> std::optional<fs::path> { return fs::path("bad\xff"); };
  EXPECT_EQ(ok("choose_folder"), "bad\xEF\xBF\xBD");
#endif

  hooks_.profile_folder = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(ok("suggested_roots"), Json::array());
  hooks_.profile_folder = [this] { return std::optional<fs::path>(folder_.path()); };
  fs::create_directory(folder_ / "Documents");
  // A file with a suggested folder's name shows that the name alone is not enough.
  write_text(folder_ / "Desktop", "a file, not a folder");
#ifdef _WIN32
  // Creating a symbolic link can need a special privilege on Windows, so a plain folder stands
  // here.
  fs::create_directory(folder_ / "Downloads");
#else
  // A link to a folder is suggested as a folder.
  fs::create_directory_symlink(folder_ / "Documents", folder_ / "Downloads");
#endif
  // Desktop is left out because it is a file, and the two folders must come in this order.
  EXPECT_EQ(ok("suggested_roots"),
            Json({(folder_ / "Documents").string(), (folder_ / "Downloads").string()}));
  // With no application state at all, a command that works from the hooks alone still answers,
  // while one that reads the settings is refused.
  EXPECT_EQ(answer_of(invoke_dispatcher(nullptr, "suggested_roots", Json::object(), hooks_)).size(),
            2u);
  EXPECT_EQ(invoke_dispatcher(nullptr, "get_settings", Json::object(), hooks_).error_text,
            "application state is not available");
}

}  // namespace
}  // namespace tidewell::service
