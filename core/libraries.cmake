# Libraries of vantorel_core beyond JSON/fmt/expected. Each module that needs one adds it here.
# date/tz reads /usr/share/zoneinfo and never the network.
find_library(DATE_TZ_LIBRARY NAMES date-tz REQUIRED)
find_path(DATE_INCLUDE_DIR NAMES date/tz.h REQUIRED)
target_include_directories(vantorel_core PUBLIC ${DATE_INCLUDE_DIR})
target_compile_definitions(vantorel_core PUBLIC USE_OS_TZDB=1)
target_link_libraries(vantorel_core PUBLIC ${DATE_TZ_LIBRARY})

# Configuration file: toml++ reads it (the packaged compiled library keeps its heavy header out of
# every build of config.cpp); libsecret talks to the desktop secret store over D-Bus.
pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
target_link_libraries(vantorel_core PRIVATE PkgConfig::TOMLPLUSPLUS PkgConfig::LIBSECRET)

# Network: libcurl for HTTP, Boost.Beast/Asio (header-only) with OpenSSL for the WebSocket. Only
# core/src/net/ includes them.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(vantorel_core PRIVATE PkgConfig::LIBCURL Boost::headers OpenSSL::SSL OpenSSL::Crypto)
