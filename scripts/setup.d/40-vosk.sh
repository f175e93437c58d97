#!/usr/bin/env bash
# Fetches the Vosk speech-recognition library for QuorVoskServer from npm:
# vosk@0.3.39 as pinned (with integrity hashes) in speech-server/vosk-npm's
# package-lock.json. Only the prebuilt lib/linux-x86_64/libvosk.so is used,
# so install scripts (native Node add-on builds) are skipped.
set -euo pipefail
dir="$(cd "$(dirname "$0")/../../speech-server/vosk-npm" && pwd)"
lib="$dir/node_modules/vosk/lib/linux-x86_64/libvosk.so"
if [[ -f "$lib" && "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ]]; then
  echo "setup: vosk already installed"
  exit 0
fi
if ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends npm
fi
echo "setup: installing vosk from npm into $dir/node_modules"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
test -f "$lib"
