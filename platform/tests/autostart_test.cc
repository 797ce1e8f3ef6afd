/*
 * Tests the desktop entry that starts the program at login: its text, its quoting, turning it on
 * and off, and where it lies. The fixture points HOME and XDG_CONFIG_HOME into a fresh temporary
 * folder, so the user's own settings are not touched. The quoting tests write an entry and read it
 * back with GLib's key-file and shell parsers, comparing the arguments that come out with the path
 * that went in.
 */
#include "tidewell/platform/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tidewell/platform/testing/temp_folder.h"
#include "tidewell/platform/user_folders.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

// What a launcher does with the entry: the key-file parser unescapes the Exec
// string, the shell rules split it, and "%%" becomes "%" in each argument.
std::vector<std::string> launched_argv(const fs::path& entry) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  EXPECT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error))
      << (error ? error->message : "");
  if (error) return {};
  g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  EXPECT_NE(exec, nullptr) << (error ? error->message : "");
  if (exec == nullptr) return {};
  // If the parse fails these stay 0 and null: the loop does not run, g_strfreev accepts null, and
  // the result is empty.
  int argc = 0;
  char** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, &error)) << exec;
  std::vector<std::string> result;
  for (int i = 0; i < argc; ++i) {
    std::string arg;
    // Keeps the first "%" of a pair and skips the second, so "100%%" gives "100%" and "%%%%" gives
    // "%%". A single "%" is kept as it is.
    for (const char* p = argv[i]; *p != '\0'; ++p) {
      arg += *p;
      if (p[0] == '%' && p[1] == '%') ++p;
    }
    result.push_back(arg);
  }
  g_strfreev(argv);
  return result;
}

// The TryExec value as a launcher reads it, or "(none)".
std::string try_exec_of(const fs::path& entry) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  // A file that does not load and a missing key give the same answer.
  if (!g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) return "(none)";
  g_autofree char* value = g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr);
  return value == nullptr ? "(none)" : value;
}

// A file that cannot be opened reads as empty text, which then shows up as a mismatch in the
// comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest builds a new fixture for each test, so no entry is carried over from one test to the
// next.
class AutostartTest : public ::testing::Test {
 protected:
  // Only the variables are set; the home and config folders are not created, which the tests of
  // missing folders rely on.
  void SetUp() override {
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    entry_ = dir_ / "config" / "autostart" / "app.tidewell.utility.desktop";
  }
  // Must stay above dir_, which is initialised from it: members are initialised in the order they
  // are declared.
  const testing::TempFolder folder_{"tidewell-autostart"};
  const fs::path dir_ = folder_.path();
  fs::path entry_;
};

TEST_F(AutostartTest, EveryExecutablePathReadsBackAsOneArgument) {
  // The paths aim at different layers: quotes, backticks, dollars and backslashes mean something
  // inside shell double quotes, "%" starts a field code, and the rest need quoting or are not
  // ASCII. A trailing backslash left unescaped would swallow the closing quote.
  const std::vector<std::string> paths = {
      "/opt/tidewell/tidewell-desktop",
      "/home/a b/My Programs/tidewell desktop",
      "/tmp/quote\"d/x",
      "/tmp/back`tick/x",
      "/tmp/$HOME/${PATH}/x",
      "/tmp/back\\slash/\\\\two/x",
      "/tmp/trailing\\",
      "/tmp/100%/%f %u %%/x",
      "/tmp/single'quote/x",
      "/tmp/semi;colon & amp|pipe >x <y (z) *?[a]/x",
      "/tmp/#hash=equals~/x",
      "/tmp/Ünïcödé/日本/🌊",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    // Each round writes over the entry of the round before, so replacing an entry is exercised as
    // well.
    ASSERT_TRUE(write_launch_at_login_entry(path));
    EXPECT_EQ(launched_argv(entry_), (std::vector<std::string>{path, "--background"}));
    // TryExec is neither split nor stripped of "%" pairs, so a "%%" in the path must stand there
    // unchanged, whereas Exec needs "%%%%" to give the same path back.
    EXPECT_EQ(try_exec_of(entry_), path);
  }
}

