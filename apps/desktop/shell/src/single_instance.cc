#include "tidewell/shell/single_instance.h"

#include <glib-unix.h>
#include <glib.h>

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

Result<SingleInstance::Outcome> SingleInstance::acquire(const fs::path& folder,
                                                        const Handover& handover) {
  const fs::path lock_path = folder / kLockName;
  const fs::path socket_path = folder / kSocketName;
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
      auto state = std::make_unique<PrimaryInstance::State>();
      state->lock = std::move(lock);
      state->listener = std::move(listener);
      state->socket_path = socket_path;
      Outcome outcome;
      outcome.primary = std::make_unique<PrimaryInstance>(std::move(state));
      return outcome;
    }

    auto handed = hand_over(socket_path, message);
    if (handed) return Outcome{};
    const bool nobody_listens = handed.error().is_io(ENOENT) || handed.error().is_io(ECONNREFUSED);
    if (!nobody_listens || std::chrono::steady_clock::now() >= deadline) {
      return fail(std::move(handed).error());
    }
    // The lock holder is starting and not listening yet, or has just died and
    // its lock is about to be free: look again shortly.
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tidewell::shell
