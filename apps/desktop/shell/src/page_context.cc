#include "page_context.h"

#include <string>

#include "page_view.h"
#include "tidewell/shell/app_config.h"

namespace tidewell::shell {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* page = static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Another host under our scheme is not our origin: answer nothing from it.
  ServedFile served = is_own_page_uri(uri)
                          ? page->serve(webkit_uri_scheme_request_get_path(request))
                          : page->serve("");
  const gsize size = served.body.size();
  g_autoptr(GBytes) bytes = g_bytes_new(served.body.data(), size);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status),
                                        served.reason.c_str());
  // The content type goes into the header object: setting headers replaces a
  // content type set on its own, and with nosniff the page would lose its
  // script and styles.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : served.headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // A data: PDF preview must never land in the user's Downloads folder.
  webkit_download_cancel(download);
}

}  // namespace

GObjectPtr<WebKitWebContext> new_page_web_context(const AssetTable& page, bool automation) {
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new_ephemeral();
  GObjectPtr<WebKitWebContext> owned(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr)));
  WebKitWebContext* context = owned.get();
  // One page from memory, never revisited through history: WebKit's caches
  // for browsing would only hold what the page never asks for again.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_scheme_request,
                                         const_cast<AssetTable*>(&page), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
  if (automation) webkit_web_context_set_automation_allowed(context, TRUE);
  return owned;
}

GObjectPtr<WebKitSettings> new_page_settings() {
  GObjectPtr<WebKitSettings> owned(webkit_settings_new());
  WebKitSettings* settings = owned.get();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page has one document and no history to go back to.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // A page of text, tables and small previews draws well without the GPU;
  // compositing through OpenGL would load a GL driver (or, with none, Mesa's
  // software renderer) into this process and the web process.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  return owned;
}

GdkRGBA page_background() {
  GdkRGBA colour{};
  const std::string text(kPageBackground);
  gdk_rgba_parse(&colour, text.c_str());
  return colour;
}

void show_page_background(GtkWidget* window) {
  g_autoptr(GtkCssProvider) style = gtk_css_provider_new();
  const std::string css = "window { background-color: " + std::string(kPageBackground) + "; }";
  gtk_css_provider_load_from_data(style, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(style),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace tidewell::shell
