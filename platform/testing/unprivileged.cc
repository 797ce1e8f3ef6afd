/*
 * Runs a check in a forked child, which may first give up root, and carries the check's text back
 * through a pipe. The parent reads the pipe to its end, then collects the child and judges its
 * wait status: a failed drop becomes an error, while a crash or an odd exit becomes text.
 */
#include "tidewell/platform/testing/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tidewell/platform/file.h"

namespace tidewell::platform::testing {

namespace fs = std::filesystem;

namespace {

// The child's exit code when it could not become unprivileged.
constexpr int kCannotDrop = 77;

}  // namespace

Status give_to_unprivileged(const fs::path& path) {
  if (::geteuid() != 0) return {};
  if (::lchown(path.c_str(), kNobody, kNobody) != 0) return fail(Error::io(errno));
  // is_directory follows links, so without the is_symlink test a link to a folder would have its
  // target's contents handed over.
  if (fs::is_symlink(path) || !fs::is_directory(path)) return {};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return fail(Error::io(errno));
  }
  if (ec) return fail(Error::io(ec));
  return {};
}

Status drop_to_unprivileged() {
  if (::geteuid() != 0) return {};
  // The groups go first: once the user id has changed, the process may no longer change them.
  // Setting the real, effective and saved ids together leaves no root id to return to.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    return fail(Error::io(errno).context("drop to user nobody"));
  }
  return {};
}

namespace {

Result<std::string> run_forked(const std::function<std::string()>& fn, bool unprivileged) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::io(errno).context("pipe"));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return fail(Error::io(errno).context("fork"));
  if (pid == 0) {
    read_end = UniqueFd();
    Status dropped = unprivileged ? drop_to_unprivileged() : Status();
    // When the drop fails, fn is not run; the error's text takes the same pipe, and the exit code
    // tells the two apart.
    const std::string text = dropped ? fn() : dropped.error().chain();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    (void)write_all(write_end.get(), {bytes, text.size()});
    ::_exit(dropped ? 0 : kCannotDrop);
  }
  // The parent's copy must be closed, or the read loop would never meet the end of the pipe.
  write_end = UniqueFd();
  std::string text;
  // Reading comes before waitpid: a child whose text overfills the pipe blocks until someone
  // reads, and would never exit.
  for (;;) {
    uint8_t buffer[4096];
    Result<size_t> got = read_some(read_end.get(), buffer);
    if (!got || *got == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), *got);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a run that asked for the drop reads this code as a failed one; from run_in_child it
  // counts as an abnormal end.
  if (unprivileged && WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop) {
    return fail(Error::message("cannot run as an unprivileged user: " + text));
  }
  if (WIFSIGNALED(status)) {
    return "child died of signal " + std::to_string(WTERMSIG(status)) + " after: " + text;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child ended abnormally (wait status " + std::to_string(status) + ")";
  }
  return text;
}

}  // namespace

Result<std::string> run_unprivileged(const std::function<std::string()>& fn) {
  return run_forked(fn, true);
}

Result<std::string> run_in_child(const std::function<std::string()>& fn) {
  return run_forked(fn, false);
}

}  // namespace tidewell::platform::testing
