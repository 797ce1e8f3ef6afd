// The web view that shows the page, with the command bridge behind it: made
// when the main window is shown without one, let go again after the window
// has been hidden a while, and owned by the main window. Internal to the
// shell; main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gobject_ptr.h"
#include "tidewell/shell/bridge.h"

namespace tidewell::shell {

class PageView {
 public:
  // A web view on `context` (see new_page_web_context) that shows only the
  // program's own origin, paints the page's background until the page does,
  // reloads the page when its web process dies and sends the page's commands
  // to `dispatch`. The view starts loading the window's page at once. With
  // `automation`, a WebDriver session (WebKitWebDriver) may drive it.
  PageView(WebKitWebContext* context, Dispatcher dispatch, bool automation);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* web_view() const { return view_.get(); }

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);

  const Dispatcher dispatch_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  // The JavaScript context the page's messages arrive in: dropping its last
  // reference after a reply would tear its JavaScriptCore VM down and build a
  // new one for the next message.
  GObjectPtr<JSCContext> script_context_;
};

// True when uri lies under the program's origin ("tidewell://app/...").
bool is_own_page_uri(const char* uri);

}  // namespace tidewell::shell
