// Opening a file below a folder the user chose without following a link on
// the way, the same on every system over the held folders.
#include <cerrno>

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/held_folder.h"

namespace tidewell::platform {

Result<OpenedFile> open_beneath(const fs::path& anchor, const fs::path& path) {
  const fs::path relative = path.lexically_relative(anchor);
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
    return fail(Error::io(EINVAL));
  }
  TW_ASSIGN_OR_RETURN(HeldFolder folder, HeldFolder::open(anchor));
  const fs::path parent = relative.parent_path();
  for (const fs::path& part : parent) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail(Error::io(EINVAL));
    TW_ASSIGN_OR_RETURN(folder, folder.child(path_bytes(part), /*create=*/false));
  }
  const std::string name = path_bytes(relative.filename());
  if (name.empty() || name == "." || name == "..") return fail(Error::io(EINVAL));
  return folder.open_for_read(name);
}

}  // namespace tidewell::platform
