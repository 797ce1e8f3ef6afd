// Permission bits of files, so that a file written in another's place (a
// restore over it, a copy beside it) stays as private or as executable as the
// file it stands for. Errors are the operating system's, with no context.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// The permission bits (rwx for owner, group, others, and setuid, setgid,
// sticky) of what the path names, links followed.
Result<uint32_t> permission_bits(const std::filesystem::path& path);

// Sets the permission bits of an open file.
Status set_permission_bits(int fd, uint32_t bits);

}  // namespace tidewell::platform
