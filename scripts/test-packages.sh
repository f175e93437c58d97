#!/usr/bin/env bash
# Builds the Debian packages, installs them with apt and checks them as an
# administrator would meet them, then purges them again:
#   - each package holds exactly the files it should (no test or benchmark);
#   - the modules folder's binaries have the search path $ORIGIN, the others
#     none, and every library they need resolves, outside the source tree;
#   - each library a binary needs comes from its own package or from one its
#     Depends names, and so do the files the code opens at run time (the GOST
#     engine, Qt's audio plug-ins, the stamp's font);
#   - the demo's directory, templates and signature parts run through the
#     installed quor-host against the installed modules and provider.
# Needs root. Any failure ends it with a non-zero status.
#
# The packages are installed on the machine, but /opt is seen through a
# private mount namespace with an empty tmpfs over it: the packaged provider
# lands there and not over a provider that other runs on this machine use
# at /opt/cprocsp. Inside, the build tree and the npm package are covered by
# empty folders, so nothing can be found there by accident. Where no such
# namespace can be had, it all happens in the machine's own /opt, and this
# build's provider is put back at /opt/cprocsp afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
packages=(quor-editor-modules quor-host quor-devcsp-standin)
export DEBIAN_FRONTEND=noninteractive

if [[ -z ${QUOR_PACKAGES_VIEW:-} ]]; then
  bash scripts/package.sh
  modules=$(sed -n 's/^QUOR_INSTALL_MODULESDIR:[A-Z]*=//p' build/CMakeCache.txt)
  export QUOR_MODULES_DIR=$modules
  status=0
  if unshare -m true 2>/dev/null; then
    QUOR_PACKAGES_VIEW=private unshare -m --propagation private bash "$0" || status=$?
  else
    echo "test-packages: no private mount namespace here, installing into the shared /opt"
    QUOR_PACKAGES_VIEW=shared bash "$0" || status=$?
  fi
  # The provider this build installs for the tests, at its fixed paths again
  # (after a shared run the purge took it away; after a private one, for safety).
  for s in scripts/install.d/*.sh; do bash "$s" default; done
  if ((status)); then
    echo "test-packages: FAILED" >&2
  else
    echo "test-packages: all checks passed"
  fi
  exit "$status"
fi

# ---- inside the private mount namespace (or without one) ----
modules=${QUOR_MODULES_DIR:?}
[[ $modules == /* ]] || { echo "test-packages: the modules folder must be absolute, not $modules" >&2; exit 1; }
failures=0
fail() {
  echo "test-packages: FAIL: $*" >&2
  failures=$((failures + 1))
}

purge() { apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true; }
trap purge EXIT
if [[ $QUOR_PACKAGES_VIEW == private ]]; then
  mount -t tmpfs -o mode=0755 quor-packages-opt /opt
fi
# Whatever an interrupted run left installed goes first, so that apt really
# installs these packages and not "the same version" it already has.
purge
debs=("$root"/build/packages/*.deb)
echo "test-packages: installing ${debs[*]##*/}"
apt-get install -y -qq "${debs[@]}" >/tmp/quor-test-packages-apt.log 2>&1 ||
  { cat /tmp/quor-test-packages-apt.log >&2; exit 1; }
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || fail "$p is not installed"
  echo "  $p $(dpkg-query -W -f='${Version}\n  Depends: ${Depends}' "$p" 2>/dev/null)"
done
if [[ $QUOR_PACKAGES_VIEW == private ]]; then
  for d in build speech-server/vosk-npm/node_modules; do
    if [[ -d $root/$d ]]; then
      mount -t tmpfs -o size=1m,mode=0755 quor-packages-hidden "$root/$d"
    fi
  done
fi

# ---- the files of each package ----
declare -A expected=(
  [quor-editor-modules]="$modules/libQuorCore.so $modules/libQuorCore.so.1 $modules/libQuorCore.so.1.0.0
    $modules/libQuorCrypto.so $modules/libQuorCrypto.so.1.0.6 $modules/libQuorDocumentTemplate.so
    $modules/libQuorLDAPClient.so $modules/libQuorVosk.so $modules/QuorVoskServer $modules/libvosk.so
    /usr/share/doc/quor-editor-modules/copyright /usr/share/doc/quor-editor-modules/LICENSE.vosk"
  [quor-host]="/usr/bin/quor-host /usr/share/doc/quor-host/copyright"
  [quor-devcsp-standin]="/opt/cprocsp/lib/amd64/libcades.so /opt/cprocsp/bin/amd64/certmgr
    /usr/share/doc/quor-devcsp-standin/copyright"
)
# Files (not folders) of an installed package.
files_of() { dpkg -L "$1" | while read -r f; do [[ -d $f && ! -L $f ]] || echo "$f"; done; }
for p in "${packages[@]}"; do
  want=$(tr -s ' \n' '\n' <<<"${expected[$p]}" | sed '/^$/d' | sort)
  have=$(files_of "$p" | sort)
  while read -r f; do fail "$p lacks $f"; done < <(comm -23 <(echo "$want") <(echo "$have"))
  while read -r f; do fail "$p holds unexpected $f"; done < <(comm -13 <(echo "$want") <(echo "$have") | sed '/^$/d')
  for f in $want; do [[ -e $f ]] || fail "$f (of $p) is not on disk"; done
done

