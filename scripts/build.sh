#!/usr/bin/env bash
# Configures and builds with the given preset (default: "default").
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
# Post-build install steps (for instance a provider at its fixed path).
if compgen -G "scripts/install.d/*.sh" >/dev/null; then
  for s in scripts/install.d/*.sh; do bash "$s" "$preset"; done
fi
