// Child processes of a test program: the same program started again to do one
// job, released by gates the parent opens, its success given by its exit
// status. Several processes on one store is what these prove; the way to start
// and gate them is each system's own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tidewell/common/result.h"

namespace tidewell::storage::testing {

// Closed until the parent opens it; opening releases every process waiting on
// it at once, and it stays open.
class Gate {
 public:
  // A new closed gate, in the parent.
  Gate();
  Gate(Gate&&) noexcept;
  Gate& operator=(Gate&&) noexcept;
  ~Gate();

  bool valid() const;
  void open();
  // Blocks until the gate is open.
  void wait() const;
  bool is_open() const;

  struct State;

 private:
  explicit Gate(std::unique_ptr<State> state);
  friend class ChildProcess;
  friend struct ChildStart;
  std::unique_ptr<State> state_;
};

// What a child was started with.
struct ChildStart {
  std::string job;
  Gate start;
  Gate stop;

  // In a program started by ChildProcess::start, what it was given; nothing in
  // the parent.
  static std::optional<ChildStart> of_this_process();
};

class ChildProcess {
 public:
  // Starts this program again, limited to test (a gtest filter), to do job with
  // the parent's start and stop gates.
  static Result<ChildProcess> start(const std::string& test, const std::string& job,
                                    const Gate& start, const Gate& stop);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  // Ends a child nobody waited for.
  ~ChildProcess();

  // Waits up to limit for the child to end: empty when it ended with status 0,
  // else how it ended (a child still running at the limit is ended).
  std::string wait(std::chrono::seconds limit);

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tidewell::storage::testing
