# What the desktop test scripts share (sourced).

# A reader or program that is not there: skipped (77) on a developer's
# machine, failed under CI (CI=true), where scripts/setup.sh installs everything.
missing() {
  echo "not built or not found: $1; scripts/setup.sh installs it"
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
}

# Runs a program of the system (Tiled, eog, gdk-pixbuf's tools) that loads
# this build's modules. In a sanitizer build the modules need the
# sanitizer's runtime loaded first (GRP_SANITIZER_PRELOAD, from the build);
# the program's own leaks are not this project's.
# `"${sanitizer_env[@]}" PROGRAM &` keeps the program's own process id in $!.
sanitizer_env=(env)
if [ -n "${GRP_SANITIZER_PRELOAD:-}" ]; then
  sanitizer_env+=("LD_PRELOAD=$GRP_SANITIZER_PRELOAD" "ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}")
fi
sanitized() { "${sanitizer_env[@]}" "$@"; }
