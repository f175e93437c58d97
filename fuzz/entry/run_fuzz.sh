#!/usr/bin/env bash
# Runs a request-entry fuzz target for a bounded time from its seed requests.
#   run_fuzz.sh FUZZER SEEDS DICTIONARY SECONDS
set -euo pipefail
fuzzer=$1 seeds=$2 dict=$3 seconds=${4:-60}
work=$(mktemp -d /tmp/quor-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/home"
# The module's throwaway home folder.
export QUOR_FUZZ_HOME=$work/home
cp "$seeds"/* "$work/corpus/"
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-}:halt_on_error=1:print_stacktrace=1
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 -dict="$dict" \
  -print_final_stats=1 "$work/corpus"
