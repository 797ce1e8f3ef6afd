/*
 * Splits a file name at its last dot.
 */
#include "file_name_parts.h"

namespace tidewell::service {

FileNameParts split_file_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  // In ".." the last dot is at 1, so only the name test catches it.
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    return {std::string(name), std::nullopt};
  }
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

}  // namespace tidewell::service
