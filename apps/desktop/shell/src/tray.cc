#include "tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "tidewell/shell/app_config.h"
#include "tidewell/shell/icons.h"

namespace tidewell::shell {

namespace fs = std::filesystem;

namespace {

struct Tray {
  TrayActions actions;
  AppIndicator* indicator = nullptr;
};

Status write_tray_image(const fs::path& file) {
  const IconPixels& pixels = tray_icon_rgba();
  GdkPixbuf* image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide,
                                              kIconSide, kIconSide * 4, nullptr, nullptr);
  const fs::path temp = file.string() + ".tmp";
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(image, temp.c_str(), "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail_message("cannot write the tray image " + temp.string() + ": " + text);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(Error::io(errno));
  return {};
}

void run_action(GtkMenuItem* item, gpointer data) {
  const auto* action =
      static_cast<const std::function<void()>*>(g_object_get_data(G_OBJECT(item), "tw-action"));
  (void)data;
  if (action != nullptr && *action) (*action)();
}

GtkWidget* add_item(GtkWidget* menu, const char* id, const char* text,
                    const std::function<void()>& action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  gtk_widget_set_name(item, id);
  g_object_set_data(G_OBJECT(item), "tw-action", const_cast<std::function<void()>*>(&action));
  g_signal_connect(item, "activate", G_CALLBACK(&run_action), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

}  // namespace

Status build_tray(const fs::path& runtime_folder, TrayActions actions) {
  // Kept for the life of the process: the menu's items point into it.
  static std::unique_ptr<Tray> tray;
  if (tray) return fail_message("the tray already exists");
  tray = std::make_unique<Tray>();
  tray->actions = std::move(actions);

  // The image is named by its full path, not by a theme folder plus a name: with
  // a theme folder set, the indicator's fallback to a plain status icon (no
  // StatusNotifier host on the bus) reads past the end of GTK's search-path
  // array in libayatana-appindicator 0.5.90.
  const fs::path image = runtime_folder / (std::string(kIdentifier) + "-tray.png");
  TW_RETURN_IF_ERROR(write_tray_image(image));

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open = add_item(menu, "open", "Open Tidewell", tray->actions.open);
  add_item(menu, "pause", "Pause protection", tray->actions.pause);
  add_item(menu, "resume", "Resume protection", tray->actions.resume);
  GtkWidget* separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
  gtk_widget_show(separator);
  add_item(menu, "quit", "Quit", tray->actions.quit);

  const std::string id(kIdentifier);
  tray->indicator =
      app_indicator_new(id.c_str(), image.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (tray->indicator == nullptr) return fail_message("cannot create the tray icon");
  const std::string tooltip(kTrayTooltip);
  app_indicator_set_title(tray->indicator, tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(tray->indicator, open);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace tidewell::shell
