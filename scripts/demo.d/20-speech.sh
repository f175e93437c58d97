#!/usr/bin/env bash
# Speech control module: the command-line host starts QuorVoskServer through
# libQuorVosk, asks where it listens, and stops it again. Runs in a throwaway
# folder (the host's current folder is where the server and the module meet)
# and ends the server whatever happens.
set -euo pipefail
: "${QUOR_BIN:?set QUOR_BIN to the bin folder of a build}"
module=$QUOR_BIN/libQuorVosk.so
work=$(mktemp -d)
export HOME=$work/home
mkdir -p "$HOME"
server_pid=

request() { printf '{"method":"%s","args":{}}' "$1"; }

cleanup() {
  cd "$work"
  if [[ -x ./quor-host ]]; then
    ./quor-host "$module" "$(request quor_vosk_server_kill)" "$(request quor_vosk_server_info)" >/dev/null 2>&1 || true
  fi
  # Should the module not have managed it, end the server by hand.
  if [[ -n $server_pid && $(readlink "/proc/$server_pid/exe" 2>/dev/null) == */QuorVoskServer ]]; then
    kill -9 "$server_pid" 2>/dev/null || true
  fi
  cd /
  rm -rf "$work"
}
trap cleanup EXIT

# The host's folder, laid out like the editor's: the settings file lands next
# to the host program, the server program sits in QuorModules/.
cp "$QUOR_BIN/quor-host" "$work/"
mkdir "$work/QuorModules"
ln -s "$QUOR_BIN/QuorVoskServer" "$work/QuorModules/QuorVoskServer"
echo '{"logLevel":"warning"}' >"$work/quor_settings.json"
cd "$work"

# Runs one request and prints its reply line (log records go to QuorVosk.log).
ask() {
  ./quor-host "$module" "$(request "$1")" >host.out 2>>host.err
  grep '^{"data"' host.out
}
host() {
  echo "> $1"
  ask "$1"
}
# A member of the server information that a reply carries as its "data" text.
field() {
  /usr/bin/python3 -c 'import json, sys
v = json.loads(json.loads(sys.stdin.read())["data"])[sys.argv[1]]
print(json.dumps(v) if isinstance(v, bool) else v)' "$1"
}

host quor_vosk_version
# The server inherits the host's output: keep it in files of its own.
echo "> quor_vosk_server_start"
./quor-host "$module" "$(request quor_vosk_server_start)" >start.out 2>server.log
grep '^{"data"' start.out

# The server publishes its address a moment after it starts.
for _ in $(seq 1 100); do
  reply=$(ask quor_vosk_server_info)
  [[ $(field running <<<"$reply") == true ]] && break
  sleep 0.1
done
echo "> quor_vosk_server_info"
echo "$reply"
server_pid=$(field pid <<<"$reply")
[[ $(field running <<<"$reply") == true ]] || { echo "speech demo: the server did not come up" >&2; cat server.log >&2; exit 1; }
echo "QuorVoskServer runs as pid $server_pid, WebSocket at ws://$(field host <<<"$reply"):$(field port <<<"$reply")"

host quor_vosk_server_start || true
host quor_vosk_server_kill
host quor_vosk_server_info
host quor_vosk_server_kill || true

echo "--- what the server said on start-up:"
grep -E 'shared memory|id=|model|listening' server.log || true
