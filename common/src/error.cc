/*
 * Builds errors and turns them into text. Each factory fixes the kind and the root text once;
 * later calls only add to them. Contexts are appended at the back, so the last element is the
 * outermost, and the readers that list them go through the vector in reverse and end with the
 * root. The place set by at() is kept apart from the contexts, and only chain() here puts it into
 * a message.
 */
#include "tidewell/common/error.h"

#include <cstring>

namespace tidewell {

Error Error::message(std::string text) { return Error(ErrorKind::kMessage, std::move(text)); }

Error Error::condition(Condition condition, std::string text) {
  Error e(ErrorKind::kMessage, std::move(text));
  e.condition_ = condition;
  return e;
}

Error Error::io(int errno_value) {
  return io(std::error_code(errno_value, std::generic_category()));
}

Error Error::io(std::error_code code) {
  Error e(ErrorKind::kIo, code.message() + " (os error " + std::to_string(code.value()) + ")");
  e.io_code_ = code;
  e.native_code_ = code.value();
  return e;
}

Error Error::sqlite(int extended_code, std::string text) {
  Error e(ErrorKind::kSqlite, std::move(text));
  e.native_code_ = extended_code;
  return e;
}

Error Error::zstd(size_t code, std::string text) {
  Error e(ErrorKind::kZstd, std::move(text));
  e.native_code_ = static_cast<int>(code);
  return e;
}

// detail is appended with no separator, so it brings its own leading space, as in " to /b". A
// second call replaces the earlier place.
Error& Error::at(std::string_view operation, std::string path, std::string_view detail) & {
  place_.assign(operation).append(" ").append(path).append(detail);
  place_path_ = std::move(path);
  return *this;
}

Error&& Error::at(std::string_view operation, std::string path, std::string_view detail) && {
  at(operation, std::move(path), detail);
  return std::move(*this);
}

Error& Error::context(std::string text) & {
  contexts_.push_back(std::move(text));
  return *this;
}

Error&& Error::context(std::string text) && {
  contexts_.push_back(std::move(text));
  return std::move(*this);
}

// A system code (a Windows error) matches the errno value of its condition:
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND are both ENOENT.
bool Error::is_io(int errno_value) const {
  if (kind_ != ErrorKind::kIo) return false;
  // Values compare directly only in the generic category, where they are errno values; a code of
  // another category has its own numbering and is mapped to a condition first.
  if (io_code_.category() == std::generic_category()) return io_code_.value() == errno_value;
  return io_code_.default_error_condition() ==
         std::error_condition(errno_value, std::generic_category());
}

const std::string& Error::outermost() const {
  return contexts_.empty() ? root_text_ : contexts_.back();
}

std::vector<std::string> Error::messages() const {
  std::vector<std::string> out(contexts_.rbegin(), contexts_.rend());
  out.push_back(root_text_);
  return out;
}

std::string Error::chain() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  // A context that names the path already says where; the place would only
  // repeat it.
  bool named = false;
  // With place "open /a/b", the context "load settings" gives "load settings: open /a/b: " and the
  // root, while "read /a/b" already holds the path and gives "read /a/b: " and the root.
  for (const auto& c : contexts_) {
    if (c.find(place_path_) != std::string::npos) named = true;
  }
  if (!place_.empty() && !named) {
    out += place_;
    out += ": ";
  }
  out += root_text_;
  return out;
}

bool Error::has_message(std::string_view text) const {
  if (root_text_ == text) return true;
  for (const auto& c : contexts_) {
    if (c == text) return true;
  }
  return false;
}

}  // namespace tidewell
