// Naming rules of the compiled-in page: which resource an app:// request path maps to, and the
// MIME type each asset is served with. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::gui {

// The page's origin and its start document.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kPageStartUri = "app://localhost/index.html";

// Sent with every response of the page's origin.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline';";

// GResource folder that holds the page assets (gui/web/*).
inline constexpr std::string_view kPageResourceRoot = "/dev/vantorel/web";

// True when `uri` belongs to the page's own origin (scheme app, host localhost, any path).
bool is_page_uri(std::string_view uri);

// The GResource path for a request path such as "/main.js" ("/" is the start document), or
// nothing when the path cannot name an asset: empty or relative, holding "." or ".." segments,
// empty segments, backslashes or NUL.
std::optional<std::string> asset_resource_path(std::string_view request_path);

// MIME type for an asset, from its extension (case-insensitive); text types carry "charset=utf-8".
// Unknown extensions are "application/octet-stream".
std::string mime_type_for(std::string_view path);

}  // namespace vantorel::gui
