#!/usr/bin/env bash
# Builds the AddressSanitizer/UBSan preset and runs its tests (the fuzz
# label aside: the fuzz targets carry their own sanitizers and run in the
# default build). Expects scripts/test.sh (or build.sh) to have installed
# the development provider first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh asan
ctest --preset asan -j 2 -LE fuzz "$@"
