#!/usr/bin/env bash
# Runs a test program with the development provider at its fixed paths:
# the installed one when /opt/cprocsp holds it, otherwise the copy of this
# build, placed there in a private mount namespace (a tmpfs over /opt that
# only the test sees).
#   with_provider.sh LIBCADES CERTMGR COMMAND [ARGS...]
set -euo pipefail
lib=$1 tool=$2
shift 2
if [[ -f /opt/cprocsp/lib/amd64/libcades.so && -x /opt/cprocsp/bin/amd64/certmgr ]]; then
  exec "$@"
fi
if ! unshare -m true 2>/dev/null; then
  echo "with_provider: no provider installed and no private mount namespace" >&2
  exit 77
fi
exec unshare -m --propagation private bash -c '
  lib=$1 tool=$2; shift 2
  mount -t tmpfs -o size=64m,mode=0755 devcsp-build /opt || exit 77
  mkdir -p /opt/cprocsp/lib/amd64 /opt/cprocsp/bin/amd64
  cp "$lib" /opt/cprocsp/lib/amd64/libcades.so
  cp "$tool" /opt/cprocsp/bin/amd64/certmgr
  exec "$@"' with_provider "$lib" "$tool" "$@"
