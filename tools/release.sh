#!/usr/bin/env bash
# Makes the release artefacts of the shipped modules: an optimised build with
# the win32 thread model, the stripped DLL and whitelist-tool.exe, their debug
# files (linked by --add-gnu-debuglink), SHA-256 checksums, and, when a
# certificate is given, Authenticode signatures.
# usage: tools/release.sh OUT_DIR --publishers "NAME[|NAME...]" --key KEY --roots "SHA256[|SHA256...]"
#                         [--cert CHAIN.pem --cert-key KEY.pem [--ca CA.pem]]
# The publishers, the key and the roots (SHA-256 thumbprints of the roots the
# publishers' signatures chain to) must be the agent's own: the tests' values
# and an empty list of roots are refused when the build is configured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

out= publishers= key= roots= cert= cert_key= ca=
while [ $# -gt 0 ]; do
  case $1 in
    --publishers) publishers=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --roots) roots=$2; shift 2 ;;
    --cert) cert=$2; shift 2 ;;
    --cert-key) cert_key=$2; shift 2 ;;
    --ca) ca=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release: unknown option $1" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
if [ -z "$out" ] || [ -z "$publishers" ] || [ -z "$key" ] || [ -z "$roots" ]; then
  echo "release: usage: tools/release.sh OUT_DIR --publishers NAMES --key KEY --roots THUMBPRINTS [--cert C --cert-key K [--ca CA]]" >&2
  exit 2
fi
if [ -n "$cert" ] && [ -z "$cert_key" ]; then
  echo "release: --cert needs --cert-key" >&2
  exit 2
fi

bash "$root/tools/setup.sh" >&2
build=${HALDEN_BUILD_DIR:-$root/build}/release
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw-win32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALDEN_RELEASE=ON \
  "-DHALDEN_TRUSTED_PUBLISHERS=$publishers" "-DHALDEN_WHITELIST_KEY=$key" "-DHALDEN_TRUSTED_ROOTS=$roots" >&2
cmake --build "$build" >&2

mkdir -p "$out"
for module in src/HaldenEntNetLogPlugin.dll whitelist_tool/whitelist-tool.exe; do
  name=$(basename "$module")
  if [ -n "$cert" ]; then
    rm -f "$out/$name"
    osslsigncode sign -certs "$cert" -key "$cert_key" -h sha256 -n "Halden network log plug-in" \
      -in "$build/$module" -out "$out/$name" >&2
    if [ -n "$ca" ]; then osslsigncode verify -CAfile "$ca" -in "$out/$name" >&2; fi
  else
    cp -f "$build/$module" "$out/$name"
  fi
  cp -f "$build/$module.debug" "$out/$name.debug"
done
(cd "$out" && sha256sum HaldenEntNetLogPlugin.dll HaldenEntNetLogPlugin.dll.debug whitelist-tool.exe \
   whitelist-tool.exe.debug > SHA256SUMS)
ls -l "$out"
