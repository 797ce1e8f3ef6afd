/*
 * Names the log levels and builds a Log that hands each message to several others in turn, on the
 * caller's thread.
 */
#include "tidewell/common/log.h"

#include <memory>
#include <utility>
#include <vector>

namespace tidewell {

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kNotice:
      return "notice";
  }
  // Reached only when level holds a value outside the enumerators above.
  return "unknown";
}

namespace {

class FanOutSink final : public LogSink {
 public:
  explicit FanOutSink(std::vector<Log> logs) : logs_(std::move(logs)) {}
  void write(LogLevel level, std::string_view message) override {
    for (const Log& log : logs_) log.write(level, message);
  }

 private:
  // Never changes after construction, so write can walk it without a lock.
  const std::vector<Log> logs_;
};

}  // namespace

Log fan_out(std::vector<Log> logs) { return Log(std::make_shared<FanOutSink>(std::move(logs))); }

}  // namespace tidewell
