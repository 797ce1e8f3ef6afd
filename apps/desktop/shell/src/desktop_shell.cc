#include "tidewell/shell/desktop_shell.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "page_context.h"
#include "page_view.h"
#include "tidewell/platform/paths.h"
#include "tidewell/platform/runtime_folder.h"
#include "tidewell/platform/user_folders.h"
#include "tidewell/shell/app_config.h"
#include "tidewell/shell/icons.h"
#include "tidewell/shell/single_instance.h"
#include "tidewell/shell/start_options.h"
#include "tray.h"

namespace tidewell::shell {

namespace {

[[noreturn]] void exit_now(int code) {
  std::fflush(stderr);
  std::fflush(stdout);
  ::_exit(code);
}

int build_failure(const std::string& detail) {
  std::fprintf(stderr, "error while building %s: %s\n", std::string(kProductName).c_str(),
               detail.c_str());
  return 1;
}

struct MainWindow {
  const AssetTable* page = nullptr;
  Dispatcher dispatch;
  bool automation = false;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;  // created when the window is shown without one
  unsigned release_view_after_seconds = 0;
  guint release_timer = 0;  // runs while the window is hidden with a view
};

// --- Letting a hidden window's web view go -----------------------------------

void cancel_view_release(MainWindow& main) {
  if (main.release_timer != 0) g_source_remove(main.release_timer);
  main.release_timer = 0;
}

gboolean on_view_release_due(gpointer data) {
  auto& main = *static_cast<MainWindow*>(data);
  main.release_timer = 0;
  if (main.view != nullptr && !gtk_widget_get_visible(main.window)) {
    // The web process ends with its last view. The memory the page held here
    // goes back to the system, not just to the allocator's free lists.
    forget_page_view(main.view);
    gtk_widget_destroy(main.view);
    main.view = nullptr;
    malloc_trim(0);
  }
  return G_SOURCE_REMOVE;
}

void on_window_hidden(GtkWidget*, gpointer data) {
  auto& main = *static_cast<MainWindow*>(data);
  cancel_view_release(main);
  if (main.view != nullptr) {
    main.release_timer =
        g_timeout_add_seconds(main.release_view_after_seconds, &on_view_release_due, &main);
  }
}

void on_window_shown(GtkWidget*, gpointer data) {
  cancel_view_release(*static_cast<MainWindow*>(data));
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  // The window is only ever hidden: the program lives on in the tray.
  gtk_widget_hide(window);
  return TRUE;
}

GtkWidget* create_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title(kMainWindow.title);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kMainWindow.width, kMainWindow.height);
  GdkGeometry limits{};
  limits.min_width = kMainWindow.min_width;
  limits.min_height = kMainWindow.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (kMainWindow.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  const IconPixels& pixels = window_icon_rgba();
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide,
                                             kIconSide, kIconSide * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), nullptr);
  // The web view comes (and paints) later than the window's first frame.
  show_page_background(window);
  return window;
}

void show_window(MainWindow& main) {
  if (main.window == nullptr) return;
  if (main.view == nullptr) {
    main.view = create_page_view(*main.page, main.dispatch, main.automation);
    gtk_container_add(GTK_CONTAINER(main.window), main.view);
    gtk_widget_show(main.view);
  }
  gtk_widget_show(main.window);
  gtk_window_present(GTK_WINDOW(main.window));
}

using FolderChosen = std::function<void(std::optional<std::string>)>;

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer) {
  auto* done = static_cast<FolderChosen*>(g_object_get_data(G_OBJECT(dialog), "tw-done"));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path != nullptr) chosen = path;
  }
  FolderChosen callback = done != nullptr ? std::move(*done) : FolderChosen();
  g_object_unref(dialog);  // drops `done` with it
  if (callback) callback(std::move(chosen));
}

void choose_folder(MainWindow& main, FolderChosen done) {
  GtkFileChooserNative* picker = gtk_file_chooser_native_new(
      "Choose a folder", main.window != nullptr ? GTK_WINDOW(main.window) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(picker), TRUE);
  if (auto home = platform::home_folder()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(picker), home->c_str());
  }
  auto owned = std::make_unique<FolderChosen>(std::move(done));
  g_object_set_data_full(G_OBJECT(picker), "tw-done", owned.release(), [](gpointer data) {
    std::unique_ptr<FolderChosen>(static_cast<FolderChosen*>(data));
  });
  g_signal_connect(picker, "response", G_CALLBACK(&on_picker_response), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker));
}

}  // namespace

int run_desktop(int argc, char** argv, const AssetTable& page, SetupStep setup,
                DesktopOptions options) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool hidden = starts_hidden(arguments);

  // A second copy hands over before it has any window, state or thread.
  auto folder = platform::private_runtime_folder(kIdentifier);
  if (!folder) {
    return build_failure("cannot prepare the private folder for its lock and socket: " +
                         folder.error().chain());
  }
  Handover handover{arguments, ""};
  if (auto cwd = platform::current_directory()) handover.working_folder = cwd->string();
  auto instance = SingleInstance::acquire(*folder, handover);
  if (!instance) {
    return build_failure("cannot tell whether another copy is running: " +
                         instance.error().chain());
  }
  if (!instance->primary) return 0;

  g_set_prgname(std::string(kPackageName).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(&argc, &argv)) return build_failure("cannot open the display");

  static MainWindow main;
  main.page = &page;
  main.automation = options.allow_automation && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  main.window = create_window();
  main.release_view_after_seconds = options.release_hidden_view_after_seconds;
  g_signal_connect(main.window, "hide", G_CALLBACK(&on_window_hidden), &main);
  g_signal_connect(main.window, "show", G_CALLBACK(&on_window_shown), &main);

  static ShellHandles handles;
  handles.show_main_window = [] { show_window(main); };
  handles.hide_main_window = [] {
    if (main.window != nullptr) gtk_widget_hide(main.window);
  };
  handles.choose_folder = [](FolderChosen done) { choose_folder(main, std::move(done)); };
  handles.exit = [](int code) { exit_now(code); };

  instance->primary->listen([](Handover second) {
    // A copy started at login leaves the running copy's window as it is.
    if (!starts_hidden(second.arguments)) show_window(main);
  });

  auto hooks = setup(handles, hidden);
  if (!hooks) {
    std::fprintf(stderr, "Failed to setup app: %s\n", hooks.error().chain().c_str());
    exit_now(1);
  }
  main.dispatch = std::move(hooks->dispatch);
  TrayActions tray = std::move(hooks->tray);
  if (!tray.open) tray.open = handles.show_main_window;
  if (!tray.quit) tray.quit = [] { exit_now(0); };
  if (auto built = build_tray(*folder, std::move(tray)); !built) {
    std::fprintf(stderr, "Failed to setup app: %s\n", built.error().chain().c_str());
    exit_now(1);
  }

  if (!hidden) show_window(main);
  gtk_main();
  return 0;
}

}  // namespace tidewell::shell
