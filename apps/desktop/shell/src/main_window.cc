#include "main_window.h"

#include <malloc.h>

#include <utility>

#include "page_context.h"
#include "tidewell/platform/user_folders.h"
#include "tidewell/shell/app_config.h"
#include "tidewell/shell/icons.h"

namespace tidewell::shell {

namespace {

// A page that has not answered by then (a hung web process) is let go without
// its session: the memory matters more than the way back.
constexpr guint kSessionAnswerSeconds = 10;

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  // The window is only ever hidden: the program lives on in the tray.
  gtk_widget_hide(window);
  return TRUE;
}

WindowPtr create_window() {
  WindowPtr window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* shown = GTK_WINDOW(window.get());
  const std::string title(kMainWindow.title);
  gtk_window_set_title(shown, title.c_str());
  gtk_window_set_default_size(shown, kMainWindow.width, kMainWindow.height);
  GdkGeometry limits{};
  limits.min_width = kMainWindow.min_width;
  limits.min_height = kMainWindow.min_height;
  gtk_window_set_geometry_hints(shown, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (kMainWindow.centred) gtk_window_set_position(shown, GTK_WIN_POS_CENTER);
  const IconPixels& pixels = window_icon_rgba();
  g_autoptr(GdkPixbuf) icon =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide,
                               kIconSide * 4, nullptr, nullptr);
  gtk_window_set_icon(shown, icon);
  g_signal_connect(window.get(), "delete-event", G_CALLBACK(&on_delete), nullptr);
  // The web view comes (and paints) later than the window's first frame.
  show_page_background(window.get());
  return window;
}

using FolderChosen = MainWindow::FolderChosen;

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer) {
  // Our reference, taken when the picker was shown.
  g_autoptr(GtkFileChooserNative) picker = GTK_FILE_CHOOSER_NATIVE(dialog);
  auto* done = static_cast<FolderChosen*>(g_object_get_data(G_OBJECT(dialog), "tw-done"));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path != nullptr) chosen = path;
  }
  FolderChosen callback = done != nullptr ? std::move(*done) : FolderChosen();
  if (callback) callback(std::move(chosen));
}

}  // namespace

MainWindow::MainWindow(const AssetTable& page, bool automation, unsigned release_view_after_seconds,
                       Log log)
    : automation_(automation),
      release_view_after_seconds_(release_view_after_seconds),
      log_(std::move(log)),
      context_(new_page_web_context(page, automation)),
      window_(create_window()) {
  g_signal_connect(window_.get(), "hide", G_CALLBACK(&MainWindow::on_hidden), this);
  g_signal_connect(window_.get(), "show", G_CALLBACK(&MainWindow::on_shown), this);
  if (automation_) {
    // The context outlives every view, so the driver's session is tied to
    // this window, which hands it whichever view is current.
    g_signal_connect(context_.get(), "automation-started",
                     G_CALLBACK(&MainWindow::on_automation_started), this);
  }
}

MainWindow::~MainWindow() {
  cancel_view_release();
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(context_.get(), this);
}

PageView& MainWindow::ensure_view() {
  if (!view_) {
    view_ = std::make_unique<PageView>(context_.get(), dispatch_, automation_, log_, kept_session_);
    gtk_container_add(GTK_CONTAINER(window_.get()), view_->widget());
    gtk_widget_show(view_->widget());
  }
  return *view_;
}

void MainWindow::show() {
  ensure_view();
  gtk_widget_show(window_.get());
  gtk_window_present(GTK_WINDOW(window_.get()));
}

void MainWindow::hide() { gtk_widget_hide(window_.get()); }

void MainWindow::release_view() {
  if (!view_ || gtk_widget_get_visible(window_.get())) return;
  // The callback does not run when the view (with the window) goes first.
  view_->read_session([this, asked = view_.get()](std::optional<std::string> session) {
    if (view_.get() != asked || gtk_widget_get_visible(window_.get())) return;
    cancel_view_release();
    // A page that did not answer leaves the last session kept.
    if (session) kept_session_ = std::move(session);
    drop_view();
  });
  session_timer_ =
      g_timeout_add_seconds(kSessionAnswerSeconds, &MainWindow::on_session_overdue, this);
}

void MainWindow::drop_view() {
  // The web process ends with its last view, and a reply still in flight
  // goes nowhere.
  gtk_container_remove(GTK_CONTAINER(window_.get()), view_->widget());
  view_.reset();
  // The memory the page held here goes back to the system, not just to the
  // allocator's free lists.
  malloc_trim(0);
}

void MainWindow::cancel_view_release() {
  if (release_timer_ != 0) g_source_remove(release_timer_);
  release_timer_ = 0;
  if (session_timer_ != 0) g_source_remove(session_timer_);
  session_timer_ = 0;
}

void MainWindow::on_hidden(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->cancel_view_release();
  if (window->view_) {
    window->release_timer_ = g_timeout_add_seconds(window->release_view_after_seconds_,
                                                   &MainWindow::on_view_release_due, window);
  }
}

void MainWindow::on_shown(GtkWidget*, gpointer self) {
  static_cast<MainWindow*>(self)->cancel_view_release();
}

gboolean MainWindow::on_view_release_due(gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->release_timer_ = 0;
  window->release_view();
  return G_SOURCE_REMOVE;
}

gboolean MainWindow::on_session_overdue(gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->session_timer_ = 0;
  if (window->view_ && !gtk_widget_get_visible(window->window_.get())) window->drop_view();
  return G_SOURCE_REMOVE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kPackageName).c_str());
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::on_automation_wants_view),
                   self);
}

WebKitWebView* MainWindow::on_automation_wants_view(WebKitAutomationSession*, gpointer self) {
  // A driver that arrives after the view was let go gets a new one.
  return static_cast<MainWindow*>(self)->ensure_view().web_view();
}

void MainWindow::choose_folder(FolderChosen done) {
  GtkFileChooserNative* picker =
      gtk_file_chooser_native_new("Choose a folder", GTK_WINDOW(window_.get()),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(picker), TRUE);
  if (auto home = platform::home_folder()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(picker), home->c_str());
  }
  auto owned = std::make_unique<FolderChosen>(std::move(done));
  g_object_set_data_full(G_OBJECT(picker), "tw-done", owned.release(), [](gpointer data) {
    std::unique_ptr<FolderChosen>(static_cast<FolderChosen*>(data));
  });
  // The picker keeps the reference it was made with until it answers.
  g_signal_connect(picker, "response", G_CALLBACK(&on_picker_response), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker));
}

}  // namespace tidewell::shell
