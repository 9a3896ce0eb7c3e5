/*
 * Decides by text alone whether a URI belongs to the page, which resource a request path names and
 * which MIME type goes with it. The three functions share no state and never look up whether the
 * resource exists, so a path accepted here may still name nothing.
 */
#include "bridge/page_assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vantorel::gui {

bool is_page_uri(std::string_view uri) {
  // The origin must be followed by a path, a query or the end: "app://localhost.evil/" and
  // "app://localhost:8080/" are other origins.
  if (uri.substr(0, kPageOrigin.size()) != kPageOrigin) return false;
  // A URI shorter than the origin has already failed the comparison above, so this substr cannot
  // start past the end.
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> asset_resource_path(std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;
  // Rewritten before the segment checks, which would otherwise refuse "/" for its empty segment.
  if (request_path == "/") request_path = "/index.html";
  if (request_path.find('\\') != std::string_view::npos) return std::nullopt;
  if (request_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view rest = request_path.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // Also refuses doubled and trailing slashes: "/js//a.js" and "/js/" each yield an empty
    // segment. "/js/a.js" passes and becomes "/dev/vantorel/web/js/a.js".
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(kPageResourceRoot) + std::string(request_path);
}

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  // Only the last segment is searched for a dot, so "/v1.js/readme" has no extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".html", counts as having no extension. The last
  // dot decides otherwise: "app.min.JS" gives "js".
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace vantorel::gui
