/*
 * Pins down how the text of a settings file becomes an AppSettings value, an absence or an error
 * message. A table pairs file contents with the settings or the exact message they must give, and
 * one loop writes each content to a fresh folder, reads it back and compares. The record may be an
 * object with named keys or an array whose positions stand for the fields. Two further tests cover
 * a missing file and text that is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "file_support.h"
#include "tidewell/service/settings.h"

namespace tidewell::service {
namespace {

using testing_support::TempFolder;
using testing_support::write_text;

// A record in object form with the given storage policy JSON and extra members.
std::string record(const std::string& policy, const std::string& extra = "") {
  // The extra members go straight after the policy, inside the closing brace, so a non-empty extra
  // must begin with its own comma. Both launch_at_login and protection_paused are left out, which
  // makes the plain record a test of their defaults as well.
  return "{\"schema_version\": 2, \"onboarding_complete\": false, \"protected_roots\": "
         "[\"/a\"], \"exclusions\": [], \"storage_policy\": " +
         policy + extra + "}";
}

// The alternative held in expected also selects the check: settings mean that the read must
// succeed, a string means that it must fail.
struct ReadCase {
  const char* name;
  std::string content;
  // Either the settings read, or the reader's message after the file's name.
  std::variant<AppSettings, std::string> expected;
};

// Mirrors what record() writes: the single root /a and no exclusions. The two must change
// together, or the successful object rows stop matching.
AppSettings with_policy(StoragePolicy policy, bool paused = false) {
  AppSettings settings;
  settings.protected_roots = {"/a"};
  settings.storage_policy = policy;
  settings.protection_paused = paused;
  return settings;
}

// Starts with a space because the message follows the file's path directly. It marks JSON that
// parsed but has the wrong shape; text that is not JSON and an unsupported schema number have
// wordings of their own in the table.
constexpr const char* kShape = " does not contain valid Tidewell settings: ";

TEST(ReadSettingsFile, ReadingRulesTable) {
  // Some rows fix which complaint wins. As an object, schema 4294967296 (2 to the 32nd) is
  // reported as unsupported although the other fields are missing too; as the first array element
  // the same number is merely out of range for u32. A repeated exclusions key holding [1] is
  // called a duplicate, not a wrong type, while a repeated unknown key is ignored. The trailing
  // text row depends on the length of record(): its 127 characters and a space put the x at column
  // 129, so changing that helper's text moves the column.
  const std::vector<ReadCase> cases = {
      {"optional keys absent", record("\"Automatic\""), with_policy(StoragePolicy::automatic())},
      {"optional key null", record("\"Automatic\"", ", \"launch_at_login\": null"),
       std::string(kShape) + "invalid type: null, expected a boolean"},
      {"unknown key ignored",
       record("\"UnboundedWithSafetyReserve\"",
              ", \"later\": {\"a\": 1, \"a\": 2}, \"protection_paused\": true"),
       with_policy(StoragePolicy::unbounded(), true)},
      {"unknown key repeated", record("\"Automatic\"", ", \"later\": 1, \"later\": 2"),
       with_policy(StoragePolicy::automatic())},
      {"fixed zero", record("{\"FixedBytes\": 0}"), with_policy(StoragePolicy::fixed(0))},
      {"fixed largest", record("{\"FixedBytes\": 18446744073709551615}"),
       with_policy(StoragePolicy::fixed(18446744073709551615u))},
      {"unit variant as map", record("{\"Automatic\": null}"),
       with_policy(StoragePolicy::automatic())},
      {"unbounded as map", record("{\"UnboundedWithSafetyReserve\": null}"),
       with_policy(StoragePolicy::unbounded())},
      {"bare FixedBytes", record("\"FixedBytes\""),
       std::string(kShape) + "invalid type: unit variant, expected newtype variant"},
      {"lower case variant", record("\"automatic\""),
       std::string(kShape) +
           "unknown variant `automatic`, expected one of `Automatic`, `FixedBytes`, "
           "`UnboundedWithSafetyReserve`"},
      {"policy of another type", record("5"),
       std::string(kShape) + "invalid type: integer `5`, expected string or map"},
      {"policy null", record("null"),
       std::string(kShape) + "invalid type: null, expected string or map"},
      {"policy map without key", record("{}"),
       std::string(kShape) + "invalid length 0, expected map with a single key"},
      {"policy map with two keys", record("{\"FixedBytes\": 1, \"Automatic\": null}"),
       std::string(kShape) + "invalid length 2, expected map with a single key"},
      {"policy map with a repeated key", record("{\"FixedBytes\": 1, \"FixedBytes\": 2}"),
       std::string(kShape) + "invalid length 2, expected map with a single key"},
      {"fixed negative", record("{\"FixedBytes\": -1}"),
       std::string(kShape) + "invalid value: integer `-1`, expected u64"},
      {"unit variant with a value", record("{\"Automatic\": 1}"),
       std::string(kShape) + "invalid type: integer `1`, expected unit variant"},
      {"missing fields name the first", "{\"schema_version\": 2, \"exclusions\": []}",
       std::string(kShape) + "missing field `onboarding_complete`"},
      {"keys are case sensitive",
       "{\"Schema_version\": 2, \"onboarding_complete\": false, \"protected_roots\": [], "
       "\"exclusions\": [], \"storage_policy\": \"Automatic\"}",
       std::string(kShape) + "missing field `schema_version`"},
      {"schema beyond 32 bits", "{\"schema_version\": 4294967296}",
       " uses unsupported settings schema 4294967296 (supported 2)"},
      {"schema beyond 32 bits as an array", "[4294967296, false, [], [], \"Automatic\"]",
       std::string(kShape) + "invalid value: integer `4294967296`, expected u32"},
      {"schema as text", "{\"schema_version\": \"3\"}",
       std::string(kShape) + "invalid type: string \"3\", expected u32"},
      {"schema negative",
       "{\"schema_version\": -2, \"onboarding_complete\": false, \"protected_roots\": [], "
       "\"exclusions\": [], \"storage_policy\": \"Automatic\"}",
       std::string(kShape) + "invalid value: integer `-2`, expected u32"},
      {"known key repeated after others", record("\"Automatic\"", ", \"exclusions\": [1]"),
       std::string(kShape) + "duplicate field `exclusions`"},
      {"path that is not a string", "[2, false, [1], [], \"Automatic\"]",
       std::string(kShape) + "invalid type: integer `1`, expected path string"},
      // A NUL would cut the path short at every system call: "/d\0/../../.."
      // would protect /d, "/d/a\0zzz" exclude /d/a.
      {"protected folder holding NUL", "[2, false, [\"/d\\u0000/../../..\"], [], \"Automatic\"]",
       std::string(kShape) +
           "invalid value: path string containing a NUL character `/d\\0/../../..`, expected path "
           "string"},
      {"exclusion holding NUL", "[2, false, [\"/d\"], [\"/d/a\\u0000zzz\"], \"Automatic\"]",
       std::string(kShape) +
           "invalid value: path string containing a NUL character `/d/a\\0zzz`, expected path "
           "string"},
      {"boolean as string", "[2, \"yes\", [], [], \"Automatic\"]",
       std::string(kShape) + "invalid type: string \"yes\", expected a boolean"},
      {"array of six", "[2, false, [], [], \"Automatic\", true]",
       [] {
         // The sixth array position is launch_at_login. The seventh is absent and keeps its
         // default, and the "Automatic" in the text must equal the default policy, since it is not
         // set here.
         AppSettings settings;
         settings.launch_at_login = true;
         return settings;
       }()},
      {"array of four", "[2, false, [], []]",
       std::string(kShape) + "invalid length 4, expected struct AppSettings with 7 elements"},
      {"not a record", "\"settings\"",
       std::string(kShape) + "invalid type: string \"settings\", expected struct AppSettings"},
      {"trailing text", record("\"Automatic\"") + " x",
       " is not valid settings JSON: parse error at line 1, column 129: syntax error while "
       "parsing value - invalid literal; last read: '\"Automatic\"} x'; expected end of input"},
  };
  for (const ReadCase& c : cases) {
    // Names the row in a failure message, as the checks below are the same lines for all rows. A
    // failed ASSERT leaves the whole test, so the rows after it do not run.
    SCOPED_TRACE(c.name);
    // A new folder for each row, so no row can read what an earlier one wrote.
    TempFolder folder;
    const auto path = folder / "settings.json";
    write_text(path, c.content);
    const SettingsFileRead read = read_settings_file(path);
    // Chooses by the expected alternative, not by the one read, so a read that wrongly succeeds or
    // fails is caught by the ASSERT in its branch before std::get could throw.
    if (const auto* settings = std::get_if<AppSettings>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<AppSettings>(read));
      EXPECT_EQ(std::get<AppSettings>(read), *settings);
    } else {
      ASSERT_TRUE(std::holds_alternative<SettingsFileError>(read));
      // Compares the whole text, path included, so a change of wording in the reader, or in the
      // JSON parser for the trailing text row, shows up here.
      EXPECT_EQ(std::get<SettingsFileError>(read).text,
                path.string() + std::get<std::string>(c.expected));
    }
  }
}

// Absence is an outcome of its own, neither settings nor an error, so a caller can tell a file
// that was never written from a damaged one.
TEST(ReadSettingsFile, MissingFileIsAbsent) {
  TempFolder folder;
  EXPECT_TRUE(std::holds_alternative<SettingsFileAbsent>(read_settings_file(folder / "none")));
}

TEST(ReadSettingsFile, InvalidUtf8InsideTheTextIsNotJson) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  // The byte FF never occurs in UTF-8. It sits inside a string of an otherwise well-formed array,
  // so the encoding alone must make the read fail.
  write_text(path, "[2, false, [\"/a\xFF\"], [], \"Automatic\"]");
  const SettingsFileRead read = read_settings_file(path);
  ASSERT_TRUE(std::holds_alternative<SettingsFileError>(read));
  EXPECT_TRUE(std::get<SettingsFileError>(read).text.starts_with(
      path.string() + " is not valid settings JSON: parse error at line 1, column"))
      << std::get<SettingsFileError>(read).text;
}

}  // namespace
}  // namespace tidewell::service
