// What the commands refuse for what they are asked, told apart from what fails
// in the program: a path text holding NUL, wherever a path enters, is refused
// whole, never cut at the NUL; an id that is none and a destination a restore
// may not write are refusals too; a failing store is the program's fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "file_support.h"
#include "service_fixture.h"
#include "tidewell/service/dispatch.h"

namespace tidewell::service::testing {
namespace {

// Paths are written as Linux writes them.
#ifndef _WIN32

using ::testing::ElementsAre;
using testing_support::json_text_of;

// Sends commands to the dispatcher as raw JSON text and checks the status and the exact error text
// that come back. Each test captures a real file first, so that a request can carry a valid
// version id and differ from a good one only in the part under test. A table of requests then runs
// against the same state, and the files, versions or settings are compared with what they were
// before. The last step makes the store itself fail, to show that this gets another status than a
// bad request.
class CommandInputTest : public ServiceTest {
 protected:
  // Takes the arguments as text, not as a built JSON value, so that escapes and missing fields
  // reach the dispatcher's own parser.
  DispatchOutcome call(std::string_view command, const std::string& args_text) {
    CommandHooks hooks;
    hooks.log = log_.log();
    return invoke_dispatcher_text(state_.get(), command, args_text, hooks);
  }
  std::string version_id(const storage::VersionRecord& v) { return v.id.to_string(); }
  // A JSON string of folder / text, where text may hold JSON escapes.
  std::string in_src(const std::string& text) {
    return "\"" + json_text_of(src_) + "/" + text + "\"";
  }
};

TEST_F(CommandInputTest, APathHoldingNulIsRefusedWholeWhereverItEnters) {
  const fs::path d = src_ / "D";
  const fs::path a = write_file(d / "a" / "kept.txt", "kept");
  const storage::VersionRecord v1 = capture(a);
  const std::string id = "\"" + version_id(v1) + "\"";
  const std::string d_text = src_.string() + "/D";
  struct Case {
    const char* command;
    std::string args;
    std::string refusal;
  };
  // Cut at the NUL, these texts would name usable paths: a new file D/new, the existing kept.txt,
  // or the folder D itself. The refusal quotes the whole text and shows the NUL as a backslash and
  // a zero, so the part after it stays visible.
  const std::vector<Case> cases = {
      {"restore_version",
       "{\"versionId\":" + id + ",\"destination\":" + in_src("D/new\\u0000.txt") +
           ",\"preserveCurrent\":false}",
       "destination contains a NUL character: " + d_text + "/new\\0.txt"},
      {"restore_version",
       "{\"versionId\":" + id + ",\"destination\":" + in_src("D/a/kept.txt\\u0000") +
           ",\"preserveCurrent\":true}",
       "destination contains a NUL character: " + d_text + "/a/kept.txt\\0"},
      {"restore_as_copy",
       "{\"versionId\":" + id + ",\"originalPath\":" + in_src("D/x\\u0000y") + "}",
       "original path contains a NUL character: " + d_text + "/x\\0y"},
      {"save_settings", "{\"input\":{\"protected_roots\":[" + in_src("D\\u0000/../../..") + "]}}",
       "protected folder contains a NUL character: " + d_text + "\\0/../../.."},
      {"save_settings", "{\"input\":{\"exclusions\":[" + in_src("D/a\\u0000zzz") + "]}}",
       "excluded folder contains a NUL character: " + d_text + "/a\\0zzz"},
      {"version_history", "{\"path\":" + in_src("D/a/kept.txt\\u0000") + "}",
       "path contains a NUL character: " + d_text + "/a/kept.txt\\0"},
  };
  const AppSettings settings_before = state_->settings.current();
  // Counted after the capture above, so that version is part of the figure.
  const int64_t versions_before = count("SELECT COUNT(*) FROM versions");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const DispatchOutcome outcome = call(c.command, c.args);
    EXPECT_EQ(outcome.status, DispatchStatus::kInputRefused);
    EXPECT_EQ(outcome.error_text, c.refusal);
  }
  // Nothing was written under the text before the NUL, nothing recorded, the
  // settings as they were.
  EXPECT_THAT(names_in(d), ElementsAre("a"));
  // The second case would have restored over kept.txt, and preserving its current contents could
  // have left a further file or version behind.
  EXPECT_THAT(names_in(d / "a"), ElementsAre("kept.txt"));
  EXPECT_EQ(read_text(a), "kept");
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), versions_before);
  EXPECT_EQ(state_->settings.current().protected_roots, settings_before.protected_roots);
  EXPECT_EQ(state_->settings.current().exclusions, settings_before.exclusions);
}

