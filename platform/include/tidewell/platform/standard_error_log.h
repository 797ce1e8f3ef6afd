// The program's end of the one log: a sink that writes each message as lines on
// standard error. Under the systemd journal (which stamps its own time) a line
// carries only the syslog priority prefix "<N>" the journal reads; anywhere
// else it opens with the UTC time and the level's name. Each message's lines
// go to the stream in one write call, so messages from threads and processes
// sharing it do not interleave mid-line.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "tidewell/common/log.h"
#include "tidewell/common/time.h"

namespace tidewell::platform {

enum class LogLineForm {
  kPlain,    // "2026-01-02T03:04:05.678Z error: message"
  kJournal,  // "<3>message"
};

// The text written for one message, ending in a line end. A message of several
// lines gives several, each with the prefix, so none reads as another level.
std::string format_log_lines(LogLineForm form, UtcTime time, LogLevel level,
                             std::string_view message);

// Whether the JOURNAL_STREAM value ("device:inode" in decimal, as systemd sets
// it) names the stream with this device and inode.
bool names_journal_stream(std::optional<std::string_view> journal_stream, dev_t device,
                          ino_t inode);

// The form for the process's standard error as it is now: kJournal when
// JOURNAL_STREAM names it (a child that inherited the variable but writes
// elsewhere gets kPlain).
LogLineForm standard_error_form();

// A log writing to standard error in the form it had when this was called.
Log standard_error_log();

}  // namespace tidewell::platform
