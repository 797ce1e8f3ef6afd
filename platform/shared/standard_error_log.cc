/*
 * Builds a log that writes to standard error, either as timed plain lines or as lines with a
 * journal priority. The form is chosen once, when the log is made, by checking whether standard
 * error is the stream named in JOURNAL_STREAM. From then on the sink formats each message into
 * complete lines and passes them to write() directly, without stdio buffering.
 */
#include "tidewell/platform/standard_error_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>

#include "tidewell/platform/user_folders.h"

namespace tidewell::platform {

namespace {

namespace chr = std::chrono;

// Millisecond UTC time of fixed width, so the messages line up.
std::string log_time_text(UtcTime time) {
  // Floor, unlike a plain cast, rounds times before 1970 down too, so the time of day is never
  // negative.
  const auto day = chr::floor<chr::days>(time);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss<chr::milliseconds> tod{chr::floor<chr::milliseconds>(time - day)};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                static_cast<int>(tod.subseconds().count()));
  return text;
}

template <typename Number>
bool read_decimal(std::string_view text, Number& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be the number: "12x" leaves a rest, and a value too large for the type
  // comes back as an error.
  return error == std::errc() && end == text.data() + text.size();
}

class StandardErrorSink final : public LogSink {
 public:
  explicit StandardErrorSink(LogLineForm form) : form_(form) {}

  void write(LogLevel level, std::string_view message) override {
    const std::string lines = format_log_lines(form_, utc_now(), level, message);
    // One write per message; a short write (a pipe near full) goes on with
    // the rest. A failing standard error has nowhere to report to.
    std::string_view rest = lines;
    while (!rest.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      // Zero ends the loop as well, which would otherwise spin without progress; the rest of the
      // message is dropped.
      if (written <= 0) return;
      rest.remove_prefix(static_cast<size_t>(written));
    }
  }

 private:
  const LogLineForm form_;
};

}  // namespace

std::string format_log_lines(LogLineForm form, UtcTime time, LogLevel level,
                             std::string_view message) {
  std::string prefix;
  // The journal reads a number in angle brackets at the start of a line as that line's priority.
  if (form == LogLineForm::kJournal) {
    // Joined by append: GCC 12 at -O3 takes "<" + text for an overlapping copy.
    prefix.append("<").append(std::to_string(static_cast<int>(level))).append(">");
  } else {
    prefix = log_time_text(time) + " " + std::string(log_level_name(level)) + ": ";
  }
  std::string out;
  // Every line gets the prefix: "a\nb" gives two prefixed lines, and an empty message or the end
  // after a final newline gives a line with the prefix alone.
  while (true) {
    const size_t end = message.find('\n');
    out += prefix;
    out += message.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  return out;
}

// The variable holds device and inode in decimal, so "8:1234" matches device 8, inode 1234. Its
// presence alone proves little: a child process inherits it even when its standard error is
// redirected elsewhere.
bool names_journal_stream(std::optional<std::string_view> journal_stream, dev_t device,
                          ino_t inode) {
  if (!journal_stream) return false;
  const size_t colon = journal_stream->find(':');
  if (colon == std::string_view::npos) return false;
  dev_t named_device = 0;
  ino_t named_inode = 0;
  return read_decimal(journal_stream->substr(0, colon), named_device) &&
         read_decimal(journal_stream->substr(colon + 1), named_inode) && named_device == device &&
         named_inode == inode;
}

LogLineForm standard_error_form() {
  const std::optional<std::string> variable = environment_value("JOURNAL_STREAM");
  struct stat stream {};
  if (!variable || ::fstat(STDERR_FILENO, &stream) != 0) return LogLineForm::kPlain;
  return names_journal_stream(*variable, stream.st_dev, stream.st_ino) ? LogLineForm::kJournal
                                                                       : LogLineForm::kPlain;
}

Log standard_error_log() { return Log(std::make_shared<StandardErrorSink>(standard_error_form())); }

}  // namespace tidewell::platform
