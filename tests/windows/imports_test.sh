#!/bin/sh
# An executable's imports: exactly the expected DLLs (sorted), all of them
# Windows' own.
#   imports_test.sh EXE "KERNEL32.dll msvcrt.dll ..."
set -eu
imports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
printf 'imports: %s| size: %s bytes\n' "$imports" "$(wc -c <"$1")"
if [ "$imports" = "$2 " ]; then echo "1 passed, 0 failed"; else echo "expected: $2"; echo "0 passed, 1 failed"; exit 1; fi
