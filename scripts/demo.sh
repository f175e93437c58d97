#!/usr/bin/env bash
# Sets up a fresh machine, builds, and shows each module answering requests
# through the command-line host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
export QUOR_BIN=$PWD/build/bin
for s in scripts/demo.d/*.sh; do
  echo
  echo "================ $(basename "$s" .sh) ================"
  bash "$s"
done
