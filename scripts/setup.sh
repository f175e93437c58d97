#!/usr/bin/env bash
# Installs every Debian package the project needs (the lists in
# scripts/packages/*.txt) and the npm packages it pins. Idempotent: packages
# already present are not fetched again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(cat "$here"/packages/*.txt | sed 's/#.*//' | awk 'NF{print $1}' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${#missing[@]} Debian package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all Debian packages present"
fi
# Further per-deliverable steps (npm packages, fixed-path installs) live in
# scripts/setup.d and run in name order.
if compgen -G "$here/setup.d/*.sh" >/dev/null; then
  for s in "$here"/setup.d/*.sh; do bash "$s"; done
fi
