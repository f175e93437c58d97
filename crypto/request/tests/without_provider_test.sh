#!/usr/bin/env bash
# The module with no provider at its fixed path (run under
# devcsp/tests/without_provider.sh): it still answers, lists only "Native"
# and hands out no store.
#   without_provider_test.sh QUOR_HOST LIBQUORCRYPTO
set -euo pipefail
host=$1 module=$2
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
mkdir -p "$HOME/.Quor/editor"
echo '{"logLevel":"none"}' >"$HOME/.Quor/editor/settings.json"
got=$("$host" "$module" '{"method":"get_providers","args":{}}' \
  '{"method":"get_list","args":{"provider":"CryptoPro"}}' \
  '{"method":"verify","args":{"file":"L2V0Yy9ob3N0bmFtZQ=="}}')
want='{"data":["Native"],"error":null}
{"data":null,"error":["tr{Certificate storage is null}"]}
{"data":[],"error":null}'
if [[ $got != "$want" ]]; then
  printf 'unexpected replies:\n%s\n' "$got" >&2
  exit 1
fi
echo "without provider: replies as expected"
