#!/usr/bin/env bash
# Brings the tool's message catalogues (po/*.po) up to date with its texts:
# every Tr("...") and N_("...") in tools/, merged into each language's file
# (new texts untranslated, gone ones kept as obsolete). Run it after changing
# the tool's words, then translate the new entries.
set -euo pipefail
cd "$(dirname "$0")/.."
pot=$(mktemp)
trap 'rm -f "$pot"' EXIT
xgettext --from-code=UTF-8 --language=C++ --no-location -k -kTr -kN_ --package-name=grp -o "$pot" tools/*.cpp tools/*.h
for po in po/*.po; do
  msgmerge --quiet --update --backup=none --no-fuzzy-matching "$po" "$pot"
  msgattrib --no-obsolete -o "$po" "$po"
done
