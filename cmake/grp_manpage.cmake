# Writes the grp man page from the tool's own help texts with help2man:
# `grp --help` and `grp --version` for the page, the commands listed there,
# each command's --help for its COMMANDS section and the examples that end
# it for EXAMPLES, and the hand-written sections of INCLUDE (FILES,
# TRANSPARENCY, EXIT STATUS).
#   cmake -DGRP=path/to/grp -DOUT=grp.1 -DHELP2MAN=... -DINCLUDE=tools/grp.h2m -P grp_manpage.cmake
# The page is in English whatever the locale of the build.
set(ENV{LC_ALL} C)
set(ENV{LANGUAGE} "")

function(run_grp out)
  execute_process(COMMAND "${GRP}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "grp ${ARGN} failed: ${rc}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# roff: a leading '.' or "'" starts a request, '\' an escape.
function(roff_quote var)
  set(text "${${var}}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The commands: the lines under "Commands:" in `grp --help`.
run_grp(main --help)
string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" listed "${main}")
string(REGEX MATCHALL "\n  [a-z]+" names "${listed}")
set(commands)
foreach(name ${names})
  string(STRIP "${name}" name)
  list(APPEND commands "${name}")
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no commands in grp --help:\n${main}")
endif()

set(include "${OUT}.include")
set(sections "[COMMANDS]\n")
set(examples "[EXAMPLES]\n")
foreach(command ${commands})
  run_grp(help ${command} --help)
  # CMake lists split at ';': held as a placeholder until the file is written.
  string(REPLACE ";" "@SEMICOLON@" help "${help}")
  string(REGEX REPLACE "\nExit status:[^\n]*\n" "\n" help "${help}")
  # The examples: pairs of lines "  grp ..." and "      what it does".
  string(REGEX MATCH "\nExamples:\n(  [^\n]*\n)+" block "${help}")
  string(REPLACE "${block}" "\n" help "${help}")
  string(REGEX MATCHALL "\n  grp [^\n]*\n      [^\n]*" pairs "${block}")
  foreach(pair ${pairs})
    string(REGEX REPLACE "^\n  ([^\n]*)\n      (.*)$" "\\1" line "${pair}")
    string(REGEX REPLACE "^\n  ([^\n]*)\n      (.*)$" "\\2" what "${pair}")
    roff_quote(line)
    roff_quote(what)
    string(REPLACE "-" "\\-" line "${line}")
    string(APPEND examples ".TP\n.B ${line}\n${what}\n")
  endforeach()
  roff_quote(help)
  string(APPEND sections ".SS grp ${command}\n.nf\n${help}.fi\n")
endforeach()
file(READ "${INCLUDE}" written)
set(generated "${sections}\n${examples}\n")
string(REPLACE "@SEMICOLON@" ";" generated "${generated}")
file(WRITE "${include}" "${generated}${written}")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1
          "--name=make, check and view GRP image files and their palette files"
          "--include=${include}" "--output=${OUT}" "${GRP}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${rc}")
endif()
