// The one error value of the program: a root cause that code can inspect (an errno
// code, a SQLite result code, a zstd error or a plain message, which may carry a
// Condition) under a list of context messages, innermost first. Values are plain
// data: copy and move freely.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tidewell {

enum class ErrorKind {
  kMessage,  // a plain message of our own, no cause underneath
  kIo,       // an operating-system error (errno)
  kSqlite,   // a SQLite extended result code
  kZstd,     // a zstd error code
};

// The program's own failure conditions that other code decides on (whether a
// change is retried, whether a rename goes another way). Set where the message
// is made, next to its text; code branches on the condition, never on the words.
enum class Condition {
  kNone,                  // not one of the conditions below
  kPathMissing,           // "path does not exist: {}"
  kPathEscapesRoot,       // "path escapes filesystem root: {}"
  kNotRegularFile,        // "snapshot source is not a regular file"
  kSourceChanged,         // "source changed while snapshot was being captured: {}"
  kRenameTargetTracked,   // "rename target is already tracked: {}"
  kEstimateExceedsQuota,  // "Time Engine snapshot estimate {} exceeds quota {}"
  kQuotaCannotMakeRoom,   // "Time Engine quota cannot make room: ..."
  kSafetyReserveReached,  // "Time Engine safety reserve reached: ..."
  kCaptureStopped,        // "capture stopped before it was recorded: {}"
  kEntryReplaced,         // "another entry has the name of the file written"
  kInputRefused,          // a command's input refused before anything changed
};

class Error {
 public:
  // A plain message with no cause attached.
  static Error message(std::string text);
  // A plain message of one of our own conditions.
  static Error condition(Condition condition, std::string text);
  // An operating-system error from an errno value, described by strerror.
  static Error io(int errno_value);
  static Error io(std::error_code code);
  // A SQLite failure: the extended result code and sqlite3_errmsg() text.
  static Error sqlite(int extended_code, std::string text);
  static Error zstd(size_t code, std::string text);

  // Says where an operating-system error happened: the operation and the path
  // it was given, then any detail ("open /a/b", "move /a to /b"). Not a
  // context message: chain() shows it just above the root unless an outer
  // context already names the path, and outermost(), messages() and
  // has_message() leave it out, so a page that shows the bare system error
  // keeps showing it.
  Error& at(std::string_view operation, std::string path, std::string_view detail = {}) &;
  Error&& at(std::string_view operation, std::string path, std::string_view detail = {}) &&;
  // The place as chain() would show it with no context; empty when not said.
  const std::string& place() const { return place_; }

  // Adds an outer context message; the previous outermost becomes its cause.
  Error& context(std::string text) &;
  Error&& context(std::string text) &&;

  ErrorKind kind() const { return kind_; }
  // The errno-based code for kIo roots; empty otherwise.
  std::error_code io_code() const { return io_code_; }
  // The SQLite extended result code for kSqlite roots; 0 otherwise.
  int sqlite_code() const { return kind_ == ErrorKind::kSqlite ? native_code_ : 0; }
  // The condition of a plain-message root; kNone for every other root. Context
  // messages added above it say where, and leave it unchanged.
  Condition condition() const { return condition_; }
  // True when the root is an I/O error with this errno value, or a system code
  // (a Windows error) whose generic condition is that value.
  bool is_io(int errno_value) const;

  // The text of the outermost message alone (what the page shows).
  const std::string& outermost() const;
  // The root's own text (the innermost message).
  const std::string& root_message() const { return root_text_; }
  // Every message, outermost first, joined by ": ".
  std::string chain() const;
  // Every message, outermost first.
  std::vector<std::string> messages() const;
  // True when any message of the chain equals text exactly.
  bool has_message(std::string_view text) const;

 private:
  Error(ErrorKind kind, std::string root_text) : kind_(kind), root_text_(std::move(root_text)) {}

  ErrorKind kind_;
  std::string root_text_;
  std::error_code io_code_;
  int native_code_ = 0;
  Condition condition_ = Condition::kNone;
  std::string place_;                  // empty: not said
  std::string place_path_;             // the path named in place_
  std::vector<std::string> contexts_;  // innermost first
};

}  // namespace tidewell
