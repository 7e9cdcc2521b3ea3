#!/usr/bin/env bash
# A Debian 13 (trixie) root for building and testing the GIMP 3 plug-in on a
# Debian 12 machine: made once per machine with debootstrap from Debian's
# archive, outside the source tree, and kept between runs. A later run only
# installs the packages that are missing from it.
#
#   bash scripts/debian13-root.sh                 # make or complete the root
#   bash scripts/debian13-root.sh run CMD ARGS…   # run CMD inside it, the source tree at /src
#
# GRP_TRIXIE_ROOT names another folder; GRP_TRIXIE_MIRROR another mirror.
# Needs root (debootstrap, chroot and the bind mounts of a private mount
# namespace, which vanish with the command).
set -euo pipefail

root="${GRP_TRIXIE_ROOT:-/var/cache/grp-saver/trixie}"
mirror="${GRP_TRIXIE_MIRROR:-http://deb.debian.org/debian}"
src="$(cd "$(dirname "$0")/.." && pwd)"

# What the native preset and the GIMP 3 table need inside the root.
packages=(
  cmake ninja-build g++ pkg-config file
  googletest libgtest-dev libpng-dev libcli11-dev libgif-dev libimagequant-dev libdeflate-dev
  nlohmann-json3-dev libjpeg62-turbo-dev libturbojpeg0-dev libwebp-dev zlib1g-dev
  help2man man-db gettext locales strace time inotify-tools python3 python3-pil pkgconf
  gimp libgimp-3.0-dev
  qt6-base-dev qtbase5-dev libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info tiled eog
  exfat-fuse exfatprogs
  xvfb xauth xdotool x11-utils imagemagick fonts-ipafont-gothic
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
  echo "The Debian 13 root needs root (debootstrap and chroot): run this as root or install sudo" >&2
  exit 1
fi

# Runs a command in the root with /proc, /dev and the source tree mounted,
# in a mount namespace of its own so nothing stays mounted afterwards.
in_root() {
  as_root unshare --mount --propagation private -- /bin/sh -c '
    root="$1"; src="$2"; shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root/src"
    mount --bind "$src" "$root/src"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
      HOME=/tmp LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" GRP_WERROR="${GRP_WERROR:-}" \
      CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-}" "$@"
  ' sh "$root" "$src" "$@"
}

make_root() {
  # One maker at a time: several checkouts on one machine share the root.
  as_root mkdir -p "$(dirname "$root")"
  exec 9>>"$root.lock"
  flock 9
  if [ ! -e "$root/.grp-bootstrapped" ]; then
    command -v debootstrap >/dev/null || {
      as_root apt-get update -qq
      as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
    }
    echo "Making the Debian 13 root in $root (debootstrap, a few minutes, once per machine)"
    # An interrupted debootstrap leaves a half-made folder: begin it again.
    as_root rm -rf "$root.partial"
    as_root debootstrap --variant=minbase trixie "$root.partial" "$mirror" >"${TMPDIR:-/tmp}/grp-debootstrap.log" 2>&1 || {
      echo "debootstrap failed; its log: ${TMPDIR:-/tmp}/grp-debootstrap.log" >&2
      tail -n 20 "${TMPDIR:-/tmp}/grp-debootstrap.log" >&2
      exit 1
    }
    # No services start inside the root.
    printf '#!/bin/sh\nexit 101\n' | as_root tee "$root.partial/usr/sbin/policy-rc.d" >/dev/null
    as_root chmod 755 "$root.partial/usr/sbin/policy-rc.d"
    as_root rm -rf "$root"
    as_root mv "$root.partial" "$root"
    as_root touch "$root/.grp-bootstrapped"
  fi

  local missing=()
  mapfile -t missing < <(in_root /bin/sh -c 'for p; do dpkg-query -W -f="\${Status}" "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"; done' sh "${packages[@]}")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing in the Debian 13 root: ${missing[*]}"
    in_root /bin/sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null' sh "${missing[@]}"
  fi
  if ! in_root /bin/sh -c 'locale -a 2>/dev/null | grep -qix ja_JP.utf8'; then
    in_root localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
  fi
}

case "${1:-}" in
  "") make_root ;;
  run)
    shift
    [ -e "$root/.grp-bootstrapped" ] || { echo "No Debian 13 root in $root: run bash scripts/debian13-root.sh first" >&2; exit 1; }
    in_root "$@" ;;
  *) echo "usage: $0 [run CMD ARGS...]" >&2; exit 2 ;;
esac
