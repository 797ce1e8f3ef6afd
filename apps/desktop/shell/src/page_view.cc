#include "page_view.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "page_context.h"
#include "tidewell/shell/app_config.h"

namespace tidewell::shell {

namespace {

const std::string& own_prefix() {
  static const std::string prefix = std::string(kPageOrigin) + "/";
  return prefix;
}

// --- Where the view may go ----------------------------------------------------

bool allowed_in_a_frame(const char* uri) {
  const std::string_view text = uri == nullptr ? "" : uri;
  return is_own_page_uri(uri) || text.starts_with("data:") || text == "about:blank" ||
         text == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (allowed_in_a_frame(uri)) return FALSE;  // WebKit's default: go
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri =
          webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      const bool top_level = webkit_response_policy_decision_is_main_frame_main_resource(response);
      // Showing anything WebKit cannot render would mean downloading it.
      if (!webkit_response_policy_decision_is_mime_type_supported(response) ||
          (top_level && !is_own_page_uri(uri))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// --- Commands -----------------------------------------------------------------

// Holds the page's reply until the dispatcher answers; answers once.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_) reject("the command gave no answer");
    g_object_unref(context_);
    webkit_script_message_reply_unref(reply_);
  }

  void answer(Result<std::string> result) {
    if (answered_) return;
    if (!result) {
      reject(result.error().outermost());
      return;
    }
    answered_ = true;
    JSCValue* value = jsc_value_new_string(context_, result->c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  void reject(const std::string& message) {
    answered_ = true;
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

struct Bridge {
  const Dispatcher* dispatch = nullptr;
  WebKitWebView* view = nullptr;
  // The JavaScript context the page's messages arrive in, held for the life of
  // the view: dropping its last reference after a reply would tear its
  // JavaScriptCore VM down and build a new one for the next message.
  JSCContext* context = nullptr;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  JSCContext* context = jsc_value_get_context(value);
  if (bridge->context != context) {
    if (bridge->context != nullptr) g_object_unref(bridge->context);
    bridge->context = static_cast<JSCContext*>(g_object_ref(context));
  }
  auto pending = std::make_shared<PendingReply>(reply, context);
  // Only the program's own page may run commands.
  if (bridge->view == nullptr || !is_own_page_uri(webkit_web_view_get_uri(bridge->view))) {
    pending->answer(fail_message("command refused"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    pending->answer(fail_message("command message is not valid"));
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_string(value);
  auto call = parse_command_message(text);
  if (!call) {
    pending->answer(fail(std::move(call).error()));
    return TRUE;
  }
  if (!*bridge->dispatch) {
    pending->answer(fail_message("unknown command: " + call->command));
    return TRUE;
  }
  (*bridge->dispatch)(
      std::move(call->command), std::move(call->args_json),
      [pending](Result<std::string> result) { pending->answer(std::move(result)); });
  return TRUE;
}

// --- The page's console (test builds) -------------------------------------------

// WebKit's own console-to-stdout setting prints nothing for an ephemeral
// session, so the page's console and its uncaught errors are relayed through a
// message handler of their own.
constexpr char kConsoleRelay[] = R"js((() => {
  const relay = (level, parts) => {
    const text = parts.map((part) => (part instanceof Error ? `${part}\n${part.stack}` : String(part)));
    window.webkit.messageHandlers.tidewellConsole.postMessage(`${level} ${text.join(' ')}`);
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...parts) => {
      relay(level.toUpperCase(), parts);
      original(...parts);
    };
  }
  addEventListener('error', (event) =>
    relay('ERROR', [`uncaught ${event.message} at ${event.filename}:${event.lineno}:${event.colno}`]));
  addEventListener('unhandledrejection', (event) => relay('ERROR', ['unhandled rejection:', event.reason]));
})();)js";

void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
  g_autofree char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  std::printf("CONSOLE %s\n", text);
  std::fflush(stdout);
}

void relay_console_to_stdout(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-received::tidewellConsole",
                   G_CALLBACK(&on_console_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "tidewellConsole");
  WebKitUserScript* script =
      webkit_user_script_new(kConsoleRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// --- WebDriver (test builds) ----------------------------------------------------

WebKitWebView* on_automation_wants_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Bridge*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kPackageName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_wants_view), data);
}

// --- The web process ------------------------------------------------------------

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer) {
  // A crashed web process, or one over its memory limit, leaves an empty
  // view: the page starts again and rebuilds itself from its first poll.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
  return TRUE;
}

Bridge& the_bridge() {
  // Lives as long as the process, and serves each view in turn.
  static Bridge bridge;
  return bridge;
}

}  // namespace

bool is_own_page_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(own_prefix());
}

GtkWidget* create_page_view(const AssetTable& page, const Dispatcher& dispatch, bool automation) {
  Bridge& bridge = the_bridge();
  bridge.dispatch = &dispatch;

  WebKitWebContext* context = page_web_context(page, automation);
  static const bool automation_handled = [&] {
    if (automation) {
      g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), &bridge);
    }
    return true;
  }();
  (void)automation_handled;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidewell",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tidewell",
                   G_CALLBACK(&on_script_message), &bridge);
  // A driven test build prints the page's console on standard output, so a
  // script error in the page fails a test instead of going unseen.
  if (automation) relay_console_to_stdout(content);

  WebKitSettings* settings = new_page_settings();
  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  // Until the page paints, the view shows the page's own background instead
  // of the theme's: no light flash before a dark page.
  const GdkRGBA background = page_background();
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);

  bridge.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(&on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), nullptr);
  const std::string start = std::string(kPageOrigin) + std::string(kMainWindow.page);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
  return view;
}

void forget_page_view(GtkWidget* view) {
  Bridge& bridge = the_bridge();
  if (bridge.view != WEBKIT_WEB_VIEW(view)) return;
  bridge.view = nullptr;
  if (bridge.context != nullptr) g_object_unref(bridge.context);
  bridge.context = nullptr;
}

}  // namespace tidewell::shell
