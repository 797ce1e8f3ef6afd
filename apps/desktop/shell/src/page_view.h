// The web view that shows the page: created once, when the main window is
// first shown. Internal to the shell.
#pragma once

#include <gtk/gtk.h>

#include "tidewell/shell/assets.h"
#include "tidewell/shell/bridge.h"

namespace tidewell::shell {

// A web view on an ephemeral context (nothing written to the user's folders)
// that serves `page` under the program's scheme, shows only the program's own
// origin, cancels downloads and sends the page's commands to `dispatch`. Both
// references must outlive the view. The view is already loading the window's page.
// With `automation`, a WebDriver session (WebKitWebDriver) may drive this view.
GtkWidget* create_page_view(const AssetTable& page, const Dispatcher& dispatch, bool automation);

// True when uri lies under the program's origin ("tidewell://app/...").
bool is_own_page_uri(const char* uri);

}  // namespace tidewell::shell