TEST_F(CommandInputTest, RefusalsOfTheInputAreToldFromFaultsOfTheProgram) {
  const fs::path file = write_file("doc.txt", "one");
  const storage::VersionRecord v1 = capture(file);
  // Changes the file after its capture, so the version holds "one" and the disk "two". A restore
  // that went through would show in the contents.
  write_file(file, "two");
  const std::string id = "\"" + version_id(v1) + "\"";
  const std::string path = "\"" + json_text_of(file) + "\"";
  struct Case {
    const char* command;
    std::string args;
    DispatchStatus status;
    std::string text;
  };
  // The ids and paths are each wrong in one way. The path x/../doc.txt would resolve to the
  // protected file, yet it is refused for its text alone. The request with preserveCurrent false
  // is well formed and is refused because doc.txt exists. The last one lacks an argument, so it
  // gets kArgumentError where the others get kInputRefused.
  const std::vector<Case> cases = {
      {"restore_version",
       "{\"versionId\":\"nope\",\"destination\":" + path + ",\"preserveCurrent\":true}",
       DispatchStatus::kInputRefused, "invalid UUID: nope"},
      {"restore_as_copy", "{\"versionId\":\"nope\",\"originalPath\":" + path + "}",
       DispatchStatus::kInputRefused, "invalid UUID: nope"},
      {"preview_version", "{\"versionId\":\"nope\",\"path\":" + path + "}",
       DispatchStatus::kInputRefused, "invalid UUID: nope"},
      {"restore_version",
       "{\"versionId\":" + id + ",\"destination\":" + in_src("x/../doc.txt") +
           ",\"preserveCurrent\":true}",
       DispatchStatus::kInputRefused,
       "destination contains \"..\": " + src_.string() + "/x/../doc.txt"},
      {"restore_version",
       "{\"versionId\":" + id + ",\"destination\":\"" + json_text_of(dir_ / "elsewhere.txt") +
           "\",\"preserveCurrent\":true}",
       DispatchStatus::kInputRefused,
       "destination is outside the protected folders: " + (dir_ / "elsewhere.txt").string()},
      {"restore_version",
       "{\"versionId\":" + id + ",\"destination\":\"doc.txt\",\"preserveCurrent\":true}",
       DispatchStatus::kInputRefused, "destination must be an absolute path: doc.txt"},
      {"restore_version",
       "{\"versionId\":" + id + ",\"destination\":" + path + ",\"preserveCurrent\":false}",
       DispatchStatus::kInputRefused,
       "overwriting an existing file requires preserving its current version first"},
      {"save_settings", "{\"input\":{\"storage_mode\":\"sometimes\"}}",
       DispatchStatus::kInputRefused, "invalid storage mode"},
      {"restore_version", "{\"versionId\":" + id + ",\"preserveCurrent\":true}",
       DispatchStatus::kArgumentError,
       "invalid arguments for command `restore_version`: missing argument `destination`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const DispatchOutcome outcome = call(c.command, c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error_text, c.text);
    // True for both statuses in the table, so a caller can ask this one question without telling
    // them apart.
    EXPECT_TRUE(outcome.refused_input());
  }
  // Checked before the trigger is added, so it speaks for the refused requests alone.
  EXPECT_EQ(read_text(file), "two");

  // The store refusing to record the current contents first is no fault of
  // the request.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON versions BEGIN "
      "SELECT RAISE(ABORT, 'versions are refused'); END");
  // The same id and destination as in the refused overwrite, now with preserveCurrent true, so the
  // request itself is good. Preserving "two" needs an insert into versions, which the trigger
  // aborts.
  const DispatchOutcome failed =
      call("restore_version",
           "{\"versionId\":" + id + ",\"destination\":" + path + ",\"preserveCurrent\":true}");
  EXPECT_EQ(failed.status, DispatchStatus::kHandlerFailed);
  EXPECT_FALSE(failed.refused_input());
  // The current contents are recorded before the destination is replaced, so a failure to record
  // them leaves the file as it was.
  EXPECT_EQ(read_text(file), "two");
}

#endif

}  // namespace
}  // namespace tidewell::service::testing
