#!/bin/sh
# Lays out the scratch folder of the Wine tests afresh with what a Windows
# program cannot make itself: where mounting is allowed (root), small tmpfs
# file systems that fill up halfway through a file, "tiny" (8 KiB) and
# "small" (64 KiB).
set -e
work="$1"
for fs in tiny small; do umount "$work/$fs" 2>/dev/null || true; done
rm -rf "$work"
mkdir -p "$work/tiny" "$work/small"
mount -t tmpfs -o size=8k tmpfs "$work/tiny" 2>/dev/null || rmdir "$work/tiny"
mount -t tmpfs -o size=64k tmpfs "$work/small" 2>/dev/null || rmdir "$work/small"
