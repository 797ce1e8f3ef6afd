// The web view that shows the page: created when the main window is shown
// without one, and let go again after the window has been hidden a while.
// Internal to the shell.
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

// Detaches `view` from the command bridge before the caller destroys it: a
// reply still in flight then goes nowhere, and the page's script context is
// let go with the view.
void forget_page_view(GtkWidget* view);

// True when uri lies under the program's origin ("tidewell://app/...").
bool is_own_page_uri(const char* uri);

}  // namespace tidewell::shell
