#!/bin/sh
# A DLL's export and import tables: exactly the expected ordinals and names,
# and imports from the expected DLLs only.
#   exports_test.sh DLL "1 NAME,2 NAME,..." "KERNEL32.dll msvcrt.dll ..."
# (names sorted as objdump lists them: by name; imports sorted)
set -eu
dll="$1"
expected_exports=$(printf '%s\n' "$2" | tr ',' '\n')
expected_imports="$3 "
dump=$(i686-w64-mingw32-objdump -p "$dll")
# objdump lists names by their index into the address table; ordinal = index + base.
base=$(printf '%s\n' "$dump" | sed -n 's/^Ordinal Base[[:space:]]*//p')
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' |
  sed -E 's/^\s+\[\s*([0-9]+)\]\s+/\1 /' | while read -r index name; do echo "$((index + base)) $name"; done)
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
fail=0
if [ "$exports" != "$expected_exports" ]; then
  printf 'exports are:\n%s\nexpected:\n%s\n' "$exports" "$expected_exports"; fail=1
fi
if [ "$imports" != "$expected_imports" ]; then
  printf 'imports are: %s\nexpected: %s\n' "$imports" "$expected_imports"; fail=1
fi
size=$(wc -c < "$dll")
printf 'exports: %s | imports: %s| size: %s bytes\n' "$(printf '%s' "$exports" | tr '\n' ' ')" "$imports" "$size"
[ $fail -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
