// Which request paths name a page asset, which URIs belong to the page's origin, and the MIME
// types the assets are served with.
#include "bridge/page_assets.h"

#include <gtest/gtest.h>

namespace vantorel::gui {
namespace {

TEST(PageAssets, MapsRequestPathsToResources) {
  struct Case {
    const char* path;
    // An empty optional means the path must be refused; a string is the exact resource path
    // expected back.
    std::optional<std::string> resource;
  };
  // A path must start with a slash and name a file, with "/" alone standing for index.html. Dot
  // segments are refused even when they would stay inside the web directory, as
  // "/fonts/../main.js" would.
  const Case cases[] = {
      {"/", "/dev/vantorel/web/index.html"},
      {"/index.html", "/dev/vantorel/web/index.html"},
      {"/main.js", "/dev/vantorel/web/main.js"},
      {"/fonts/mono.woff2", "/dev/vantorel/web/fonts/mono.woff2"},
      {"", std::nullopt},
      {"main.js", std::nullopt},
      {"/../shell/bridge.js", std::nullopt},
      {"/fonts/../main.js", std::nullopt},
      {"/./main.js", std::nullopt},
      {"//main.js", std::nullopt},
      {"/fonts/", std::nullopt},
      {"/a\\b.js", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_resource_path(c.path), c.resource) << c.path;
  }
  // The explicit length of 13 keeps the NUL and the ".png" after it in the view; built from the
  // bare literal it would stop at "/main.js", which is a valid path.
  EXPECT_EQ(asset_resource_path(std::string_view("/main.js\0.png", 13)), std::nullopt);
}

TEST(PageAssets, KnowsThePageOrigin) {
  for (const char* uri : {"app://localhost", "app://localhost/", "app://localhost/index.html",
                          "app://localhost/index.html?x=1", "app://localhost#top"}) {
    EXPECT_TRUE(is_page_uri(uri)) << uri;
  }
  for (const char* uri : {"", "about:blank", "http://localhost/", "https://example.com/",
                          "app://localhost.example.com/", "app://localhost:8080/", "app://other/",
                          "file:///etc/passwd", "app:/localhost/"}) {
    EXPECT_FALSE(is_page_uri(uri)) << uri;
  }
}

TEST(PageAssets, ServesEachAssetWithItsMimeType) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the last extension counts, in any letter case: "archive.tar.gz" is looked up as gz, and
  // the dot in "dir.js/file" belongs to a directory. Names without a known extension get the
  // octet-stream type.
  const Case cases[] = {
      {"/dev/vantorel/web/index.html", "text/html; charset=utf-8"},
      {"main.js", "text/javascript; charset=utf-8"},
      {"styles.CSS", "text/css; charset=utf-8"},
      {"icons/32x32.png", "image/png"},
      {"logo.svg", "image/svg+xml"},
      {"icon.ico", "image/x-icon"},
      {"data.json", "application/json"},
      {"font.woff2", "font/woff2"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace vantorel::gui
