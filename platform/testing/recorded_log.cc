/*
 * Keeps log messages in a sink that a Log writes to and the recorder reads from, with one mutex
 * guarding the list between them.
 */
#include "tidewell/platform/testing/recorded_log.h"

#include <mutex>
#include <ostream>
#include <string_view>

namespace tidewell::platform::testing {

class RecordedLog::Sink final : public LogSink {
 public:
  void write(LogLevel level, std::string_view message) override {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Copied into a string, because the view's text may be gone when a test reads the entry.
    entries_.push_back({level, std::string(message)});
  }

  std::vector<LogEntry> entries() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    // A copy made under the lock, so a test can walk it while other threads go on logging.
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

RecordedLog::RecordedLog() : sink_(std::make_shared<Sink>()) {}

Log RecordedLog::log() const { return Log(sink_); }

std::vector<LogEntry> RecordedLog::entries() const { return sink_->entries(); }

void PrintTo(const LogEntry& entry, std::ostream* out) {
  *out << log_level_name(entry.level) << ": " << entry.message;
}

}  // namespace tidewell::platform::testing
