#!/usr/bin/env bash
# Test sound server: a user-mode PulseAudio daemon without hardware whose
# default source is the monitor of a 16 kHz mono null sink, so whatever is
# played into the sink "vsink" is what Qt captures from its default input
# device. A second sink "vsink2" gives a second input device.
#
#   pulse_fixture.sh start DIR   start it with DIR as XDG_RUNTIME_DIR and make
#                                the test clips DIR/utterance.wav (speech by
#                                espeak-ng, then silence by sox) and
#                                DIR/silence.wav
#   pulse_fixture.sh stop DIR    stop it
set -euo pipefail
action=$1
dir=$2
export XDG_RUNTIME_DIR="$dir"
export HOME="$dir"
unset PULSE_SERVER

stop() {
  if [[ -f "$dir/pacat.pid" ]]; then
    kill "$(cat "$dir/pacat.pid")" 2>/dev/null || true
    rm -f "$dir/pacat.pid"
  fi
  if [[ -S "$dir/pulse/native" ]]; then
    pulseaudio --kill 2>/dev/null || true
    for _ in $(seq 50); do [[ -S "$dir/pulse/native" ]] && pactl info >/dev/null 2>&1 || break; sleep 0.1; done
  fi
}

case "$action" in
start)
  stop 2>/dev/null || true
  rm -rf "$dir"
  mkdir -p -m 0700 "$dir"
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=vsink rate=16000 channels=1 format=s16le
load-module module-null-sink sink_name=vsink2 rate=16000 channels=1 format=s16le
set-default-sink vsink
set-default-source vsink.monitor
PA
  pulseaudio --daemonize=yes --system=false --exit-idle-time=-1 --disallow-exit -n -F "$dir/default.pa" \
    --log-target=file:"$dir/pulseaudio.log" </dev/null >/dev/null 2>&1
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info | grep -E 'Default (Sink|Source)'
  # A steady stream of zeros keeps the null sink delivering small blocks
  # instead of 2-second ones.
  setsid pacat --playback --device=vsink --latency-msec=20 --format=s16le --rate=16000 --channels=1 --raw \
    /dev/zero </dev/null >"$dir/pacat.log" 2>&1 &
  echo $! >"$dir/pacat.pid"
  espeak-ng -v en -s 150 -w "$dir/speech.wav" "Hello, this is a test of voice input."
  sox "$dir/speech.wav" -r 16000 -c 1 -b 16 "$dir/utterance.wav" pad 0.3 1.5
  sox -n -r 16000 -c 1 -b 16 "$dir/silence.wav" trim 0 1
  ;;
stop)
  stop
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
