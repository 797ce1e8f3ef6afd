#include "tidewell/common/log.h"

namespace tidewell {

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kNotice:
      return "notice";
  }
  return "unknown";
}

}  // namespace tidewell
