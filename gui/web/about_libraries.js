// The libraries vantorel ships or links, with their licences and the notices those licences ask
// to be shown (the About view lists them). Versions are those of the Debian 12 packages the
// release is built against. Each entry: { name, version, licence, url, notice }; notice is ""
// where the licence asks for nothing to be shown.
export const ABOUT_LIBRARIES = [
  { name: 'GTK', version: '3.24.38', licence: 'LGPL-2.1-or-later', url: 'https://www.gtk.org', notice: '' },
  { name: 'WebKitGTK', version: '2.50.6', licence: 'LGPL-2.1-or-later and BSD-2-Clause', url: 'https://webkitgtk.org', notice: 'Copyright (C) Apple Inc. and the WebKit contributors.' },
  { name: 'GLib', version: '2.74.6', licence: 'LGPL-2.1-or-later', url: 'https://gitlab.gnome.org/GNOME/glib', notice: '' },
  { name: 'libsoup', version: '3.2.3', licence: 'LGPL-2.0-or-later', url: 'https://gitlab.gnome.org/GNOME/libsoup', notice: '' },
  { name: 'libsecret', version: '0.20.5', licence: 'LGPL-2.1-or-later', url: 'https://gitlab.gnome.org/GNOME/libsecret', notice: '' },
  { name: 'SQLite', version: '3.40.1', licence: 'Public domain', url: 'https://sqlite.org', notice: '' },
  { name: 'libcurl', version: '7.88.1', licence: 'curl', url: 'https://curl.se', notice: 'Copyright (c) 1996 - 2023, Daniel Stenberg, <daniel@haxx.se>, and many contributors.' },
  { name: 'OpenSSL', version: '3.0', licence: 'Apache-2.0', url: 'https://www.openssl.org', notice: 'This product includes software developed by the OpenSSL Project.' },
  { name: 'Boost (Beast, Asio)', version: '1.81.0', licence: 'BSL-1.0', url: 'https://www.boost.org', notice: '' },
  { name: 'nlohmann/json', version: '3.11.2', licence: 'MIT', url: 'https://github.com/nlohmann/json', notice: 'Copyright (c) 2013-2022 Niels Lohmann.' },
  { name: 'toml++', version: '3.3.0', licence: 'MIT', url: 'https://marzer.github.io/tomlplusplus', notice: 'Copyright (c) Mark Gillard.' },
  { name: '{fmt}', version: '9.1.0', licence: 'MIT', url: 'https://fmt.dev', notice: 'Copyright (c) 2012 - present, Victor Zverovich.' },
  { name: 'CLI11', version: '2.1.2', licence: 'BSD-3-Clause', url: 'https://github.com/CLIUtils/CLI11', notice: 'Copyright (c) 2017-2022 University of Cincinnati, developed by Henry Schreiner under NSF AWARD 1414736.' },
  { name: 'date (Howard Hinnant)', version: '3.0.1', licence: 'MIT', url: 'https://github.com/HowardHinnant/date', notice: 'Copyright (c) 2015, 2016, 2017 Howard Hinnant.' },
  { name: 'tl::expected', version: '1.0.0', licence: 'CC0-1.0', url: 'https://github.com/TartanLlama/expected', notice: '' },
  { name: 'zlib', version: '1.2.13', licence: 'Zlib', url: 'https://zlib.net', notice: '' },
  { name: 'Brotli', version: '1.0.9', licence: 'MIT', url: 'https://github.com/google/brotli', notice: 'Copyright (c) 2009, 2010, 2013-2016 by the Brotli Authors.' },
  { name: 'Zstandard', version: '1.5.4', licence: 'BSD-3-Clause', url: 'https://facebook.github.io/zstd', notice: 'Copyright (c) Meta Platforms, Inc. and affiliates.' },
  // Vendored into the page (gui/web/vendor/, with its licence); Apache-2.0 with TradingView's
  // attribution notice and a link to them, which its README asks to be shown.
  {
    name: 'TradingView Lightweight Charts\u2122', version: '5.4.0', licence: 'Apache-2.0', url: 'https://www.tradingview.com/',
    notice: 'TradingView Lightweight Charts\u2122 Copyright (c) 2026 TradingView, Inc. https://www.tradingview.com/',
  },
  { name: 'Noto Sans Mono / DejaVu Sans Mono (if installed)', version: 'system', licence: 'OFL-1.1 / Bitstream Vera', url: 'https://fonts.google.com/noto', notice: '' },
];
