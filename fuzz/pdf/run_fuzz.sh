#!/usr/bin/env bash
# Runs the PDF fuzz target for a bounded time. Its seeds are made first, the
# way the PDF tests make theirs: signed documents (make_signed_pdf.py over a
# throwaway test PKI from certmgr) and the hostile shapes around them, plus
# the small files in seeds/.
#   run_fuzz.sh FUZZER CERTMGR SECONDS
set -euo pipefail
fuzzer=$1 certmgr=$2 seconds=${3:-60}
here=$(cd "$(dirname "$0")" && pwd)
tests=$here/../../crypto/pdf/tests
work=$(mktemp -d /tmp/quor-fuzz-pdf-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/pki"
"$certmgr" test-pki --dir "$work/pki" >/dev/null
cp "$here"/seeds/* "$work/corpus/"
python3 "$tests/make_signed_pdf.py" "$work/corpus/one.pdf" --pki "$work/pki" --signatures 1
python3 "$tests/make_signed_pdf.py" "$work/corpus/two.pdf" --pki "$work/pki" --signatures 2
python3 "$tests/make_signed_pdf.py" "$work/corpus/range.pdf" --pki "$work/pki" --signatures 2 \
  --byte-range "[0 100 200]"
for kind in wrapped transplant page-range comment reused-range nesting-150 page-cycle prev-cycle; do
  python3 "$tests/make_hostile_pdf.py" "$kind" "$work/corpus/$kind.pdf" --pki "$work/pki"
done
# The same documents with object streams and a cross-reference stream.
qpdf --object-streams=generate "$work/corpus/two.pdf" "$work/corpus/two-streams.pdf" || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-}:halt_on_error=1:print_stacktrace=1
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix="$PWD/" -print_final_stats=1 "$work/corpus"
