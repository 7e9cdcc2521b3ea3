# Writes the grp man page from the tool's own help texts with help2man:
# `grp --help` and `grp --version` for the page, each command's --help for
# its COMMANDS section.   cmake -DGRP=path/to/grp -DOUT=grp.1 -DHELP2MAN=... -P grp_manpage.cmake
set(include "${OUT}.include")
file(WRITE "${include}" "[COMMANDS]\n")
foreach(command encode decode info)
  execute_process(COMMAND "${GRP}" ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "grp ${command} --help failed: ${rc}")
  endif()
  # roff: a leading '.' or "'" starts a request, '\' an escape.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  file(APPEND "${include}" ".SS grp ${command}\n.nf\n${help}.fi\n")
endforeach()
execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1
          "--name=make, check and view GRP image files and their palette files"
          "--include=${include}" "--output=${OUT}" "${GRP}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${rc}")
endif()
