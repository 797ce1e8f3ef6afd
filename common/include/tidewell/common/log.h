// The one log of the libraries. A library never prints: it hands each message
// with its level to the Log it was given (in its options or environment), and
// the program decides where the lines go. A default Log drops everything, so a
// library used without one stays silent. A Log is a cheap shared handle; its
// sink may be called from any thread at once and must be safe for that.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell {

// Numbered as syslog priorities, so a sink can hand them on unchanged.
enum class LogLevel {
  kError = 3,    // something meant to happen did not, and no caller is told
  kWarning = 4,  // something was left behind or degraded; the work went on
  kNotice = 5,   // a failure a caller was told of briefly: the log has the whole chain
};

// "error", "warning", "notice".
std::string_view log_level_name(LogLevel level);

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One message, without a line end; may be called from any thread.
  virtual void write(LogLevel level, std::string_view message) = 0;
};

class Log {
 public:
  Log() = default;  // drops every message
  explicit Log(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  void write(LogLevel level, std::string_view message) const {
    if (sink_) sink_->write(level, message);
  }
  void error(std::string_view message) const { write(LogLevel::kError, message); }
  void warning(std::string_view message) const { write(LogLevel::kWarning, message); }
  void notice(std::string_view message) const { write(LogLevel::kNotice, message); }

 private:
  std::shared_ptr<LogSink> sink_;
};

// One log that hands each message to every one of `logs`, in their order: the
// program's standard error and its log file alike.
Log fan_out(std::vector<Log> logs);

}  // namespace tidewell
