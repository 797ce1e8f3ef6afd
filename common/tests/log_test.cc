/*
 * Checks that a fanned-out log delivers each message to its targets in list order. Two recording
 * sinks append to one shared list, so the order across sinks shows as the order of lines.
 */
#include "tidewell/common/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {
namespace {

// Keeps what it is given, as "name level message".
class Recording final : public LogSink {
 public:
  // lines is shared: the test keeps its own pointer and reads the list after the sink has been
  // handed to a Log.
  Recording(std::string name, std::shared_ptr<std::vector<std::string>> lines)
      : name_(std::move(name)), lines_(std::move(lines)) {}
  void write(LogLevel level, std::string_view message) override {
    const std::lock_guard lock(mutex_);
    lines_->push_back(name_ + " " + std::string(log_level_name(level)) + " " +
                      std::string(message));
  }

 private:
  const std::string name_;
  std::mutex mutex_;
  const std::shared_ptr<std::vector<std::string>> lines_;
};

TEST(FanOutTest, EachMessageReachesEveryLogInTheirOrder) {
  auto lines = std::make_shared<std::vector<std::string>>();
  // The empty Log in the middle must neither fail nor stop delivery to the one after it.
  const Log both = fan_out({Log(std::make_shared<Recording>("first", lines)), Log(),
                            Log(std::make_shared<Recording>("second", lines))});
  both.error("disk on fire");
  both.notice("retried");
  // Grouped by message, not by sink: both sinks get the error before either gets the notice.
  EXPECT_EQ(*lines,
            (std::vector<std::string>{"first error disk on fire", "second error disk on fire",
                                      "first notice retried", "second notice retried"}));
}

}  // namespace
}  // namespace tidewell