# ---- search paths and resolution ----
is_elf() { [[ -f $1 && ! -L $1 && $(head -c4 "$1" | od -An -c | tr -d ' ') == '177ELF' ]]; }
runpath() { readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\1=\2/p' | paste -sd' '; }
# The library a binary needs resolved as ldd sees it: "name path" lines.
resolved() { ldd "$1" | sed -n 's/^\s*\(\S*\) => \(\S*\) (.*/\1 \2/p'; }
# The package that owns a file, trying the /lib and /usr/lib spellings.
owner() {
  local p
  for p in "$1" "$(readlink -f "$1")"; do
    for q in "$p" "${p#/usr}" "/usr$p"; do
      o=$(dpkg -S -- "$q" 2>/dev/null | grep -v '^diversion' | head -n1 | sed 's/: .*//; s/:.*//') || true
      [[ -n $o ]] && { echo "$o"; return; }
    done
  done
}
depends_of() { dpkg-query -W -f='${Depends}' "$1" | tr ',|' '\n\n' | sed 's/(.*)//; s/:any//; s/ //g' | sed '/^$/d'; }
# A package's name and the names it provides.
names_of() { echo "$1"; dpkg-query -W -f='${Provides}' "$1" | tr ',' '\n' | sed 's/(.*)//; s/ //g' | sed '/^$/d'; }
# "$1 needs $2": $2's owner must be $1 itself or named (or provided) in its Depends.
check_owner() {
  local pkg=$1 file=$2 what=$3 o
  o=$(owner "$file")
  if [[ -z $o ]]; then
    fail "$what: $file belongs to no package"
  elif [[ $o != "$pkg" ]] && ! grep -qxFf <(names_of "$o") <(depends_of "$pkg"); then
    fail "$what: $file comes from $o, which $pkg does not depend on"
  fi
}
for p in "${packages[@]}"; do
  while read -r f; do
    is_elf "$f" || continue
    rp=$(runpath "$f")
    case $f in
      "$modules"/libvosk.so) want_rp="" ;;
      "$modules"/*) want_rp='RUNPATH=$ORIGIN' ;;
      *) want_rp="" ;;
    esac
    [[ $rp == "$want_rp" ]] || fail "$f: search path '${rp:-none}', expected '${want_rp:-none}'"
    if ldd "$f" | grep -q 'not found'; then
      fail "$f: $(ldd "$f" | grep 'not found' | paste -sd' ')"
    fi
    while read -r name path; do
      [[ $path == "$root"/* ]] && fail "$f: $name resolves into the source tree ($path)"
      case $name in
        libQuor* | libvosk.so) [[ $path == "$modules"/* ]] || fail "$f: $name resolves to $path, not into $modules" ;;
      esac
    done < <(resolved "$f")
    # Directly needed libraries only: each is its own package's business.
    for need in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      path=$(resolved "$f" | awk -v n="$need" '$1 == n {print $2}')
      [[ -n $path ]] && check_owner "$p" "$path" "$f needs $need"
    done
  done < <(files_of "$p")
done

# ---- what the code opens at run time ----
engines=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"/\1/p')
check_owner quor-devcsp-standin "$engines/gost.so" "the provider's GOST engine"
qtcore=$(resolved "$modules/QuorVoskServer" | awk '$1 ~ /^libQt5Core/ {print $2}')
audio=$(dirname "$(readlink -f "$qtcore")")/qt5/plugins/audio
compgen -G "$audio/*.so" >/dev/null || fail "no Qt audio plug-ins in $audio"
for f in "$audio"/*.so; do check_owner quor-editor-modules "$f" "Qt audio plug-in"; done
font=$(fc-match -f '%{file}' 'Courier New')
check_owner quor-editor-modules "$font" "the stamp's default font"
"$modules/QuorVoskServer" --version >/dev/null || fail "the installed QuorVoskServer does not start"

# ---- the demo parts through the installed host and modules ----
export QUOR_BIN=$modules QUOR_HOST=/usr/bin/quor-host
# Runs a demo part; each further argument is a text its output must hold.
demo() {
  local part=$1 text
  shift
  echo "test-packages: demo part $part"
  if ! demo_out=$(bash "scripts/demo.d/$part.sh" 2>&1); then
    echo "$demo_out" | tail -n 20 >&2
    fail "demo part $part ended with an error"
    return
  fi
  for text in "$@"; do
    grep -qF -- "$text" <<<"$demo_out" || { echo "$demo_out" | tail -n 40 >&2; fail "demo part $part: no \"$text\" in its output"; }
  done
}
demo 10-directory 'reply: {"data":"1.0.4","error":null}' "data[0] = \"$(id -un)"
demo 30-templates '- Письмо   [Письмо.docx]   preview file' 'data URL, 144 bytes of PNG' 'bytes  ' 'default.png'
demo 50-crypto '{"data":["CryptoPRO","Native"],"error":null}' 'Петров' 'CMS Verification successful' \
  'Подписано' 'Total document signed' 'changed after it: none' 'NOT covered by a later signature'
# Detached, attached with its co-signer, PAdES with its co-signer, and that
# PDF again after an update behind its signatures: seven signers verified.
verified=$(grep -c 'Verifyed: True' <<<"$demo_out" || true)
((verified == 7)) || fail "demo part 50-crypto: $verified signers verified, expected 7"

purge
trap - EXIT
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed' && fail "$p is still installed after purge"
done
for f in /usr/bin/quor-host "$modules" /opt/cprocsp /usr/share/doc/quor-editor-modules; do
  [[ -e $f ]] && fail "$f is left after purge"
done
((failures == 0)) || { echo "test-packages: $failures check(s) failed" >&2; exit 1; }
echo "test-packages: packages installed, checked, demonstrated and purged"
