# grp_third_party(PREFIX_VAR [PACKAGES pkg...] [HEADER_PACKAGES pkg...] [C_FLAGS flags])
#
# Builds third_party/ (Debian's sources, static) for this build's toolchain
# while this project is configured, so that find_package() finds the results,
# and makes the prefix the only place the build searches: PREFIX_VAR is set to
# the prefix, CMAKE_FIND_ROOT_PATH and CMAKE_PREFIX_PATH get it, and
# pkg-config reads only its .pc files (PKG_CONFIG_LIBDIR). The sub-build
# lives in ${CMAKE_BINARY_DIR}/third_party; a second configure only checks its
# stamps. PACKAGES defaults to all of them (see third_party/CMakeLists.txt).
function(grp_third_party prefix_var)
  cmake_parse_arguments(T "" "C_FLAGS" "PACKAGES;HEADER_PACKAGES" ${ARGN})
  set(source ${PROJECT_SOURCE_DIR}/third_party)
  set(build ${CMAKE_BINARY_DIR}/third_party)
  set(prefix ${build}/prefix)
  set(args -S ${source} -B ${build} -G ${CMAKE_GENERATOR} -DCMAKE_INSTALL_PREFIX=${prefix})
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  endif()
  if(DEFINED T_PACKAGES)
    string(REPLACE ";" "\\;" packages "${T_PACKAGES}")
    list(APPEND args "-DGRP_THIRD_PARTY_PACKAGES=${packages}")
  endif()
  if(DEFINED T_HEADER_PACKAGES)
    string(REPLACE ";" "\\;" packages "${T_HEADER_PACKAGES}")
    list(APPEND args "-DGRP_THIRD_PARTY_HEADER_PACKAGES=${packages}")
  endif()
  if(DEFINED T_C_FLAGS)
    list(APPEND args "-DGRP_THIRD_PARTY_C_FLAGS=${T_C_FLAGS}")
  endif()
  message(STATUS "third_party: building the static libraries in ${build}")
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "third_party: configure failed:\n${out}")
  endif()
  # At most 6 compilers at once (other builds share the machine).
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  if(cores GREATER 6)
    set(cores 6)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel ${cores} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "third_party: build failed (logs in ${build}/ep/*/src/*-stamp/):\n${out}")
  endif()
  set(${prefix_var} ${prefix} PARENT_SCOPE)
  # pkg-config (libimagequant's .pc file) reads the prefix's files only.
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
  set(CMAKE_FIND_ROOT_PATH ${prefix} ${CMAKE_FIND_ROOT_PATH} PARENT_SCOPE)
  set(CMAKE_PREFIX_PATH ${prefix} ${CMAKE_PREFIX_PATH} PARENT_SCOPE)
  # rerun the sub-build's configure when its files change
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${source}/CMakeLists.txt ${source}/cmake/*)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
endfunction()
