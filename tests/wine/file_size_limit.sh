#!/bin/sh
# The real DLL under a file-size limit: host_test's FileSizeLimitLeavesTheOldPair
# runs with writes past 64 KiB failing (SIGXFSZ ignored, so write() fails with
# EFBIG instead of the process being killed). The Wine server is started first,
# without the limit, so that it can still save the prefix's registry.
#   file_size_limit.sh HOST_TEST.EXE
set -e
here=$(dirname "$0")
: "${WINEPREFIX:=${GRP_WINE_PREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
# A first run creates the prefix if need be, and leaves the server running a while.
"$here/run.sh" "$1" --gtest_filter=DllTest.GetInfoFillsOffsets4To28 >/dev/null
wineserver -p5 2>/dev/null || true  # already running: it lingers a few seconds too
trap '' XFSZ
GRP_FSIZE_LIMIT=65536 exec prlimit --fsize=65536 "$here/run.sh" "$1" --gtest_filter=DllTest.FileSizeLimitLeavesTheOldPair
