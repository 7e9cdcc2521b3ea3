#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, if it is
# missing (needs root for apt-get), and the Japanese locale that Wine takes
# code page 932 from.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev libpng-dev libcli11-dev
  libgif-dev libimagequant-dev nlohmann-json3-dev help2man man-db libdeflate-dev
  g++-mingw-w64-i686 wine wine32:i386 locales
  xvfb xdotool x11-utils fonts-ipafont-gothic imagemagick time
  libjpeg62-turbo-dev libturbojpeg0-dev libwebp-dev gettext strace inotify-tools
  exfat-fuse exfatprogs
  g++-mingw-w64-x86-64 wine64 dpkg-dev zip nsis
  gimp libgimp2.0-dev
  qt6-base-dev qtbase5-dev libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info tiled eog
  emscripten chromium python3
  python3-pil pkgconf
)

# Debian 13 names some of them otherwise: its clang is 19, and its GIMP is
# GIMP 3 (no GIMP 2.10).
if grep -qx 'VERSION_ID="13"' /etc/os-release 2>/dev/null; then
  for i in "${!packages[@]}"; do
    case ${packages[i]} in
      clang-14) packages[i]=clang-19 ;;
      libclang-rt-14-dev) packages[i]=libclang-rt-19-dev ;;
      libgimp2.0-dev) packages[i]=libgimp-3.0-dev ;;
    esac
  done
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser test's driver (tests/web): puppeteer-core as package-lock.json
# pins it, from the npm registry; npm comes with node where node is not Debian's.
if ! command -v npm >/dev/null; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
web_test="$(dirname "$0")/../tests/web"
if [ ! -d "$web_test/node_modules/puppeteer-core" ] || [ "$web_test/package-lock.json" -nt "$web_test/node_modules/.package-lock.json" ]; then
  echo "Installing the browser test's driver (npm ci in tests/web)"
  (cd "$web_test" && npm ci --ignore-scripts --no-audit --no-fund --prefer-offline >/dev/null)
fi

if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  echo "Generating the ja_JP.UTF-8 locale"
  as_root localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
