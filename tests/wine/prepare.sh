#!/bin/sh
# Lays out the scratch folder of the Wine tests afresh with what a Windows
# program cannot make itself: where mounting is allowed (root), a 8 KiB tmpfs
# "tiny" that fills up halfway through a file.
set -e
work="$1"
umount "$work/tiny" 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work/tiny"
mount -t tmpfs -o size=8k tmpfs "$work/tiny" 2>/dev/null || rmdir "$work/tiny"
