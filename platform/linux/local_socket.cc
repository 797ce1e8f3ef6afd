/*
 * Stream sockets addressed by a file path, for processes of one user on one machine, plus an flock
 * on a lock file. The listener does not block, so accept_same_user can be called until it returns
 * nullopt; clients it hands out do not block either, while a descriptor from connect_local_socket
 * does. Failed system calls come back as their errno.
 */
#include "tidewell/platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tidewell::platform {

namespace {

tl::unexpected<Error> errno_error() { return fail(Error::io(errno)); }

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!fits_socket_address(path)) return fail(Error::io(ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

}  // namespace

bool fits_socket_address(const fs::path& path) {
  // Strictly less, to leave room for the closing NUL: with the 108 bytes Linux gives sun_path, the
  // longest path is 107.
  return path.native().size() < sizeof(sockaddr_un::sun_path);
}

Result<UniqueFd> open_lock_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno_error();
  return fd;
}

// False means the lock is held through another open of the file, which may even be in this
// process.
Result<bool> try_lock_exclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return errno_error();
  }
}

Result<UniqueFd> listen_local_socket(const fs::path& path) {
  TW_ASSIGN_OR_RETURN(const sockaddr_un address, socket_address(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno_error();
  // bind creates the socket file and fails with EADDRINUSE if the name exists, even when nobody
  // listens there any more.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return errno_error();
  }
  if (::listen(fd.get(), 16) != 0) return errno_error();
  return fd;
}

Result<UniqueFd> connect_local_socket(const fs::path& path) {
  TW_ASSIGN_OR_RETURN(const sockaddr_un address, socket_address(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno_error();
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return errno_error();
  }
  return fd;
}

Result<std::optional<UniqueFd>> accept_same_user(int listener) {
  for (;;) {
    UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return errno_error();
    }
    ucred peer{};
    socklen_t peer_size = sizeof(peer);
    // A peer of another user is dropped: client closes at the end of this pass and the loop
    // accepts the next connection.
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 &&
        peer.uid == ::getuid()) {
      return std::optional<UniqueFd>(std::move(client));
    }
  }
}

Status send_all(int fd, std::span<const char> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the process.
    // If 4 of 10 bytes are taken, the next pass offers the other 6.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    sent += static_cast<size_t>(n);
  }
  return {};
}

Status shutdown_sending(int fd) {
  if (::shutdown(fd, SHUT_WR) != 0) return errno_error();
  return {};
}

Result<bool> wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd waiting{fd, POLLIN, 0};
  // Fixed once, so that signals cannot stretch the wait: a limit of 500 ms interrupted after 200
  // polls again for about 300.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at 0 because poll takes a negative timeout as no limit.
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return errno_error();
  }
}

}  // namespace tidewell::platform
