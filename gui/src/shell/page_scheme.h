// Serves the compiled-in page from app://localhost/: every response carries the page's content
// security policy, its MIME type and no-store caching; a missing asset is a 404. GTK main thread
// only (WebKit calls the handler there).
#pragma once

#include <webkit2/webkit2.h>

namespace vantorel::gui::shell {

// Registers the app: scheme on `context` (before its first load) and marks it secure and
// CORS-enabled, so the page is a secure context and may fetch its own assets.
void register_page_scheme(WebKitWebContext* context);

}  // namespace vantorel::gui::shell
