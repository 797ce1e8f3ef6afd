#include "tidewell/shell/main_loop.h"

#include <glib.h>

#include <memory>
#include <utility>

namespace tidewell::shell {

void post_to_main_loop(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  // Default priority, as input events have: an answer is not put off behind
  // every redraw of a busy window.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

}  // namespace tidewell::shell
