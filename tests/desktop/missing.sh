#!/usr/bin/env bash
# A desktop test whose reader or program is not there: skipped (77) on a
# developer's machine, failed under CI (CI=true), where scripts/setup.sh
# installs everything.
echo "not built or not found: $1; scripts/setup.sh installs it"
if [ "${CI:-}" = true ]; then exit 1; fi
exit 77
