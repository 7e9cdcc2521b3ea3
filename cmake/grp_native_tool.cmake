# Builds the grp tool of the native preset (build/native, configured first
# when it has no cache) for the web page's test, which compares the page's
# files with that tool's.  cmake -DSOURCE=DIR -P grp_native_tool.cmake
if(NOT EXISTS ${SOURCE}/build/native/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset native WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "configuring the native preset (build/native) failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build --preset native --target grp WORKING_DIRECTORY ${SOURCE}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "building the native grp tool (build/native) failed")
endif()
