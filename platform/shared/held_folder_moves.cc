// What the held folder does alike on every system: the identity check of an
// entry, and the forms of a move, which the system's own file carries out.
#include <optional>
#include <string>

#include "tidewell/platform/held_folder.h"

namespace tidewell::platform {

Status HeldFolder::require_file(const std::string& name, const FileIdentity& file) const {
  TW_ASSIGN_OR_RETURN(const std::optional<FileIdentity> found, identify(name));
  if (!found || !same_open_file(*found, file)) return fail(entry_replaced_error());
  return {};
}

Status HeldFolder::replace(const std::string& from, const std::string& to) const {
  return move(from, to, nullptr, nullptr, true);
}

Status HeldFolder::install_no_replace(const std::string& from, const std::string& to) const {
  return move(from, to, nullptr, nullptr, false);
}

Status HeldFolder::replace(const std::string& from, const std::string& to, const FileIdentity& file,
                           const FileIdentity& replaced) const {
  return move(from, to, &file, &replaced, true);
}

Status HeldFolder::install_no_replace(const std::string& from, const std::string& to,
                                      const FileIdentity& file) const {
  return move(from, to, &file, nullptr, false);
}

}  // namespace tidewell::platform
