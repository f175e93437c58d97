#!/usr/bin/env bash
# The directory module through the command-line host: version, the full name
# of the current user, group membership and the DNS domain.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
: "${QUOR_BIN:?QUOR_BIN must name the build folder with the modules}"
# QUOR_HOST: the host program, when it is not in QUOR_BIN (installed packages).
HOST=${QUOR_HOST:-$QUOR_BIN/quor-host}
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
b64() { printf '%s' "$1" | base64 -w0; }
me=$(id -un)
primary=$(id -gn)
users=$(printf '{"method":"resolve_user_names","args":{"users":["%s","%s"]}}' "$(b64 "$me")" "$(b64 no-such-user)")
groups=$(printf '{"method":"is_current_user_in_groups","args":{"groups":["%s","%s"]}}' "$(b64 "$primary")" "$(b64 no-such-group)")

echo "Current user: $me (primary group $primary); settings and log under $HOME/.Quor"
"$HOST" "$QUOR_BIN/libQuorLDAPClient.so" \
  '{"method":"version","args":null}' "$users" "$groups" '{"method":"get_domain_name","args":{}}' |
  /usr/bin/python3 "$here/show_replies.py"
echo "Log file $HOME/.Quor/logs/QuorLDAPClient.log (first lines):"
head -n 6 "$HOME/.Quor/logs/QuorLDAPClient.log" | sed 's/^/    /'
