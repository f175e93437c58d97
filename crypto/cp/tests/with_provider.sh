#!/usr/bin/env bash
# Runs a command with LIBRARY in place of the provider library at the fixed
# path, in a private mount namespace (an empty tmpfs over /opt/cprocsp that
# holds only that library), so that the rest of the system sees the real
# installation unchanged. The real installation stays reachable for the
# command: QUOR_STANDIN_REAL names its library and QUOR_TEST_CERTMGR its
# certmgr.
#   with_provider.sh LIBRARY COMMAND [ARGS...]
# Needs root (or CAP_SYS_ADMIN); exits 77 when no private namespace can be had.
set -euo pipefail
(( $# >= 2 )) || { echo "usage: $0 LIBRARY COMMAND [ARGS...]" >&2; exit 2; }
if ! unshare -m true 2>/dev/null; then
  echo "with_provider: no private mount namespace here" >&2
  exit 77
fi
real=$(mktemp -d)
trap 'rmdir "$real" 2>/dev/null || true' EXIT
set +e
unshare -m --propagation private bash -c '
  set -e
  real=$1 library=$2
  shift 2
  if [[ -d /opt/cprocsp ]]; then
    mount --bind /opt/cprocsp "$real"
  else
    mkdir -p /opt/cprocsp
  fi
  mount -t tmpfs -o size=16m,mode=0755 quor-standin /opt/cprocsp || exit 77
  mkdir -p /opt/cprocsp/lib/amd64
  cp "$library" /opt/cprocsp/lib/amd64/libcades.so
  export QUOR_STANDIN_REAL=$real/lib/amd64/libcades.so QUOR_TEST_CERTMGR=$real/bin/amd64/certmgr
  exec "$@"' with_provider "$real" "$1" "${@:2}"
rc=$?
exit $rc
