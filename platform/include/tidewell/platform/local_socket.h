// What one copy of the program needs to find another of the same user: an
// exclusive lock on a file, and Unix stream sockets in a private folder. Every
// function returns the operating system's error as the root of its Error, with
// no context message, as the file operations do.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>

#include "tidewell/common/result.h"
#include "tidewell/platform/file.h"

namespace tidewell::platform {

// Opens (creating it, mode 0600) a lock file; a link at its name is refused.
Result<UniqueFd> open_lock_file(const fs::path& path);

// Takes the exclusive lock of the open file without waiting: true when it is
// ours now (until the descriptor closes or the process ends), false when
// another open file description holds it.
Result<bool> try_lock_exclusive(int fd);

// True when path fits in a socket address.
bool fits_socket_address(const fs::path& path);

// Binds a non-blocking listening stream socket to path, which must not exist.
// Fails with ENAMETOOLONG for a path longer than a socket address holds.
Result<UniqueFd> listen_local_socket(const fs::path& path);

// Connects a blocking stream socket to the one listening at path; ENOENT or
// ECONNREFUSED when nobody listens there.
Result<UniqueFd> connect_local_socket(const fs::path& path);

// One waiting connection of a listening socket, non-blocking, if its peer is a
// process of the calling user; nullopt when no connection waits. Connections of
// other users are closed unanswered and skipped.
Result<std::optional<UniqueFd>> accept_same_user(int listener);

// Sends every byte; a peer that has gone is an EPIPE error, not a signal.
Status send_all(int fd, std::span<const char> bytes);

// Ends the sending direction: the peer reads end of stream.
Status shutdown_sending(int fd);

// Waits until fd has something to read (or its peer has gone): false when the
// time ran out first.
Result<bool> wait_readable(int fd, std::chrono::milliseconds limit);

}  // namespace tidewell::platform
