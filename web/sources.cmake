# The C++ of the web page's module besides its entry points (web/api.cpp):
# the page's convert and view, and the tool's input side with the files and
# words it uses. The wasm build links them into the module; the native build
# into web_module_tests, so that a file the tool's input side comes to need
# shows in every native build, not only in the wasm one.
set(grp_web_sources
  ${PROJECT_SOURCE_DIR}/web/convert.cpp
  ${PROJECT_SOURCE_DIR}/web/view.cpp
  ${PROJECT_SOURCE_DIR}/tools/encode_input.cpp
  ${PROJECT_SOURCE_DIR}/tools/grp_files.cpp
  ${PROJECT_SOURCE_DIR}/tools/messages.cpp
  ${PROJECT_SOURCE_DIR}/tools/messages_english.cpp
  ${PROJECT_SOURCE_DIR}/tools/names.cpp
  ${PROJECT_SOURCE_DIR}/tools/platform_posix.cpp)
set(grp_web_libraries grp_colour grp_palettes grp_imageio grp_formats nlohmann_json::nlohmann_json)
