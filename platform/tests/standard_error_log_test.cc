/*
 * Checks how log messages become lines on standard error, in a plain form with a UTC time and the
 * level's word and in a journal form with a number in angle brackets. Formatting is tested as a
 * plain function with a fixed time. The choice of form rests on whether the device and inode in
 * JOURNAL_STREAM are those of standard error, and the log as a whole is tested with standard error
 * captured. The environment is shared by the whole process, so the test that changes the variable
 * puts it back.
 */
#include "tidewell/platform/standard_error_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "tidewell/platform/user_folders.h"

namespace tidewell::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

// 2026-01-02T03:04:05.678901234Z
constexpr UtcTime kSomeTime{std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min +
                            5s + 678901234ns};

TEST(LogLines, EachFormWritesItsPrefixOnEveryLine) {
  struct Case {
    const char* name;
    LogLineForm form;
    UtcTime time;
    LogLevel level;
    std::string message;
    std::string lines;
  };
  // Milliseconds are cut, not rounded: 678901234 ns would round to .679 but is written as .678,
  // and a whole second still gets .000. An empty message gives one line with only the prefix. The
  // journal numbers are the syslog priorities for error, warning and notice.
  const Case cases[] = {
      {"plain error", LogLineForm::kPlain, kSomeTime, LogLevel::kError, "disk on fire",
       "2026-01-02T03:04:05.678Z error: disk on fire\n"},
      {"plain warning", LogLineForm::kPlain, kSomeTime, LogLevel::kWarning, "w",
       "2026-01-02T03:04:05.678Z warning: w\n"},
      {"plain notice", LogLineForm::kPlain, kSomeTime, LogLevel::kNotice, "n",
       "2026-01-02T03:04:05.678Z notice: n\n"},
      {"plain on a whole second", LogLineForm::kPlain,
       UtcTime{std::chrono::sys_days{std::chrono::year{1999} / 12 / 31} + 23h + 59min + 59s},
       LogLevel::kError, "m", "1999-12-31T23:59:59.000Z error: m\n"},
      {"plain, two lines", LogLineForm::kPlain, kSomeTime, LogLevel::kError, "a\nb",
       "2026-01-02T03:04:05.678Z error: a\n2026-01-02T03:04:05.678Z error: b\n"},
      {"plain empty", LogLineForm::kPlain, kSomeTime, LogLevel::kNotice, "",
       "2026-01-02T03:04:05.678Z notice: \n"},
      {"journal error", LogLineForm::kJournal, kSomeTime, LogLevel::kError, "disk on fire",
       "<3>disk on fire\n"},
      {"journal warning", LogLineForm::kJournal, kSomeTime, LogLevel::kWarning, "w", "<4>w\n"},
      {"journal notice", LogLineForm::kJournal, kSomeTime, LogLevel::kNotice, "n", "<5>n\n"},
      {"journal, two lines", LogLineForm::kJournal, kSomeTime, LogLevel::kWarning, "a\nb",
       "<4>a\n<4>b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_log_lines(c.form, c.time, c.level, c.message), c.lines);
  }
}

TEST(LogLines, TheJournalStreamVariableNamesOneDeviceAndInode) {
  struct Case {
    std::optional<std::string_view> variable;
    bool names;
  };
  // Each text is held against device 8 and inode 1234. It has to match to its end, so 8:1234x and
  // 8:1234:5 fail although they begin with the right pair.
  const Case cases[] = {
      {"8:1234", true},   {"8:1235", false}, {"9:1234", false},   {std::nullopt, false},
      {"", false},        {"8", false},      {"8:", false},       {":1234", false},
      {"8:1234x", false}, {"8:-1", false},   {"8:1234:5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    EXPECT_EQ(names_journal_stream(c.variable, 8, 1234), c.names);
  }
}

// Restores the variable as the test found it.
class JournalStreamVariable {
 public:
  JournalStreamVariable() : saved_(environment_value("JOURNAL_STREAM")) {}
  ~JournalStreamVariable() {
    // With nothing saved the variable is removed, so that later tests do not see the value set
    // here.
    if (saved_) {
      ::setenv("JOURNAL_STREAM", saved_->c_str(), 1);
    } else {
      ::unsetenv("JOURNAL_STREAM");
    }
  }
  // A copy would restore the variable a second time, perhaps over a newer value.
  JournalStreamVariable(const JournalStreamVariable&) = delete;
  JournalStreamVariable& operator=(const JournalStreamVariable&) = delete;

 private:
  // Holds its own copy of the text, since setenv may replace the storage that getenv pointed into.
  std::optional<std::string> saved_;
};

TEST(LogLines, StandardErrorIsTheJournalOnlyWhenTheVariableNamesIt) {
  // Declared before the first assertion, so the variable is restored even when that assertion
  // returns early.
  const JournalStreamVariable restore;
  struct stat stream {};
  ASSERT_EQ(::fstat(STDERR_FILENO, &stream), 0);
  // Built from the descriptor itself, so the test holds whether standard error is a terminal, a
  // pipe or a file.
  const std::string names_it = std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino);
  ::setenv("JOURNAL_STREAM", names_it.c_str(), 1);
  EXPECT_EQ(standard_error_form(), LogLineForm::kJournal);
  // The same device with the next inode: agreement on the device alone must not be enough.
  const std::string another =
      std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino + 1);
  ::setenv("JOURNAL_STREAM", another.c_str(), 1);
  EXPECT_EQ(standard_error_form(), LogLineForm::kPlain);
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_EQ(standard_error_form(), LogLineForm::kPlain);
}

TEST(LogLines, TheStandardErrorLogWritesTimedLines) {
  ::testing::internal::CaptureStderr();
  // Made after the capture began, so standard error is already the capture file and a
  // JOURNAL_STREAM inherited from the test's surroundings does not name it.
  const Log log = standard_error_log();
  log.error("first");
  log.warning("second");
  const std::string written = ::testing::internal::GetCapturedStderr();
  // The expression must match the whole text, so this also proves the order of the lines and that
  // nothing else was written.
  EXPECT_THAT(written,
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                           "error: first\n"
                           "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                           "warning: second\n"));
}

TEST(LogLines, ADefaultLogDropsEverything) {
  ::testing::internal::CaptureStderr();
  const Log log;
  log.error("nowhere");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tidewell::platform
