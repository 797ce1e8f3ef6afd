// The command runner on a service started as the program starts it: the
// commands that change state queue behind each other, the reads answer beside
// them, and the folder picker answers on the shell's side.
#include "tidewell/service/command_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include "dispatch_support.h"
#include "thread_gate.h"
#include "tidewell/platform/testing/file_faults.h"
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

// Holds the restore thread inside its second write to a restore's temporary
// file, until opened: a restore in the middle of its stream.
class RestoreHold {
 public:
  RestoreHold() {
    platform::set_file_op_hook([this](platform::FileOp op, const fs::path& path) {
      if (platform::current_thread_name() != std::string(kRestoreThreadName).substr(0, 15)) {
        return 0;
      }
      if (op == platform::FileOp::kCreateExclusive &&
          path.filename().string().starts_with(".tidewell-restore-")) {
        streaming_ = true;
      } else if (op == platform::FileOp::kWrite && streaming_ && ++writes_ == 2) {
        gate.stop_first_here();
      }
      return 0;
    });
  }
  ~RestoreHold() {
    gate.open();
    platform::set_file_op_hook(nullptr);
  }
  ThreadGate gate;

 private:
  // Touched by the restore thread alone.
  bool streaming_ = false;
  int writes_ = 0;
};

// A restore runs beside the changes and the reads: held in the middle of its
// stream, it holds up neither a preview, nor the engine recording an edit, nor
// a pause, and it still completes whole once let go.
TEST_F(CommandRunnerTest, NothingWaitsForARestoreInTheMiddleOfItsStream) {
  const fs::path docs = folder_ / "docs";
  fs::create_directories(docs);
  std::string large(1 << 20, '\0');
  std::mt19937_64 random(5);
  for (char& byte : large) byte = static_cast<char>(random());
  write_text(docs / "large.bin", large);
  write_text(docs / "notes.txt", "notes, first");
  save({{"onboarding_complete", true}, {"protected_roots", {docs.string()}}});
  ASSERT_TRUE(eventually([&] { return ok("get_scan_status")["outcome"] == "succeeded"; }));
  const Json large_history = ok("version_history", Json{{"path", (docs / "large.bin").string()}});
  const Json notes_history = ok("version_history", Json{{"path", (docs / "notes.txt").string()}});
  ASSERT_EQ(large_history.size(), 1u);
  ASSERT_EQ(notes_history.size(), 1u);
  const std::string large_id = large_history[0]["version_id"];
  const std::string notes_id = notes_history[0]["version_id"];

  RestoreHold hold;
  std::future<void> held = hold.gate.arrival();
  std::future<Answer> restored =
      submit("restore_as_copy",
             Json{{"versionId", large_id}, {"originalPath", (docs / "large.bin").string()}}.dump());
  ASSERT_EQ(held.wait_for(seconds(20)), std::future_status::ready);

  std::future<Answer> preview =
      submit("preview_version", Json{{"versionId", notes_id}, {"path", "x"}}.dump());
  ASSERT_EQ(preview.wait_for(seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer_of(preview.get().outcome)["text"], "notes, first");

  write_text(docs / "notes.txt", "notes, edited while a restore streams");
  EXPECT_TRUE(eventually([&] { return version_count(docs / "notes.txt") == 2; }));

  std::future<Answer> pause = submit("pause_engine");
  ASSERT_EQ(pause.wait_for(seconds(20)), std::future_status::ready);
  EXPECT_TRUE(pause.get().outcome.answered());
  EXPECT_TRUE(state().settings.current().protection_paused);
  EXPECT_EQ(restored.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  hold.gate.open();
  ASSERT_EQ(restored.wait_for(seconds(20)), std::future_status::ready);
  const Answer copy = restored.get();
  ASSERT_TRUE(copy.outcome.answered()) << copy.outcome.error_text;
  EXPECT_EQ(copy.thread, std::string(kRestoreThreadName).substr(0, 15));
  EXPECT_EQ(read_text(path_from_bytes(answer_of(copy.outcome).get<std::string>())), large);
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
