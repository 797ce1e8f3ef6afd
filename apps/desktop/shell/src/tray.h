// The tray icon and its menu (Ayatana AppIndicator). Internal to the shell;
// main thread only.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <memory>

#include "gobject_ptr.h"
#include "tidewell/common/result.h"
#include "tidewell/shell/desktop_shell.h"

namespace tidewell::shell {

class Tray {
 public:
  // Writes the tray image into runtime_folder (the indicator takes a file, not
  // pixels) and shows the icon with the menu "Open Tidewell", "Pause
  // protection", "Resume protection", a separator and "Quit", which run
  // `actions`. The middle click (the indicator's secondary activation) runs
  // "Open Tidewell"; the indicator's title carries the tooltip text. The icon
  // stays while the Tray lives.
  static Result<std::unique_ptr<Tray>> build(const std::filesystem::path& runtime_folder,
                                             TrayActions actions);

  explicit Tray(TrayActions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  GtkWidget* add_item(const char* id, const char* text, const std::function<void()>* action);

  const TrayActions actions_;
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<AppIndicator> indicator_;
};

}  // namespace tidewell::shell
