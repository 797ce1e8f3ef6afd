/*
 * Turns starting at login on or off by writing or removing one desktop entry in the autostart
 * folder under the user's configuration folder. Turning it on finds the running executable,
 * escapes its path for the Exec line and writes the entry through a temporary file that is renamed
 * into place; turning it off deletes the entry. The path checks in launch_at_login_exec run before
 * anything on disk changes, and the lighter escaping of the TryExec line relies on them. No state
 * is kept between calls.
 */
#include "tidewell/platform/autostart.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "tidewell/platform/file.h"
#include "tidewell/platform/user_folders.h"

namespace tidewell::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryName = "app.tidewell.utility.desktop";
constexpr std::string_view kDeletedSuffix = " (deleted)";

// Decodes each sequence and checks the resulting value, so overlong forms, surrogates and values
// above 0x10FFFF fail along with broken bytes. C0 AF, for example, decodes to 0x2F, which is below
// the two-byte minimum of 0x80. An empty text passes.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so this keeps the loop below inside the text:
    // a text of just E2 82 would need index 2 and is refused.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// A newline in the path would end its line in the entry and let the rest be read as another key.
// Bytes from 0x80 up pass here, as they belong to UTF-8 sequences.
bool has_control_character(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The key-file string form of a path: a backslash written twice. The path is
// absolute and free of control characters, so no other escape is needed.
std::string key_file_string(const std::string& path) {
  std::string text;
  for (char c : path) {
    if (c == '\\') text += '\\';
    text += c;
  }
  return text;
}

// TryExec names the same executable: once the program has been removed, the
// session skips the entry instead of failing to start it at every login.
std::string entry_text(const std::string& try_exec, const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Tidewell Utility\n"
         "Comment=Private local file history\n"
         "TryExec=" +
         try_exec +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// An entry or folder that is already missing counts as removed, so turning the start off twice
// succeeds. After a real unlink the folder is flushed, so that the removal survives a crash.
Status remove_entry(const fs::path& folder, const fs::path& entry) {
  if (::unlink(entry.c_str()) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return fail(Error::io(errno));
  }
  return sync_directory(folder);
}

}  // namespace

Result<fs::path> launch_at_login_entry_path() {
  TW_ASSIGN_OR_RETURN(fs::path config, config_home());
  return config / "autostart" / std::string(kEntryName);
}

Result<std::string> launch_at_login_exec(const fs::path& executable) {
  const std::string& path = executable.native();
  if (!executable.is_absolute() || !valid_utf8(path) || has_control_character(path)) {
    return fail_message("executable path cannot start the program at login: " + path);
  }
  // Two layers: inside the double quotes the Exec rules want a backslash before
  // ", `, $ and \, and a literal % doubled (it would start a field code); the
  // key-file string rules then want every backslash written twice.
  std::string quoted;
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  // For /opt/a$b the first pass gives /opt/a\$b and this one /opt/a\\$b; a backslash in the path
  // ends up as four. The outer quotes are added outside both passes, so they are not escaped
  // themselves.
  std::string exec = "\"";
  for (char c : quoted) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  exec += "\" --background";
  return exec;
}

Status write_launch_at_login_entry(const fs::path& executable) {
  TW_ASSIGN_OR_RETURN(std::string exec, launch_at_login_exec(executable));
  TW_ASSIGN_OR_RETURN(fs::path entry, launch_at_login_entry_path());
  const fs::path folder = entry.parent_path();
  TW_RETURN_IF_ERROR(platform::create_directories(folder));

  // The temporary file lies in the entry's own folder because a rename works only within one file
  // system. mkostemp writes the chosen name over the six X, so temp must be built after that call.
  std::string temp_name = (folder / ("." + std::string(kEntryName) + ".XXXXXX")).native();
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return fail(Error::io(errno));
  UniqueFd file(fd);
  const fs::path temp(temp_name);
  auto written = [&]() -> Status {
    // Desktop entries are commonly world-readable; mkostemp made this one 0600.
    if (::fchmod(file.get(), 0644) != 0) return fail(Error::io(errno));
    const std::string text = entry_text(key_file_string(executable.native()), exec);
    TW_RETURN_IF_ERROR(
        write_all(file.get(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    // The contents are flushed and the file closed before the rename, so a late write error shows
    // up while any earlier entry is still untouched, and a crash cannot leave the final name on a
    // half-written file.
    TW_RETURN_IF_ERROR(sync_fd(file.get()));
    TW_RETURN_IF_ERROR(file.close());
    return replace_file_atomically(temp, entry);
  }();
  // When the rename worked and only the folder flush failed, the temporary name is already gone:
  // this unlink finds nothing, and the new entry stays although an error is returned.
  if (!written) ::unlink(temp.c_str());
  return written;
}

Status set_launch_at_login(bool enabled) {
  if (enabled) {
    TW_ASSIGN_OR_RETURN(fs::path executable, running_executable_path());
    return write_launch_at_login_entry(executable);
  }
  TW_ASSIGN_OR_RETURN(fs::path entry, launch_at_login_entry_path());
  return remove_entry(entry.parent_path(), entry);
}

// The kernel adds this suffix to the text of /proc/self/exe once the executable has been unlinked.
// An entry made from such text would name a file that does not exist.
Result<fs::path> executable_from_link_text(std::string text) {
  if (text.size() >= kDeletedSuffix.size() && text.ends_with(kDeletedSuffix)) {
    return fail_message("running executable was deleted: " + text);
  }
  return fs::path(std::move(text));
}

Result<fs::path> running_executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(Error::io(errno));
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete: 4096 bytes returned means doubling to 8192 and reading again. It adds no
    // terminator either, hence the explicit length.
    if (static_cast<size_t>(n) < buffer.size()) {
      return executable_from_link_text(std::string(buffer.data(), static_cast<size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tidewell::platform
