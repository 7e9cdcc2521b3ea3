# Writes OUT, a C++ source that holds the compiled catalogues MO_FILES
# (LANG.mo each) as byte arrays, and EmbeddedCatalogues() listing them.
#   cmake -DOUT=catalogues.cpp -DMO_FILES="a/ja.mo;..." -P grp_embed_catalogues.cmake
cmake_minimum_required(VERSION 3.25)
set(arrays "")
set(rows "")
set(k 0)
foreach(mo ${MO_FILES})
  get_filename_component(lang ${mo} NAME_WE)
  file(READ ${mo} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const std::uint8_t kCatalogue${k}[] = {\n    ${bytes}};\n")
  string(APPEND rows "        {\"${lang}\", kCatalogue${k}},\n")
  math(EXPR k "${k} + 1")
endforeach()
file(WRITE ${OUT}.new "// Generated from po/ by cmake/grp_embed_catalogues.cmake.
#include \"tools/message_catalogue.h\"

namespace grp_tool {

namespace {
${arrays}}  // namespace

std::span<const EmbeddedCatalogue> EmbeddedCatalogues() {
    static const EmbeddedCatalogue catalogues[] = {
${rows}    };
    return catalogues;
}

}  // namespace grp_tool
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
