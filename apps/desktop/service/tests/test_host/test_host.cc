// tidewell-test-host: the service behind loopback HTTP, for end-to-end tests of
// the page in a browser. Never installed. Runs the same start-up and command
// dispatcher as the program, with the user's XDG folders of its environment
// (tests point them at temporary folders).
//
//   tidewell-test-host
//
// Prints "http://127.0.0.1:PORT/ TOKEN" once listening. Answers
//   POST /invoke/COMMAND        body: the arguments object as JSON
//   POST /test/choose_folder    body: a JSON path or null, the next picker answer
// only with the header "X-Tidewell-Token: TOKEN" (403 otherwise), through the
// program's own command runner (changes one at a time in arrival order, reads
// beside them, answers back on the main loop): 200 with the JSON result, 400
// with the error text as a JSON string when the request is refused for what it
// asks (unknown command, ill-formed arguments, input a command refuses), and
// 500 with the error text only for a failure of the program itself. Every other GET serves the page
// files embedded in the program, exactly as the program serves them (the same table, the same
// content security policy and headers; "/" is the page). SIGTERM or SIGINT ends it cleanly.
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_document.h"
#include "tidewell/platform/standard_error_log.h"
#include "tidewell/service/command_runner.h"
#include "tidewell/service/dispatch.h"
#include "tidewell/service/service_startup.h"
#include "tidewell/shell/app_config.h"
#include "tidewell/shell/assets.h"
#include "tidewell/shell/main_loop.h"

namespace {

namespace fs = std::filesystem;
using tidewell::service::DispatchOutcome;
using tidewell::shell::post_to_main_loop;
using Json = nlohmann::ordered_json;

constexpr std::string_view kInvokePrefix = "/invoke/";
constexpr std::string_view kChooseFolderPath = "/test/choose_folder";
constexpr const char* kTokenHeader = "X-Tidewell-Token";

struct Host {
  tidewell::service::RunningService service;
  // Declared after the service whose state it borrows: dropped first.
  std::unique_ptr<tidewell::service::CommandRunner> runner;
  std::deque<std::optional<fs::path>> folder_answers;  // main thread only
  std::string token;
};

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using GBytesPtr = std::unique_ptr<GBytes, Freer<GBytes, g_bytes_unref>>;
using CharPtr = std::unique_ptr<char, Freer<void, g_free>>;
void unref_object(void* object) { g_object_unref(object); }
using MessagePtr = std::unique_ptr<SoupServerMessage, Freer<void, unref_object>>;

std::string random_token() {
  unsigned char bytes[24];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<size_t>(got);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 15]);
  }
  return token;
}

void respond(SoupServerMessage* msg, unsigned status, const char* type, std::string body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_json(SoupServerMessage* msg, unsigned status, const Json& value) {
  respond(msg, status, "application/json", tidewell::service::json_text(value));
}

bool token_matches(const Host& host, SoupServerMessage* msg) {
  const char* given =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), kTokenHeader);
  if (given == nullptr) return false;
  const std::string_view text(given);
  if (text.size() != host.token.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    difference |= static_cast<unsigned char>(text[i] ^ host.token[i]);
  }
  return difference == 0;
}

