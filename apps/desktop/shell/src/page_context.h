// The web engine's side of the page: the one web context of the process and
// the settings of a page view, both sized for one small page that talks only
// to the program. Internal to the shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gobject_ptr.h"
#include "tidewell/shell/assets.h"

namespace tidewell::shell {

// A new web context for the page views. The main window makes one and keeps
// it for its life, so a view made again later finds its scheme and limits in
// place. It is ephemeral (WebKit writes nothing to the user's folders), serves
// `page` under the program's scheme (registered as secure and CORS-enabled),
// cancels every download and caches for a single document. With `automation`,
// a WebDriver session may drive it. `page` must outlive the context.
GObjectPtr<WebKitWebContext> new_page_web_context(const AssetTable& page, bool automation);

// The settings a page view is made with.
GObjectPtr<WebKitSettings> new_page_settings();

// The page's own background colour (kPageBackground), which the window and the
// view show until the page paints.
GdkRGBA page_background();
// Gives `window` that background, in place of the theme's.
void show_page_background(GtkWidget* window);

}  // namespace tidewell::shell
