// The command runner on a service started as the program starts it: the
// commands that change state queue behind each other, the reads answer beside
// them, and the folder picker answers on the shell's side.
#include "tidewell/service/command_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "dispatch_support.h"
#include "tidewell/platform/thread_name.h"

namespace tidewell::service {
namespace {

using namespace testing_support;
using std::chrono::seconds;

// One command's answer and the thread it came from.
struct Answer {
  DispatchOutcome outcome;
  std::string thread;
};

class CommandRunnerTest : public ServiceFixture {
 protected:
  void SetUp() override {
    start();
    auto runner = CommandRunner::start(service_.state.get(), hooks_, picker_);
    ASSERT_TRUE(runner) << runner.error().chain();
    runner_ = std::move(*runner);
  }
  void TearDown() override {
    runner_.reset();
    ServiceFixture::TearDown();
  }

  std::future<Answer> submit(std::string command, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    runner_->submit(std::move(command), std::move(args), [promise](DispatchOutcome outcome) {
      promise->set_value(Answer{std::move(outcome), platform::current_thread_name()});
    });
    return answer;
  }

  // A change that holds the changes thread until released.
  void hold_changes() {
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> running = started->get_future();
    runner_->submit_change([started, release = release_.get_future().share()] {
      started->set_value();
      release.wait();
    });
    ASSERT_EQ(running.wait_for(seconds(20)), std::future_status::ready);
  }
  void release_changes() { release_.set_value(); }

  CommandRunner::FolderPicker picker_;
  std::unique_ptr<CommandRunner> runner_;
  std::promise<void> release_;
};

TEST_F(CommandRunnerTest, ReadsAnswerWhileAChangeIsInProgress) {
  hold_changes();
  std::future<Answer> pause = submit("pause_engine");
  // Every read answers while the change thread is busy.
  for (const char* read : {"tidewell_status", "get_settings", "get_scan_status",
                           "list_tracked_files", "list_deleted_files", "suggested_roots"}) {
    SCOPED_TRACE(read);
    std::future<Answer> answer = submit(read);
    ASSERT_EQ(answer.wait_for(seconds(20)), std::future_status::ready);
    const Answer got = answer.get();
    EXPECT_TRUE(got.outcome.answered()) << got.outcome.error_text;
    EXPECT_EQ(got.thread, std::string(kReaderThreadName).substr(0, 15));
  }
  // The pause waits its turn behind the change in progress.
  EXPECT_EQ(pause.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(state().settings.current().protection_paused);
  release_changes();
  ASSERT_EQ(pause.wait_for(seconds(20)), std::future_status::ready);
  const Answer paused = pause.get();
  EXPECT_TRUE(paused.outcome.answered()) << paused.outcome.error_text;
  EXPECT_EQ(paused.thread, std::string(kChangesThreadName).substr(0, 15));
  EXPECT_TRUE(state().settings.current().protection_paused);
}

TEST_F(CommandRunnerTest, ChangesAnswerOneAtATimeInArrivalOrder) {
  // Held first, so that all of them are queued before the first one runs.
  hold_changes();
  std::mutex mutex;
  std::vector<int> order;
  const std::vector<std::string> commands = {"pause_engine",  "resume_engine",
                                             "pause_engine",  "cancel_initial_scan",
                                             "resume_engine", "pause_engine"};
  std::vector<std::future<Answer>> answers;
  for (size_t i = 0; i < commands.size(); ++i) {
    answers.push_back(submit(commands[i]));
    runner_->submit_change([&mutex, &order, i] {
      std::lock_guard<std::mutex> hold(mutex);
      order.push_back(static_cast<int>(i));
    });
  }
  release_changes();
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_TRUE(answer.get().outcome.answered());
  }
  // The last change queued has run once every command's answer is in.
  std::promise<void> drained;
  runner_->submit_change([&drained] { drained.set_value(); });
  ASSERT_EQ(drained.get_future().wait_for(seconds(20)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(state().settings.current().protection_paused);
}

TEST_F(CommandRunnerTest, TheRunnerRefusesTheArgumentTextAsTheDispatcherDoes) {
  struct Case {
    const char* command;
    const char* text;
  };
  const Case cases[] = {
      {"version_history", R"({"path": "/a", "path": "/b"})"},
      {"restore_version", "{"},
      {"save_settings", R"({"input": {"exclusions": [], "exclusions": []}})"},
      {"tidewell_status", "[]"},
      {"no_such_command", "{}"},
      {"Tidewell_status", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.text);
    const DispatchOutcome direct =
        invoke_dispatcher_text(service_.state.get(), c.command, c.text, hooks_);
    EXPECT_FALSE(direct.answered());
    std::future<Answer> answer = submit(c.command, c.text);
    ASSERT_EQ(answer.wait_for(seconds(20)), std::future_status::ready);
    const Answer got = answer.get();
    EXPECT_EQ(got.outcome.status, direct.status);
    EXPECT_EQ(got.outcome.error_text, direct.error_text);
  }
}

class CommandRunnerPicker : public CommandRunnerTest {
 protected:
  void SetUp() override {
    picker_ = [this](CommandRunner::FolderChosen chosen) {
      pickers_shown_.push_back(std::move(chosen));
    };
    CommandRunnerTest::SetUp();
  }
  // Touched only on the test's own thread: the picker runs where submit runs.
  std::vector<CommandRunner::FolderChosen> pickers_shown_;
};

TEST_F(CommandRunnerPicker, ChooseFolderAnswersWhenThePickerCloses) {
  std::future<Answer> chosen = submit("choose_folder");
  std::future<Answer> cancelled = submit("choose_folder", "");
  ASSERT_EQ(pickers_shown_.size(), 2u);
  EXPECT_EQ(chosen.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  pickers_shown_[1](std::nullopt);
  pickers_shown_[0](fs::path("/home/someone/Pictures"));
  ASSERT_EQ(chosen.wait_for(seconds(1)), std::future_status::ready);
  ASSERT_EQ(cancelled.wait_for(seconds(1)), std::future_status::ready);
  EXPECT_EQ(answer_of(chosen.get().outcome), Json("/home/someone/Pictures"));
  EXPECT_EQ(answer_of(cancelled.get().outcome), Json(nullptr));

  // A refused argument text never opens a picker.
  std::future<Answer> refused = submit("choose_folder", R"({"a": 1, "a": 2})");
  ASSERT_EQ(refused.wait_for(seconds(1)), std::future_status::ready);
  EXPECT_EQ(refused.get().outcome.error_text,
            "invalid arguments for command `choose_folder`: duplicate key `a`");
  EXPECT_EQ(pickers_shown_.size(), 2u);
}

}  // namespace
}  // namespace tidewell::service
