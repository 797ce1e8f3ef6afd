// The process environment and the launch-at-login registration as the
// service's tests set and read them, one call for both systems.
#pragma once

#include <string>

namespace tidewell::service::testing_support {

// Sets (or replaces) an environment variable of this process; value is UTF-8.
void set_environment(const char* name, const std::string& value);
void unset_environment(const char* name);

// Keeps launch at login inside this test process: on Windows the user's
// registry hive is replaced for the process by a fresh key (removed when the
// process ends), so no test writes the real Run key; on Linux the autostart
// entry already lies below the test's own XDG_CONFIG_HOME.
void isolate_launch_at_login();

// Whether the program is registered to start at login (Linux: the autostart
// entry; Windows: the Run value).
bool launch_at_login_registered();

}  // namespace tidewell::service::testing_support
