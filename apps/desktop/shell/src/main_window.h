// The program's one window: made hidden at start, only ever hidden when the
// user closes it, given a web view when it is shown without one, and rid of
// that view once it has stayed hidden a while. Owns the page view and the web
// context every view of it shares, and keeps the page's session storage from
// one view to the next, so the page comes back where the user left it.
// Internal to the shell; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gobject_ptr.h"
#include "page_view.h"
#include "tidewell/shell/assets.h"
#include "tidewell/shell/bridge.h"

namespace tidewell::shell {

class MainWindow {
 public:
  using FolderChosen = std::function<void(std::optional<std::string> folder)>;

  // `page` must outlive the window. The web view goes
  // `release_view_after_seconds` after the window is hidden. The page's
  // console warnings and errors go to `log`.
  MainWindow(const AssetTable& page, bool automation, unsigned release_view_after_seconds, Log log);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The page's commands go here once the view exists; set before the first show.
  void set_dispatcher(Dispatcher dispatch) { dispatch_ = std::move(dispatch); }

  // Shows and focuses the window, making its web view when it has none.
  void show();
  void hide();

  // The native folder picker over the window, starting in the home folder;
  // returns at once and `done` runs when it closes. No nested main loop runs.
  void choose_folder(FolderChosen done);

 private:
  PageView& ensure_view();
  // Reads the page's session storage, then lets the view go, unless the
  // window was shown meanwhile.
  void release_view();
  void drop_view();
  void cancel_view_release();

  static void on_hidden(GtkWidget*, gpointer self);
  static void on_shown(GtkWidget*, gpointer self);
  static gboolean on_view_release_due(gpointer self);
  static gboolean on_session_overdue(gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_wants_view(WebKitAutomationSession*, gpointer self);

  const bool automation_;
  const unsigned release_view_after_seconds_;
  const Log log_;
  Dispatcher dispatch_;
  // The session storage of the page last let go, for the next view's page.
  std::optional<std::string> kept_session_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<PageView> view_;  // dropped after the window below
  WindowPtr window_;
  guint release_timer_ = 0;  // runs while the window is hidden with a view
  guint session_timer_ = 0;  // runs while the page is asked for its session
};

}  // namespace tidewell::shell
