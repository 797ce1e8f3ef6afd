#include "tidewell/platform/file_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tidewell/platform/file.h"
#include "tidewell/platform/standard_error_log.h"
#include "tidewell/platform/user_folders.h"

namespace tidewell::platform {

namespace fs = std::filesystem;

namespace {

Result<UniqueFd> open_for_appending(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(Error::io(errno).at("open", path.string()));
  // A file left by an older copy, or made by hand, becomes the owner's alone.
  if (::fchmod(fd.get(), 0600) != 0) {
    return fail(Error::io(errno).at("change mode of", path.string()));
  }
  return fd;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

class FileLogSink final : public LogSink {
 public:
  FileLogSink(fs::path path, UniqueFd fd, FileLogLimits limits)
      : path_(std::move(path)), fd_(std::move(fd)), limits_(limits) {}

  void write(LogLevel level, std::string_view message) override {
    const std::string lines = format_log_lines(LogLineForm::kPlain, utc_now(), level, message);
    const std::lock_guard lock(mutex_);
    struct stat now {};
    // The size is read each time: a second start of the program may have
    // appended to the same file meanwhile.
    const bool full =
        !fd_.valid() || (::fstat(fd_.get(), &now) == 0 && now.st_size > 0 &&
                         static_cast<uint64_t>(now.st_size) + lines.size() > limits_.max_bytes);
    if (full) rotate();
    if (fd_.valid()) write_all(fd_.get(), lines);
  }

 private:
  fs::path numbered(unsigned number) const {
    return number == 0 ? path_ : fs::path(path_.string() + "." + std::to_string(number));
  }

  // Moves each file one number up, the oldest over the one beyond the kept
  // count, and starts a new file. A rename that fails leaves that file where it
  // is; the messages then go on into whatever file the name holds.
  void rotate() {
    fd_ = UniqueFd();
    const unsigned kept = limits_.kept_files == 0 ? 1 : limits_.kept_files;
    if (kept == 1) {
      (void)::unlink(path_.c_str());
    } else {
      for (unsigned number = kept - 1; number >= 1; --number) {
        (void)::rename(numbered(number - 1).c_str(), numbered(number).c_str());
      }
    }
    if (auto fd = open_for_appending(path_)) fd_ = std::move(*fd);
  }

  const fs::path path_;
  std::mutex mutex_;
  UniqueFd fd_;  // empty after a rotation that could not open the new file
  const FileLogLimits limits_;
};

}  // namespace

Result<Log> open_file_log(const fs::path& folder, std::string_view name, FileLogLimits limits) {
  if (Status made = create_private_directory(folder); !made) {
    return fail(std::move(made).error().at("create folder", folder.string()));
  }
  const fs::path path = folder / std::string(name);
  TW_ASSIGN_OR_RETURN(UniqueFd fd, open_for_appending(path));
  return Log(std::make_shared<FileLogSink>(path, std::move(fd), limits));
}

}  // namespace tidewell::platform
