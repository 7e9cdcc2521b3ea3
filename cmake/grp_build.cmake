# Build settings shared by the project's own targets.

# Warnings, through one INTERFACE target that every target of this source tree
# links (grp_add_warnings below does that for each folder, so a new target
# gets them without asking). GRP_WERROR turns them into errors; CI sets it
# (GRP_WERROR=ON in the environment of the first configure).
if(DEFINED ENV{GRP_WERROR} AND "$ENV{GRP_WERROR}")
  set(grp_werror_default ON)
else()
  set(grp_werror_default OFF)
endif()
option(GRP_WERROR "Treat compiler warnings as errors" ${grp_werror_default})
add_library(grp_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(grp_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic -Wconversion -Wshadow $<$<BOOL:${GRP_WERROR}>:-Werror>>)
endif()

# Links grp_warnings into every target of `dir` and the folders below it that
# belong to this source tree (not GoogleTest's, which the Windows build
# compiles from /usr/src, nor the vendored libraries').
function(grp_add_warnings dir)
  get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS dir_targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(NOT imported AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE grp_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${sub} NORMALIZE inside)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${sub} NORMALIZE in_build)
    if(inside AND NOT in_build AND NOT sub MATCHES "/third_party(/|$)")
      grp_add_warnings(${sub})
    endif()
  endforeach()
endfunction()

# Texts written in UTF-8 and stored as Shift_JIS (code page 932): the
# plug-ins' messages, in whatever target compiles them (the saver's texts are
# in the tool too).
function(grp_shift_jis_texts)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES COMPILE_OPTIONS "-finput-charset=UTF-8;-fexec-charset=CP932")
endfunction()

# The settings the two Windows plug-ins share (the saver DLL and the import
# plug-in): one self-contained file with no prefix (no libgcc or libstdc++ DLL
# beside it, no symbols), the exports under their plain names as the .def
# file gives them, no link time stamp (the same sources give the same bytes).
function(grp_windows_plugin target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_link_options(${target} PRIVATE -static -s -Wl,--kill-at -Wl,--no-insert-timestamp)
endfunction()
