#!/bin/sh
# Unmounts the small file systems that prepare.sh may have mounted.
for fs in tiny small; do umount "$1/$fs" 2>/dev/null || true; done
