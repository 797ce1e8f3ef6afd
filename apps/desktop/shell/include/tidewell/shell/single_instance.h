// One running copy per user: the first start takes an exclusive lock on
// "instance.lock" in a folder every start of the user finds alike (the data
// folder, whatever XDG_RUNTIME_DIR says), listens on the Unix socket
// "instance.sock" in its own private runtime folder and writes that socket's
// path into the lock file. A later start finds the lock taken, reads the path
// there, hands its arguments and working folder over that socket and ends, so
// a start whose runtime folder differs still reaches the running copy. A copy
// killed without cleanup leaves its socket file and path behind; the kernel
// drops its lock, so the next start takes the lock, replaces any stale socket
// in its own folder and writes its own path.
//
// The listening side runs on the GLib main context of the thread that calls
// listen(): accepting and reading never block that loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tidewell/common/result.h"

namespace tidewell::shell {

struct Handover {
  std::vector<std::string> arguments;  // the executable path first
  std::string working_folder;
};

// The running copy's side: owns the lock and the listening socket; dropping it
// stops listening and removes the socket file.
class PrimaryInstance {
 public:
  using OnHandover = std::function<void(Handover)>;
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Starts serving handovers on the current thread's default main context;
  // on_handover runs there once per complete handover.
  void listen(OnHandover on_handover);

  // Made by SingleInstance::acquire only (State is private to it).
  struct State;
  explicit PrimaryInstance(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

struct InstanceFolders {
  std::filesystem::path lock_folder;    // the same for every start of the user
  std::filesystem::path socket_folder;  // this start's private runtime folder
};

class SingleInstance {
 public:
  // Either this copy is now the primary one, or it has handed `handover` to the
  // running copy, which acknowledged it (the caller then exits 0).
  struct Outcome {
    std::unique_ptr<PrimaryInstance> primary;  // empty when handed over
  };
  // Waits (at most a few seconds) for a primary that holds the lock but does
  // not listen yet. Errors: the lock file or socket cannot be used, or the
  // running copy never answered.
  static Result<Outcome> acquire(const InstanceFolders& folders, const Handover& handover);

  // For a start that asks the running copy to end (its handover carries the
  // request): hands `handover` over, then waits (at most a few seconds) until
  // that copy has ended and its lock is free. False when no copy was running;
  // this start then becomes none either.
  static Result<bool> ask_to_end(const InstanceFolders& folders, const Handover& handover);
};

}  // namespace tidewell::shell
