#!/bin/sh
# The DLL's export and import tables: exactly _DPEncode @1 and _DPGetInfo @2,
# and imports from KERNEL32, msvcrt and USER32 only.
set -eu
dll="$1"
dump=$(i686-w64-mingw32-objdump -p "$dll")
# objdump lists names by their index into the address table; ordinal = index + base.
base=$(printf '%s\n' "$dump" | sed -n 's/^Ordinal Base[[:space:]]*//p')
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' |
  sed -E 's/^\s+\[\s*([0-9]+)\]\s+/\1 /' | while read -r index name; do echo "$((index + base)) $name"; done)
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
fail=0
expected_exports=$(printf '1 _DPEncode\n2 _DPGetInfo')
if [ "$exports" != "$expected_exports" ]; then
  printf 'exports are:\n%s\nexpected:\n%s\n' "$exports" "$expected_exports"; fail=1
fi
if [ "$imports" != "KERNEL32.dll USER32.dll msvcrt.dll " ]; then
  printf 'imports are: %s\n' "$imports"; fail=1
fi
size=$(wc -c < "$dll")
printf 'exports: %s | imports: %s| size: %s bytes\n' "$(printf '%s' "$exports" | tr '\n' ' ')" "$imports" "$size"
[ $fail -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