std::string request_body(SoupServerMessage* msg) {
  GBytesPtr bytes(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return data == nullptr ? std::string() : std::string(data, size);
}

void answer_invoke(Host& host, SoupServerMessage* msg, std::string_view encoded_name) {
  CharPtr name(g_uri_unescape_string(std::string(encoded_name).c_str(), nullptr));
  if (!name) return respond_json(msg, 400, Json("command name is not a valid URL path"));
  // The message waits, paused, for the runner's answer on the main loop.
  soup_server_message_pause(msg);
  auto held = std::make_shared<MessagePtr>(static_cast<SoupServerMessage*>(g_object_ref(msg)));
  host.runner->submit(name.get(), request_body(msg), [held](DispatchOutcome outcome) {
    post_to_main_loop([held, outcome = std::move(outcome)] {
      SoupServerMessage* waiting = held->get();
      if (outcome.answered()) {
        respond(waiting, 200, "application/json", outcome.result_text);
      } else {
        respond_json(waiting, outcome.refused_input() ? 400 : 500, Json(outcome.error_text));
      }
      soup_server_message_unpause(waiting);
    });
  });
}

void answer_folder_choice(Host& host, SoupServerMessage* msg) {
  auto parsed = tidewell::service::parse_json_document(request_body(msg));
  const auto* document = std::get_if<tidewell::service::JsonDocument>(&parsed);
  if (document == nullptr || !(document->value.is_string() || document->value.is_null())) {
    return respond_json(msg, 400, Json("expected a JSON string or null"));
  }
  if (document->value.is_null()) {
    host.folder_answers.emplace_back(std::nullopt);
  } else {
    host.folder_answers.emplace_back(fs::path(document->value.get<std::string>()));
  }
  respond_json(msg, 200, Json(nullptr));
}

void answer_page_file(SoupServerMessage* msg, std::string_view path) {
  const std::string_view page_path = path == "/" ? tidewell::shell::kMainWindow.page : path;
  tidewell::shell::ServedFile served = tidewell::shell::page_assets().serve(page_path);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  const std::string* type = served.header("Content-Type");
  for (const auto& header : served.headers) {
    if (header.name != "Content-Type") {
      soup_message_headers_replace(headers, header.name.c_str(), header.value.c_str());
    }
  }
  soup_server_message_set_status(msg, static_cast<unsigned>(served.status), nullptr);
  soup_server_message_set_response(msg, type != nullptr ? type->c_str() : nullptr, SOUP_MEMORY_COPY,
                                   served.body.data(), served.body.size());
}

void handle(SoupServer*, SoupServerMessage* msg, const char* raw_path, GHashTable*, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  const std::string_view method = soup_server_message_get_method(msg);
  const std::string_view path = raw_path;
  if (method == "POST") {
    const bool invoke = path.substr(0, kInvokePrefix.size()) == kInvokePrefix;
    if (!invoke && path != kChooseFolderPath) {
      return respond(msg, 404, "text/plain; charset=utf-8", "not found");
    }
    if (!token_matches(host, msg)) {
      return respond(msg, 403, "text/plain; charset=utf-8", "forbidden");
    }
    if (invoke) return answer_invoke(host, msg, path.substr(kInvokePrefix.size()));
    return answer_folder_choice(host, msg);
  }
  if (method == "GET" || method == "HEAD") return answer_page_file(msg, path);
  respond(msg, 405, "text/plain; charset=utf-8", "method not allowed");
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  auto host = std::make_unique<Host>();
  host->token = random_token();
  Host* raw_host = host.get();

  const tidewell::Log log = tidewell::platform::standard_error_log();
  tidewell::service::StartupOptions options;
  options.environment.log = log;
  auto started = tidewell::service::start_service(std::move(options));
  if (!started) {
    std::fprintf(stderr, "tidewell-test-host: start-up failed: %s\n",
                 started.error().chain().c_str());
    return 1;
  }
  host->service = std::move(*started);
  // The picker's answers are queued by the test beforehand; it answers at once,
  // on the main loop, where the request arrived.
  tidewell::service::CommandHooks hooks;
  hooks.log = log;
  auto runner = tidewell::service::CommandRunner::start(
      host->service.state.get(), std::move(hooks),
      [raw_host](tidewell::service::CommandRunner::FolderChosen chosen) {
        std::optional<fs::path> answer;
        if (!raw_host->folder_answers.empty()) {
          answer = std::move(raw_host->folder_answers.front());
          raw_host->folder_answers.pop_front();
        }
        chosen(std::move(answer));
      });
  if (!runner) {
    std::fprintf(stderr, "tidewell-test-host: start-up failed: %s\n",
                 runner.error().chain().c_str());
    return 1;
  }
  host->runner = std::move(*runner);

  SoupServer* server = soup_server_new("server-header", "tidewell-test-host", nullptr);
  soup_server_add_handler(server, nullptr, handle, host.get(), nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "tidewell-test-host: cannot listen: %s\n", error->message);
    g_error_free(error);
    g_object_unref(server);
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  const int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  std::printf("%s/ %s\n", origin.c_str(), host->token.c_str());
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit_loop, loop);
  g_unix_signal_add(SIGINT, quit_loop, loop);
  g_main_loop_run(loop);

  soup_server_disconnect(server);
  g_object_unref(server);
  g_main_loop_unref(loop);
  host.reset();
  return 0;
}
