#include "tidewell/shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "tidewell/platform/file.h"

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

tl::unexpected<Error> errno_error() { return fail(Error::io(errno)); }

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) {
    return fail_message("runtime folder path is too long for a socket: " + path.string());
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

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

Status send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    sent += static_cast<size_t>(n);
  }
  return {};
}

// Connects to the running copy and hands over; an error of the ENOENT or
// ECONNREFUSED kind means nobody listens (yet, or any more).
Status hand_over(const sockaddr_un& address, const std::string& message) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno_error();
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return errno_error();
  }
  TW_RETURN_IF_ERROR(send_all(fd.get(), message));
  ::shutdown(fd.get(), SHUT_WR);
  pollfd waiting{fd.get(), POLLIN, 0};
  const int timeout_ms = static_cast<int>(std::chrono::milliseconds(kPatience).count());
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno_error();
  if (ready == 0) return fail_message("the running copy did not answer");
  char answer = 0;
  const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
  if (n < 0) return errno_error();
  if (n == 0 || answer != kAcknowledged) return fail_message("the running copy refused the start");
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
    ::unlink(socket_path.c_str());
  }

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* state = static_cast<State*>(data);
    for (;;) {
      UniqueFd client(
          ::accept4(state->listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!client.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return G_SOURCE_CONTINUE;  // EAGAIN: all taken; other errors: try at the next wake
      }
      ucred peer{};
      socklen_t peer_size = sizeof(peer);
      if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
          peer.uid != ::getuid()) {
        continue;
      }
      auto connection = std::make_unique<Connection>();
      connection->owner = state;
      connection->fd = std::move(client);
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
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n > 0) {
        connection->buffer.append(chunk, static_cast<size_t>(n));
        if (connection->buffer.size() > kMaxMessage) {
          closed = true;
          break;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      closed = true;  // end of stream or an error
      break;
    }
    std::optional<Handover> handover;
    if (connection->buffer.size() <= kMaxMessage) handover = decode(connection->buffer);
    if (!handover && !closed) return G_SOURCE_CONTINUE;

    if (handover) {
      const char ack = kAcknowledged;
      (void)::send(fd, &ack, 1, MSG_NOSIGNAL);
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
  TW_ASSIGN_OR_RETURN(sockaddr_un address, socket_address(socket_path));
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return errno_error();
  const std::string message = encode(handover);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;

  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Ours now: whatever socket file is there belongs to a copy that is gone.
      if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return errno_error();
      UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!listener.valid()) return errno_error();
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
              0 ||
          ::listen(listener.get(), 16) != 0) {
        return errno_error();
      }
      auto state = std::make_unique<PrimaryInstance::State>();
      state->lock = std::move(lock);
      state->listener = std::move(listener);
      state->socket_path = socket_path;
      Outcome outcome;
      outcome.primary = std::make_unique<PrimaryInstance>(std::move(state));
      return outcome;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return errno_error();

    auto handed = hand_over(address, message);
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
