# The window side of vantorel-gui (included by gui/CMakeLists.txt once gui/src/shell/ has sources):
#   vantorel_gui_shell  GTK 3 window, WebKitGTK 4.1 view, app:// asset serving, the bridge
#   vantorel-gui        the executable (gui/src/main.cpp)
# The page (gui/web/*), the bridge script and the window icons are compiled into the executable as
# one GResource; page assets are stored compressed.
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
find_package(CLI11 REQUIRED)

file(GLOB_RECURSE VANTOREL_PAGE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/*)
list(FILTER VANTOREL_PAGE_FILES EXCLUDE REGEX "(/\\.[^/]*|~|\\.swp)$")
file(GLOB VANTOREL_ICON_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icons/*.png)
set(VANTOREL_BRIDGE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/bridge.js)

set(resource_entries "")
foreach(file ${VANTOREL_PAGE_FILES})
  file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${file})
  string(APPEND resource_entries "    <file compressed=\"true\">${relative}</file>\n")
endforeach()
foreach(file ${VANTOREL_ICON_FILES})
  file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${file})
  string(APPEND resource_entries "    <file>${relative}</file>\n")
endforeach()
string(APPEND resource_entries "    <file compressed=\"true\" alias=\"shell/bridge.js\">src/shell/bridge.js</file>\n")
set(resource_xml ${CMAKE_CURRENT_BINARY_DIR}/vantorel.gresource.xml)
file(CONFIGURE OUTPUT ${resource_xml} CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/dev/vantorel\">
@resource_entries@  </gresource>
</gresources>
" @ONLY)

set(resource_source ${CMAKE_CURRENT_BINARY_DIR}/vantorel_resources.c)
add_custom_command(
  OUTPUT ${resource_source}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${CMAKE_CURRENT_SOURCE_DIR} --generate-source
          --manual-register --c-name vantorel_resources --target=${resource_source} ${resource_xml}
  DEPENDS ${resource_xml} ${VANTOREL_PAGE_FILES} ${VANTOREL_ICON_FILES} ${VANTOREL_BRIDGE_SCRIPT}
  COMMENT "Compiling the page and icons into a GResource"
  VERBATIM)
# Generated code: compiled without the project's warning flags.
add_library(vantorel_gui_resources OBJECT ${resource_source})
target_link_libraries(vantorel_gui_resources PRIVATE PkgConfig::WEBKITGTK)

add_library(vantorel_gui_shell STATIC ${VANTOREL_SHELL_SOURCES} $<TARGET_OBJECTS:vantorel_gui_resources>)
target_include_directories(vantorel_gui_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(vantorel_gui_shell PUBLIC vantorel_gui_lib PkgConfig::WEBKITGTK PRIVATE vantorel_warnings)

add_executable(vantorel-gui ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(vantorel-gui PRIVATE vantorel_gui_shell vantorel_gui_lib CLI11::CLI11 vantorel_warnings)
