// The real shell serving the test page, with the few commands the page's own
// checks call: "echo" answers its arguments, "fail" fails with a chain whose
// outermost message the page must see, "later" answers from a later turn of the
// main loop, "report" prints the page's results on standard output, and
// "choose_folder" shows the folder picker and answers the chosen folder (or
// null), "picked" prints that answer, "confirmed" prints the answer of a
// script dialog, and "still_here" (sent after the page
// tried to leave its origin) prints where the page is and ends the program.
// The tray's pause and resume print "tray pause" and "tray resume".
#include <glib.h>

#include <cstdio>
#include <memory>
#include <span>

#include <nlohmann/json.hpp>

#include "tidewell/platform/standard_error_log.h"
#include "tidewell/shell/assets.h"
#include "tidewell/shell/desktop_shell.h"

namespace tidewell::shell {
std::span<const EmbeddedFile> fixture_page_files();
}

int main(int argc, char** argv) {
  using namespace tidewell::shell;
  static const AssetTable page(fixture_page_files());
  return run_desktop(
      argc, argv, page,
      [](ShellHandles& shell, bool) {
        ServiceBinding hooks;
        hooks.dispatch = [&shell](std::string command, std::string args, Reply reply) {
          if (command == "echo") {
            reply(args);
          } else if (command == "fail") {
            reply(
                tl::unexpected(tidewell::Error::message("disk on fire").context("outer message")));
          } else if (command == "later") {
            auto pending = std::make_unique<Reply>(std::move(reply));
            auto answer = std::make_unique<std::string>(std::move(args));
            struct Later {
              std::unique_ptr<Reply> reply;
              std::unique_ptr<std::string> args;
            };
            auto later = std::make_unique<Later>(Later{std::move(pending), std::move(answer)});
            g_timeout_add(
                50,
                [](gpointer data) -> gboolean {
                  std::unique_ptr<Later> owned(static_cast<Later*>(data));
                  (*owned->reply)(*owned->args);
                  return G_SOURCE_REMOVE;
                },
                later.release());
          } else if (command == "choose_folder") {
            shell.choose_folder([reply = std::move(reply)](std::optional<std::string> folder) {
              reply(folder ? nlohmann::json(*folder).dump() : std::string("null"));
            });
          } else if (command == "report" || command == "picked" || command == "confirmed") {
            std::printf("%s %s\n", command.c_str(), args.c_str());
            std::fflush(stdout);
            reply(std::string("null"));
          } else if (command == "still_here") {
            std::printf("still_here %s\n", args.c_str());
            reply(std::string("null"));
            shell.exit(0);
          } else {
            reply(tl::unexpected(tidewell::Error::message("unknown command: " + command)));
          }
        };
        hooks.tray.pause = [] {
          std::printf("tray pause\n");
          std::fflush(stdout);
        };
        hooks.tray.resume = [] {
          std::printf("tray resume\n");
          std::fflush(stdout);
        };
        return tidewell::Result<ServiceBinding>(std::move(hooks));
      },
      DesktopOptions{.allow_automation = true,
                     .stall_report = std::nullopt,
                     .log = tidewell::platform::standard_error_log()});
}
