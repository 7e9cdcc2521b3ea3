#!/usr/bin/env bash
# A desktop test whose reader was not built: skipped, or failed under CI.
source "$(dirname "$0")/common.sh"
missing "$1"
