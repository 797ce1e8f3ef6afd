#include "tidewell/shell/single_instance.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "tidewell/platform/file.h"
#include "tidewell/platform/local_socket.h"

namespace tidewell::shell {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr char kAcknowledged = 'k';
// A handover is a few paths; anything larger is not one of ours.
constexpr size_t kMaxMessage = 1 << 20;
// How long a second start waits for a running copy that holds the lock but is
// not listening yet, or that has not answered yet.
constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(20);

// Length (4 bytes, little-endian) over NUL-terminated texts: the working
// folder, then each argument.
std::string encode(const Handover& handover) {
  std::string body = handover.working_folder;
  body += '\0';
  for (const auto& argument : handover.arguments) {
    body += argument;
    body += '\0';
  }
  const auto size = static_cast<uint32_t>(body.size());
  std::string message(4, '\0');
  for (int i = 0; i < 4; ++i) message[static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
  return message + body;
}

// The handover once `buffer` holds a whole message; nullopt while incomplete.
std::optional<Handover> decode(const std::string& buffer) {
  if (buffer.size() < 4) return std::nullopt;
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    size |= static_cast<uint32_t>(static_cast<uint8_t>(buffer[static_cast<size_t>(i)])) << (8 * i);
  }
  if (buffer.size() < 4 + size) return std::nullopt;
  Handover handover;
  std::vector<std::string> texts;
  size_t start = 4;
  while (start < 4 + size) {
    const size_t end = buffer.find('\0', start);
    if (end == std::string::npos || end >= 4 + size) break;
    texts.push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  if (!texts.empty()) {
    handover.working_folder = std::move(texts.front());
    handover.arguments.assign(std::make_move_iterator(texts.begin() + 1),
                              std::make_move_iterator(texts.end()));
  }
  return handover;
}

// Connects to the running copy and hands over; an error of the ENOENT or
// ECONNREFUSED kind means nobody listens (yet, or any more).
Status hand_over(const fs::path& socket_path, const std::string& message) {
  TW_ASSIGN_OR_RETURN(UniqueFd fd, platform::connect_local_socket(socket_path));
  TW_RETURN_IF_ERROR(platform::send_all(fd.get(), message));
  TW_RETURN_IF_ERROR(platform::shutdown_sending(fd.get()));
  TW_ASSIGN_OR_RETURN(
      const bool answered,
      platform::wait_readable(fd.get(),
                              std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));
  if (!answered) return fail_message("the running copy did not answer");
  uint8_t answer = 0;
  TW_ASSIGN_OR_RETURN(const size_t got, platform::read_some(fd.get(), {&answer, 1}));
  if (got == 0 || answer != static_cast<uint8_t>(kAcknowledged)) {
    return fail_message("the running copy refused the start");
  }
  return {};
}

// The running copy's socket path as a line in its lock file. A start reads it
// only while the lock is taken, so the path is the running copy's, or not yet
// written (no line end yet) while that copy is starting.
Status write_socket_path(int lock, const fs::path& socket_path) {
  const std::string line = socket_path.string() + "\n";
  if (::ftruncate(lock, 0) != 0) return fail(Error::io(errno));
  if (::pwrite(lock, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
    return fail(Error::io(errno == 0 ? EIO : errno));
  }
  return {};
}

// nullopt while the running copy has not written its path yet.
Result<std::optional<fs::path>> read_socket_path(int lock) {
  char text[4096];
  const ssize_t got = ::pread(lock, text, sizeof text, 0);
  if (got < 0) return fail(Error::io(errno));
  const std::string_view line(text, static_cast<size_t>(got));
  const size_t end = line.find('\n');
  if (end == std::string_view::npos || end == 0) return std::optional<fs::path>();
  return std::optional<fs::path>(fs::path(std::string(line.substr(0, end))));
}

bool nobody_listens(const Error& error) { return error.is_io(ENOENT) || error.is_io(ECONNREFUSED); }

// Hands over to the lock holder: true once it acknowledged, false when it is
// not listening (yet, or any more) or has not written where it listens.
Result<bool> try_hand_over(int lock, const std::string& message) {
  TW_ASSIGN_OR_RETURN(const std::optional<fs::path> socket_path, read_socket_path(lock));
  if (!socket_path) return false;
  auto handed = hand_over(*socket_path, message);
  if (handed) return true;
  if (nobody_listens(handed.error())) return false;
  return fail(std::move(handed).error());
}

}  // namespace

struct Connection {
  PrimaryInstance::State* owner = nullptr;
  UniqueFd fd;
  std::string buffer;
  guint source = 0;
};

struct PrimaryInstance::State {
  UniqueFd lock;
  UniqueFd listener;
  fs::path socket_path;
  guint accept_source = 0;
  std::map<Connection*, std::unique_ptr<Connection>> connections;
  OnHandover on_handover;

  ~State() {
    for (auto& [raw, connection] : connections) {
      if (connection->source != 0) g_source_remove(connection->source);
    }
    if (accept_source != 0) g_source_remove(accept_source);
    // Still under the lock, so the socket file is ours to remove.
    (void)platform::remove_file(socket_path);
  }

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* state = static_cast<State*>(data);
    for (;;) {
      // An error is tried again at the next wake.
      auto client = platform::accept_same_user(state->listener.get());
      if (!client || !*client) return G_SOURCE_CONTINUE;
      auto connection = std::make_unique<Connection>();
      connection->owner = state;
      connection->fd = std::move(**client);
      connection->source = g_unix_fd_add(connection->fd.get(),
                                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                         &State::on_readable, connection.get());
      Connection* raw = connection.get();
      state->connections.emplace(raw, std::move(connection));
    }
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    State* state = connection->owner;
    bool closed = false;
    uint8_t chunk[4096];
    for (;;) {
      auto got = platform::read_some(fd, chunk);
      if (!got && (got.error().is_io(EAGAIN) || got.error().is_io(EWOULDBLOCK))) break;
      if (!got || *got == 0) {
        closed = true;  // end of stream or an error
        break;
      }
      connection->buffer.append(reinterpret_cast<const char*>(chunk), *got);
      if (connection->buffer.size() > kMaxMessage) {
        closed = true;
        break;
      }
    }
    std::optional<Handover> handover;
    if (connection->buffer.size() <= kMaxMessage) handover = decode(connection->buffer);
    if (!handover && !closed) return G_SOURCE_CONTINUE;

    if (handover) {
      const char ack = kAcknowledged;
      (void)platform::send_all(fd, {&ack, 1});
    }
    // The source is removed by returning G_SOURCE_REMOVE; forget its id first.
    connection->source = 0;
    state->connections.erase(connection);
    if (handover && state->on_handover) state->on_handover(std::move(*handover));
    return G_SOURCE_REMOVE;
  }
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
PrimaryInstance::~PrimaryInstance() = default;

void PrimaryInstance::listen(OnHandover on_handover) {
  state_->on_handover = std::move(on_handover);
  if (state_->accept_source == 0) {
    state_->accept_source =
        g_unix_fd_add(state_->listener.get(), G_IO_IN, &State::on_accept, state_.get());
  }
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const InstanceFolders& folders,
                                                        const Handover& handover) {
  const fs::path lock_path = folders.lock_folder / kLockName;
  const fs::path socket_path = folders.socket_folder / kSocketName;
  if (!platform::fits_socket_address(socket_path)) {
    return fail_message("runtime folder path is too long for a socket: " + socket_path.string());
  }
  TW_ASSIGN_OR_RETURN(UniqueFd lock, platform::open_lock_file(lock_path));
  const std::string message = encode(handover);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;

  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool ours, platform::try_lock_exclusive(lock.get()));
    if (ours) {
      // Ours now: whatever socket file is there belongs to a copy that is gone.
      if (Status removed = platform::remove_file(socket_path);
          !removed && !removed.error().is_io(ENOENT)) {
        return fail(std::move(removed).error());
      }
      TW_ASSIGN_OR_RETURN(UniqueFd listener, platform::listen_local_socket(socket_path));
      // Written once the socket listens, so a start that reads it can connect.
      if (Status written = write_socket_path(lock.get(), socket_path); !written) {
        return fail(std::move(written).error().at("write", lock_path.string()));
      }
      auto state = std::make_unique<PrimaryInstance::State>();
      state->lock = std::move(lock);
      state->listener = std::move(listener);
      state->socket_path = socket_path;
      Outcome outcome;
      outcome.primary = std::make_unique<PrimaryInstance>(std::move(state));
      return outcome;
    }

    TW_ASSIGN_OR_RETURN(const bool handed, try_hand_over(lock.get(), message));
    if (handed) return Outcome{};
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail_message("the running copy did not listen");
    }
    // The lock holder is starting and not listening yet, or has just died and
    // its lock is about to be free: look again shortly.
    std::this_thread::sleep_for(kRetryPause);
  }
}

Result<bool> SingleInstance::ask_to_end(const InstanceFolders& folders, const Handover& handover) {
  const fs::path lock_path = folders.lock_folder / kLockName;
  TW_ASSIGN_OR_RETURN(UniqueFd lock, platform::open_lock_file(lock_path));
  const std::string message = encode(handover);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool handed = false;
  for (;;) {
    // Free: nobody runs (any more). Closing the descriptor lets it go again.
    TW_ASSIGN_OR_RETURN(const bool free, platform::try_lock_exclusive(lock.get()));
    if (free) return handed;
    if (!handed) {
      TW_ASSIGN_OR_RETURN(handed, try_hand_over(lock.get(), message));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail_message(handed ? "the running copy did not end"
                                 : "the running copy did not listen");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tidewell::shell
