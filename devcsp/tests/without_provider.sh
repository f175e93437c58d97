#!/usr/bin/env bash
# Runs a command with the provider absent: in a private mount namespace an
# empty tmpfs covers /opt/cprocsp, so nothing of a real installation is
# touched and the rest of the system sees it unchanged.
#   without_provider.sh COMMAND [ARGS...]
# Needs root (or CAP_SYS_ADMIN); exits 77 when no private namespace can be had.
set -euo pipefail
(( $# )) || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
if ! unshare -m true 2>/dev/null; then
  echo "without_provider: no private mount namespace here" >&2
  exit 77
fi
exec unshare -m --propagation private bash -c '
  mkdir -p /opt/cprocsp 2>/dev/null || true
  mount -t tmpfs -o size=1m,mode=0755 devcsp-absent /opt/cprocsp || exit 77
  exec "$@"' without_provider "$@"
