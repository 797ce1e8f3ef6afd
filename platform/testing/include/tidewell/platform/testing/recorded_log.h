// A log sink that keeps what it is given, for tests that check which messages a
// library logs and at which level. Safe to write from any thread.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tidewell/common/log.h"

namespace tidewell::platform::testing {

struct LogEntry {
  LogLevel level;
  std::string message;

  bool operator==(const LogEntry&) const = default;
};

class RecordedLog {
 public:
  RecordedLog();

  // The log to hand to the code under test; it records here for as long as
  // this recorder lives.
  Log log() const;
  // Everything logged so far, in the order it arrived.
  std::vector<LogEntry> entries() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

// For test failure messages: "error: text".
void PrintTo(const LogEntry& entry, std::ostream* out);

}  // namespace tidewell::platform::testing
