// The web view that shows the page, with the command bridge behind it: made
// when the main window is shown without one, let go again after the window
// has been hidden a while, and owned by the main window. Internal to the
// shell; main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "gobject_ptr.h"
#include "tidewell/common/log.h"
#include "tidewell/shell/bridge.h"

namespace tidewell::shell {

class PageView {
 public:
  // A web view on `context` (see new_page_web_context) that shows only the
  // program's own origin, paints the page's background until the page does,
  // reloads the page when its web process dies and sends the page's commands
  // to `dispatch`. The page's console warnings and errors (uncaught ones
  // included) go to `log`. `session` (see read_session) is put back into the
  // page's session storage before its first script runs, key by key where the
  // page has none of its own. The view starts loading the window's page at
  // once. With `automation`, a WebDriver session (WebKitWebDriver) may drive
  // it, and the page's whole console is printed on standard output as
  // "CONSOLE LEVEL text" lines.
  PageView(WebKitWebContext* context, Dispatcher dispatch, bool automation, Log log,
           const std::optional<std::string>& session);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* web_view() const { return view_.get(); }

  // Reads the page's session storage, for a later view's page to start where
  // this one was; `done` runs on the main thread with its entries as JSON text
  // ([[key, value], ...]), or nullopt when the page did not answer. Not run
  // when this view goes first.
  void read_session(std::function<void(std::optional<std::string>)> done);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                 gpointer self);

  const Dispatcher dispatch_;
  const bool automation_;
  const Log log_;
  GObjectPtr<GCancellable> cancel_on_drop_;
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
