#include "page_view.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
  }

  void answer(Result<std::string> result) {
    if (answered_) return;
    if (!result) {
      reject(result.error().outermost());
      return;
    }
    answered_ = true;
    g_autoptr(JSCValue) value = jsc_value_new_string(context_.get(), result->c_str());
    webkit_script_message_reply_return_value(reply_.get(), value);
  }

 private:
  void reject(const std::string& message) {
    answered_ = true;
    webkit_script_message_reply_return_error_message(reply_.get(), message.c_str());
  }

  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const {
      webkit_script_message_reply_unref(reply);
    }
  };
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> context_;
  bool answered_ = false;
};

// --- Script dialogs -------------------------------------------------------------

// WebKit's own dialogs are titled "JavaScript - " and the page's address; ours
// carry the program's name. Shown without a nested main loop: the page waits
// for the answer, the program does not.
void on_dialog_response(GtkDialog* shown, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) {
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(dialog);
  gtk_widget_destroy(GTK_WIDGET(shown));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // A prompt needs an entry: WebKit's own dialog serves it. A driven view
  // hands its dialogs to the driver.
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT || webkit_web_view_is_controlled_by_automation(view)) {
    return FALSE;
  }
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* shown =
      gtk_message_dialog_new(gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr,
                             GTK_DIALOG_MODAL, alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                             alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                             webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(shown), std::string(kProductName).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
  g_signal_connect_data(
      shown, "response", G_CALLBACK(&on_dialog_response), webkit_script_dialog_ref(dialog),
      [](gpointer data, GClosure*) {
        webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data));
      },
      GConnectFlags(0));
  gtk_widget_show(shown);
  return TRUE;
}

// --- The web process ------------------------------------------------------------

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer) {
  // A crashed web process, or one over its memory limit, leaves an empty
  // view: the page starts again and rebuilds itself from its first poll.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
  return TRUE;
}

}  // namespace

bool is_own_page_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(own_prefix());
}

gboolean PageView::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  auto* view = static_cast<PageView*>(self);
  JSCContext* context = jsc_value_get_context(value);
  if (view->script_context_.get() != context) {
    view->script_context_.reset(static_cast<JSCContext*>(g_object_ref(context)));
  }
  auto pending = std::make_shared<PendingReply>(reply, context);
  // Only the program's own page may run commands.
  if (!is_own_page_uri(webkit_web_view_get_uri(view->view_.get()))) {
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
  if (!view->dispatch_) {
    pending->answer(fail_message("unknown command: " + call->command));
    return TRUE;
  }
  view->dispatch_(std::move(call->command), std::move(call->args_json),
                  [pending](Result<std::string> result) { pending->answer(std::move(result)); });
  return TRUE;
}

namespace {

// --- The page's console ---------------------------------------------------------

// WebKit's own console-to-stdout setting prints nothing for an ephemeral
// session, and WebKitGTK has no console signal: the page's console and its
// uncaught errors are relayed through a message handler of their own.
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

// In every page of the view's top frame, which only ever shows the program's
// own origin (see on_decide_policy).
void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// --- The page's session storage, carried from one view to the next -------------

constexpr char kReadSession[] = R"js((() => {
  const entries = [];
  for (let i = 0; i < sessionStorage.length; ++i) {
    const key = sessionStorage.key(i);
    entries.push([key, sessionStorage.getItem(key)]);
  }
  return JSON.stringify(entries);
})())js";

// The entries as the shell's own JSON text, or nullopt when the page's answer
// is not a list of [key, value] texts: nothing the page says reaches the next
// page's script but those texts.
std::optional<std::string> clean_session(const char* text) {
  const auto entries = nlohmann::json::parse(text, nullptr, false);
  if (!entries.is_array()) return std::nullopt;
  for (const auto& entry : entries) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) {
      return std::nullopt;
    }
  }
  return entries.dump();
}

std::string restore_session_script(const std::string& session) {
  return "(() => { try { for (const [key, value] of " + session +
         ") { if (sessionStorage.getItem(key) === null) sessionStorage.setItem(key, value); } }"
         " catch (error) { console.warn('session storage not restored:', error); } })();";
}

using SessionRead = std::function<void(std::optional<std::string>)>;

void on_session_read(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SessionRead> done(static_cast<SessionRead*>(data));
  GError* raw_error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error);
  g_autoptr(GError) error = raw_error;
  g_autoptr(JSCValue) owned = value;
  // Cancelled: the view went first, and whoever asked with it.
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  std::optional<std::string> session;
  if (value != nullptr && jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    session = clean_session(text);
  }
  (*done)(std::move(session));
}

}  // namespace

void PageView::on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                  gpointer self) {
  auto* view = static_cast<PageView*>(self);
  g_autofree char* raw = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  const std::string_view text = raw == nullptr ? "" : raw;
  if (view->automation_) {
    std::printf("CONSOLE %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
  }
  // "LEVEL text": the page's warnings and errors are the program's too.
  const size_t space = text.find(' ');
  const std::string_view level = text.substr(0, space);
  const std::string said(space == std::string_view::npos ? "" : text.substr(space + 1));
  if (level == "ERROR") view->log_.error("page: " + said);
  if (level == "WARN") view->log_.warning("page: " + said);
}

void PageView::read_session(std::function<void(std::optional<std::string>)> done) {
  auto owned = std::make_unique<SessionRead>(std::move(done));
  webkit_web_view_evaluate_javascript(view_.get(), kReadSession, -1, nullptr, nullptr,
                                      cancel_on_drop_.get(), &on_session_read, owned.release());
}

PageView::PageView(WebKitWebContext* context, Dispatcher dispatch, bool automation, Log log,
                   const std::optional<std::string>& session)
    : dispatch_(std::move(dispatch)),
      automation_(automation),
      log_(std::move(log)),
      cancel_on_drop_(g_cancellable_new()),
      context_(static_cast<WebKitWebContext*>(g_object_ref(context))),
      content_(webkit_user_content_manager_new()) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "tidewell",
                                                                         nullptr);
  g_signal_connect(content_.get(), "script-message-with-reply-received::tidewell",
                   G_CALLBACK(&PageView::on_script_message), this);
  g_signal_connect(content_.get(), "script-message-received::tidewellConsole",
                   G_CALLBACK(&PageView::on_console_message), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), "tidewellConsole");
  add_script(content_.get(), kConsoleRelay);
  if (session) add_script(content_.get(), restore_session_script(*session));

  GObjectPtr<WebKitSettings> settings = new_page_settings();
  view_ = hold_object(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                   content_.get(), "settings", settings.get(), "is-controlled-by-automation",
                   automation ? TRUE : FALSE, nullptr)));
  // Until the page paints, the view shows the page's own background instead
  // of the theme's: no light flash before a dark page.
  const GdkRGBA background = page_background();
  webkit_web_view_set_background_color(view_.get(), &background);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  g_signal_connect(view_.get(), "create", G_CALLBACK(&on_create), nullptr);
  g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(&on_script_dialog), nullptr);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(&on_web_process_terminated),
                   nullptr);
  const std::string start = std::string(kPageOrigin) + std::string(kMainWindow.page);
  webkit_web_view_load_uri(view_.get(), start.c_str());
}

PageView::~PageView() {
  g_cancellable_cancel(cancel_on_drop_.get());
  // The content manager may outlive this object in WebKit's hands.
  g_signal_handlers_disconnect_by_data(content_.get(), this);
}

}  // namespace tidewell::shell
