/*
 * Puts the tray icon on the desktop and runs the caller's actions from its menu. Building writes
 * the icon as a PNG file, fills a GTK menu and then hands both to the indicator. The menu items
 * hold plain pointers into the tray's own copy of the actions, so the tray must stay at one
 * address and cut those connections before it goes.
 */
#include "tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>

#include "tidewell/platform/file.h"
#include "tidewell/shell/app_config.h"
#include "tidewell/shell/icons.h"

namespace tidewell::shell {

namespace fs = std::filesystem;

namespace {

Status write_tray_image(const fs::path& file) {
  const IconPixels& pixels = tray_icon_rgba();
  // The pixbuf borrows the pixels without copying or freeing them. A row is kIconSide * 4 bytes:
  // four channels of 8 bits, with no padding.
  g_autoptr(GdkPixbuf) image =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide,
                               kIconSide * 4, nullptr, nullptr);
  // Saved beside the target first, so a failed save leaves an image already there untouched.
  const fs::path temp = file.string() + ".tmp";
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_save(image, temp.c_str(), "png", &error, nullptr)) {
    const std::string text = error != nullptr ? error->message : "unknown error";
    return fail_message("cannot write the tray image " + temp.string() + ": " + text);
  }
  return platform::replace_file_atomically(temp, file);
}

void run_action(GtkMenuItem*, gpointer action) {
  const auto* run = static_cast<const std::function<void()>*>(action);
  // An action left unset is skipped, since calling an empty std::function throws.
  if (*run) (*run)();
}

}  // namespace

Tray::Tray(TrayActions actions)
    : actions_(std::move(actions)), menu_(hold_object(gtk_menu_new())) {}

Tray::~Tray() {
  // The items point into actions_: they must not outlive it.
  gtk_container_foreach(
      GTK_CONTAINER(menu_.get()),
      [](GtkWidget* item, gpointer) {
        // Matched by function alone, whatever action an item carries; the separator has no such
        // handler and is passed over.
        g_signal_handlers_disconnect_matched(item, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&run_action), nullptr);
      },
      nullptr);
}

// The signal keeps `action` itself, not a copy, so it must point to a function that lives until
// the destructor disconnects the item.
GtkWidget* Tray::add_item(const char* id, const char* text, const std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  gtk_widget_set_name(item, id);
  g_signal_connect(item, "activate", G_CALLBACK(&run_action),
                   const_cast<std::function<void()>*>(action));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
  gtk_widget_show(item);
  return item;
}

Result<std::unique_ptr<Tray>> Tray::build(const fs::path& runtime_folder, TrayActions actions) {
  // The image is named by its full path, not by a theme folder plus a name: with
  // a theme folder set, the indicator's fallback to a plain status icon (no
  // StatusNotifier host on the bus) reads past the end of GTK's search-path
  // array in libayatana-appindicator 0.5.90.
  const fs::path image = runtime_folder / (std::string(kIdentifier) + "-tray.png");
  TW_RETURN_IF_ERROR(write_tray_image(image));

  // On the heap before any item is added: the addresses taken below stay valid when the pointer is
  // returned.
  auto tray = std::make_unique<Tray>(std::move(actions));
  GtkWidget* open = tray->add_item("open", "Open Tidewell", &tray->actions_.open);
  tray->add_item("pause", "Pause protection", &tray->actions_.pause);
  tray->add_item("resume", "Resume protection", &tray->actions_.resume);
  GtkWidget* separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_.get()), separator);
  gtk_widget_show(separator);
  tray->add_item("quit", "Quit", &tray->actions_.quit);

  const std::string id(kIdentifier);
  tray->indicator_.reset(
      app_indicator_new(id.c_str(), image.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!tray->indicator_) return fail_message("cannot create the tray icon");
  AppIndicator* indicator = tray->indicator_.get();
  const std::string tooltip(kTrayTooltip);
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu_.get()));
  app_indicator_set_secondary_activate_target(indicator, open);
  // A new indicator is passive, so this comes last, once the title and menu are in place.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

}  // namespace tidewell::shell
