// The program's one window: made hidden at start, only ever hidden when the
// user closes it, and given its web view when it is first shown. Owns the
// page view. Internal to the shell; main thread only.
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

  // `page` must outlive the window.
  MainWindow(const AssetTable& page, bool automation);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The page's commands go here once the view exists; set before the first show.
  void set_dispatcher(Dispatcher dispatch) { dispatch_ = std::move(dispatch); }

  // Shows and focuses the window; the web view is made on the first call.
  void show();
  void hide();

  // The native folder picker over the window, starting in the home folder;
  // returns at once and `done` runs when it closes. No nested main loop runs.
  void choose_folder(FolderChosen done);

 private:
  const AssetTable& page_;
  const bool automation_;
  Dispatcher dispatch_;
  std::unique_ptr<PageView> view_;  // dropped after the window below
  WindowPtr window_;
};

}  // namespace tidewell::shell
