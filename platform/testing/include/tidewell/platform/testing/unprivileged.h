// Tests of what an ordinary user meets (folder and file modes) from a test
// process that may run as root, as CI does: root passes every permission check,
// so the check runs in a child process that drops to the user nobody first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tidewell/common/result.h"

namespace tidewell::platform::testing {

inline constexpr uid_t kNobody = 65534;

// When this process runs as root: hands path and everything below it (links
// not followed) to user and group nobody, so that the modes an unprivileged
// child meets are the owner's, as for a user in their own folder. Otherwise
// nothing.
Status give_to_unprivileged(const std::filesystem::path& path);

// When this process runs as root: drops it to user and group nobody, with no
// supplementary groups, for good. Otherwise nothing. Meant for a child just
// forked, before it runs the check or execs a program.
Status drop_to_unprivileged();

// Runs fn in a forked child that first drops to nobody (when root) and returns
// the text fn returned, passed back through a pipe. fn runs in another process:
// it must not use the test's assertions, only report through its text. A child
// that ends abnormally gives a text that says so. Fails only when no
// unprivileged child could run (the privileges could not be dropped): the test
// is then skipped with that reason.
Result<std::string> run_unprivileged(const std::function<std::string()>& fn);

// run_unprivileged without dropping anything: for a check that may kill its
// process (a signal) or changes it for good (a lowered limit). A child killed
// by a signal gives a text that names the signal.
Result<std::string> run_in_child(const std::function<std::string()>& fn);

}  // namespace tidewell::platform::testing
