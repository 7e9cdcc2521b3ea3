#!/bin/sh
# Unmounts the small file system that prepare.sh may have mounted.
umount "$1/tiny" 2>/dev/null || true
