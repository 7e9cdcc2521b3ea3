# The C++ of the web page's module besides its entry points (web/api.cpp):
# the page's convert and view, over the tool's encode run (grp_encode_run)
# in English. The wasm build links them into the module; the native build
# into web_module_tests, so that a file the run comes to need shows in
# every native build, not only in the wasm one.
set(grp_web_sources
  ${PROJECT_SOURCE_DIR}/web/convert.cpp
  ${PROJECT_SOURCE_DIR}/web/view.cpp
  ${PROJECT_SOURCE_DIR}/tools/messages_english.cpp)
set(grp_web_libraries grp_encode_run grp_colour grp_palettes grp_imageio grp_formats nlohmann_json::nlohmann_json)
