/*
 * Answers the page's requests from resources compiled into the program. A request passes from
 * on_request to serve, which checks its address and looks up the bytes; the found and the
 * not-found case both end in finish, which builds the response and its headers. No state is kept
 * between requests.
 */
#include "shell/page_scheme.h"

#include <exception>
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include "bridge/page_assets.h"
#include "debug.h"

namespace vantorel::gui::shell {

namespace {

// Borrows `body`: the stream takes its own reference, so the caller still has to drop the one it
// holds.
void finish(WebKitURISchemeRequest* request, GBytes* body, guint status, const char* reason,
            const std::string& mime_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership of headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr char kBody[] = "Not Found\n";
  // The size leaves out the array's closing zero byte: 10 bytes are sent, not 11.
  GBytes* body = g_bytes_new_static(kBody, sizeof kBody - 1);
  finish(request, body, 404, "Not Found", "text/plain; charset=utf-8");
  g_bytes_unref(body);
}

void serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto resource = asset_resource_path(path != nullptr ? path : "");
  // The null test has to come before is_page_uri reads the address. A foreign address or a path
  // that maps to no resource gets the same 404 as a missing asset.
  if (uri == nullptr || !is_page_uri(uri) || !resource) {
    finish_not_found(request);
    return;
  }
  GBytes* body = g_resources_lookup_data(resource->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (body == nullptr) {
    if (debug_enabled()) write_line(fmt::format("[shell] no page asset for {}", uri));
    finish_not_found(request);
    return;
  }
  finish(request, body, 200, "OK", mime_type_for(*resource));
  g_bytes_unref(body);
}

// An exception must not unwind through WebKit's C frames, and a request left unanswered would keep
// the page waiting, so a std::exception from serve finishes the request with an error that carries
// its text.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  try {
    serve(request);
  } catch (const std::exception& error) {
    GError* failure = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", error.what());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
  }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vantorel::gui::shell
