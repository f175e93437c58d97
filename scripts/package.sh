#!/usr/bin/env bash
# Builds the Debian packages (quor-editor-modules, quor-host,
# quor-devcsp-standin) into build/packages, reusing build/: installs what is
# missing, configures and builds when needed, then runs CPack. Idempotent:
# packages of an earlier run are replaced.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
out=build/packages
rm -f "$out"/*.deb
(cd build && cpack --config CPackConfig.cmake)
echo "package: Debian packages in $PWD/$out:"
ls -1 "$out"/*.deb | sed 's/^/  /'
echo "install them with: apt install ./$out/*.deb"
