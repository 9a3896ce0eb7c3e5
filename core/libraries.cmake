# Libraries of vantorel_core beyond JSON/fmt/expected. Each module that needs one adds it here.
# date/tz reads /usr/share/zoneinfo and never the network.
find_library(DATE_TZ_LIBRARY NAMES date-tz REQUIRED)
find_path(DATE_INCLUDE_DIR NAMES date/tz.h REQUIRED)
target_include_directories(vantorel_core PUBLIC ${DATE_INCLUDE_DIR})
target_compile_definitions(vantorel_core PUBLIC USE_OS_TZDB=1)
target_link_libraries(vantorel_core PUBLIC ${DATE_TZ_LIBRARY})