TEST_F(AutostartTest, TheEntryIsADesktopEntryWithTheQuotedPath) {
  ASSERT_TRUE(write_launch_at_login_entry("/opt/tide well/tidewell-desktop"));
  // The space in the path shows the difference between the keys: Exec quotes the path, TryExec
  // holds it bare.
  EXPECT_EQ(read_text(entry_),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Tidewell Utility\n"
            "Comment=Private local file history\n"
            "TryExec=/opt/tide well/tidewell-desktop\n"
            "Exec=\"/opt/tide well/tidewell-desktop\" --background\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The mode must be 0644: the owner may write, everyone may read, and nobody may execute.
  EXPECT_EQ(fs::status(entry_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // Only the entry is left: no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry_.parent_path()), {}), 1);
}

TEST_F(AutostartTest, PathsThatCannotStayOneArgumentAreRefused) {
  // Three paths hold control characters, one is relative, and three are not valid UTF-8: bytes
  // that never occur in it, a lead byte without its follower, and an encoded surrogate (U+D800).
  const std::vector<std::string> paths = {
      "/tmp/new\nline", "/tmp/tab\tx", "/tmp/cr\rx",        "relative/tidewell",
      "/tmp/\xff\xfe",  "/tmp/\xc3",   "/tmp/\xed\xa0\x80",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto written = write_launch_at_login_entry(path);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().outermost(),
              "executable path cannot start the program at login: " + path);
    // The folder is new for this test, so an entry found here would have been written despite the
    // refusal.
    EXPECT_FALSE(fs::exists(entry_));
  }
}

TEST_F(AutostartTest, OnWritesTheRunningExecutableAndReplacesOtherData) {
  fs::create_directories(entry_.parent_path());
  // The temporary stream closes at the end of this statement, so the old text is in the file
  // before it is replaced.
  std::ofstream(entry_) << "[Desktop Entry]\nExec=/somewhere/else\n";
  ASSERT_TRUE(set_launch_at_login(true));
  auto self = running_executable_path();
  ASSERT_TRUE(self) << self.error().chain();
  // The kernel's own link to the test binary is the independent source the path is checked
  // against.
  EXPECT_EQ(*self, fs::canonical("/proc/self/exe"));
  EXPECT_EQ(launched_argv(entry_), (std::vector<std::string>{self->string(), "--background"}));
}

TEST_F(AutostartTest, AMissingAutostartFolderIsCreated) {
  ASSERT_FALSE(fs::exists(dir_ / "config"));
  auto on = set_launch_at_login(true);
  ASSERT_TRUE(on) << on.error().chain();
  EXPECT_TRUE(fs::is_regular_file(entry_));
}

TEST_F(AutostartTest, OffTwiceSucceedsAndLeavesNoEntry) {
  ASSERT_TRUE(set_launch_at_login(true));
  ASSERT_TRUE(fs::exists(entry_));
  auto first = set_launch_at_login(false);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_FALSE(fs::exists(entry_));
  // Now there is no file to remove, and that has to count as success.
  auto second = set_launch_at_login(false);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(AutostartTest, OffWithoutAnyConfigFolderSucceeds) {
  auto off = set_launch_at_login(false);
  ASSERT_TRUE(off) << off.error().chain();
  // Turning it off must not create folders on the way to finding nothing there.
  EXPECT_FALSE(fs::exists(dir_ / "config"));
}

TEST_F(AutostartTest, AnUnusableConfigFolderIsTheOperatingSystemsError) {
  // A plain file where the config folder belongs makes creating anything below it fail, even for
  // root, whom a mode would not stop.
  std::ofstream(dir_ / "config") << "a file, not a folder";
  auto on = set_launch_at_login(true);
  ASSERT_FALSE(on);
  // Either errno is accepted, as it depends on which call meets the file first.
  EXPECT_TRUE(on.error().is_io(ENOTDIR) || on.error().is_io(EEXIST)) << on.error().chain();
  EXPECT_EQ(on.error().messages().size(), 1u);
}

TEST_F(AutostartTest, RelativeOrEmptyConfigHomeFallsBackToHome) {
  // An empty, a relative and, below, an unset variable must all lead to .config under HOME. Only
  // the path is computed, so nothing is written.
  for (const char* value : {"", "relative/config"}) {
    SCOPED_TRACE(value);
    ::setenv("XDG_CONFIG_HOME", value, 1);
    EXPECT_EQ(*launch_at_login_entry_path(),
              dir_ / "home" / ".config" / "autostart" / "app.tidewell.utility.desktop");
  }
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*launch_at_login_entry_path(),
            dir_ / "home" / ".config" / "autostart" / "app.tidewell.utility.desktop");
}

// Linux appends " (deleted)" to the link text of a running executable whose file was removed. Only
// that ending counts: a folder merely called "deleted" passes through unchanged.
TEST(ExecutablePathTest, ADeletedExecutableIsRefused) {
  auto deleted = executable_from_link_text("/opt/tidewell/tidewell-desktop (deleted)");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().outermost(),
            "running executable was deleted: /opt/tidewell/tidewell-desktop (deleted)");
  EXPECT_EQ(*executable_from_link_text("/opt/deleted/x"), fs::path("/opt/deleted/x"));
}

}  // namespace
}  // namespace tidewell::platform
