#!/usr/bin/env bash
# Installs the development CAdES provider at the fixed paths the signature
# module uses: /opt/cprocsp/lib/amd64/libcades.so and /opt/cprocsp/bin/amd64/certmgr.
# Argument: the preset name ("default" -> build/, "asan" -> build-asan/) or a build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${1:-default}
case "$preset" in
  default) build=build ;;
  asan) build=build-asan ;;
  *) build=$preset ;;
esac
lib=$build/bin/libcades.so
tool=$build/bin/certmgr
if [[ ! -f $lib || ! -f $tool ]]; then
  echo "50-devcsp: $lib or $tool not built, nothing installed"
  exit 0
fi
# An ASan build of the library cannot be loaded by programs built without ASan:
# only the default build is installed system-wide.
if [[ $preset == asan ]]; then
  echo "50-devcsp: sanitizer build, not installed"
  exit 0
fi
install -d -m 0755 /opt/cprocsp/lib/amd64 /opt/cprocsp/bin/amd64
install -m 0755 "$lib" /opt/cprocsp/lib/amd64/libcades.so
install -m 0755 "$tool" /opt/cprocsp/bin/amd64/certmgr
echo "50-devcsp: installed libcades.so and certmgr under /opt/cprocsp"
