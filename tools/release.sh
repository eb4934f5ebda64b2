#!/usr/bin/env bash
# Makes the release artefacts of the shipped modules from a clean checkout of
# one commit: an optimised build with the win32 thread model, the stripped DLL
# and whitelist-tool.exe, their debug files (linked by --add-gnu-debuglink),
# Authenticode signatures when a certificate is given, SHA-256 checksums and a
# bill of materials (SPDX 2.3 JSON). All or nothing: everything is made in a
# staging folder that becomes OUT_DIR only when every step has passed.
# usage: tools/release.sh OUT_DIR --publishers "NAME[|NAME...]" --key-file KEY_FILE
#                         --roots "SHA256[|SHA256...]" [--cert CHAIN.pem --cert-key KEY.pem [--ca CA.pem]]
# KEY_FILE holds the whitelist key (61 characters, a line end allowed); the
# roots are the SHA-256 thumbprints of the roots the publishers' signatures
# chain to. Publishers, key and roots must be the agent's own: the tests'
# values and an empty list of roots are refused.
# Exit codes: 0 made; 1 refused (a tree with changes, no CHANGELOG section for
# the version, a step failed); 2 wrong command line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "release: usage: tools/release.sh OUT_DIR --publishers NAMES --key-file FILE --roots THUMBPRINTS [--cert C --cert-key K [--ca CA]]" >&2
  exit 2
}
out= publishers= key_file= roots= cert= cert_key= ca=
while [ $# -gt 0 ]; do
  case $1 in
    --publishers|--key-file|--roots|--cert|--cert-key|--ca)
      [ $# -ge 2 ] || usage
      case $1 in
        --publishers) publishers=$2 ;;
        --key-file) key_file=$2 ;;
        --roots) roots=$2 ;;
        --cert) cert=$2 ;;
        --cert-key) cert_key=$2 ;;
        --ca) ca=$2 ;;
      esac
      shift 2 ;;
    --key|--key=*)
      echo "release: the key is read from a file (--key-file FILE): on the command line every process listing shows it" >&2
      exit 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release: unknown option $1" >&2; exit 2 ;;
    *) [ -z "$out" ] || usage; out=$1; shift ;;
  esac
done
[ -n "$out" ] && [ -n "$publishers" ] && [ -n "$key_file" ] && [ -n "$roots" ] || usage
if [ -n "$cert" ] && [ -z "$cert_key" ]; then
  echo "release: --cert needs --cert-key (the certificate's key, a file)" >&2
  exit 2
fi
for f in "$key_file" ${cert:+"$cert"} ${cert_key:+"$cert_key"} ${ca:+"$ca"}; do
  if [ ! -f "$f" ] || [ ! -r "$f" ]; then echo "release: cannot read $f" >&2; exit 2; fi
done
if [ -n "$(find "$key_file" -perm /077 2>/dev/null)" ]; then
  echo "release: warning: $key_file can be read by other accounts; it should be the owner's only (chmod 600)" >&2
fi
if [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ]; then
  echo "release: $out is not empty; give a new or empty folder, so that no older artefact mixes in" >&2
  exit 2
fi
key_file=$(realpath -- "$key_file")

# One commit, as committed: the artefacts must be rebuildable from it.
if ! git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
  echo "release: $root is no git checkout with a commit" >&2
  exit 1
fi
dirty=$(git -C "$root" status --porcelain --untracked-files=normal)
if [ -n "$dirty" ]; then
  echo "release: the tree has changes that are not committed; a release is made from a commit only:" >&2
  printf '%s\n' "$dirty" | head -n 20 >&2
  exit 1
fi
commit=$(git -C "$root" rev-parse HEAD)
# The version is set in one place; the CHANGELOG must say what it brings.
version=$(sed -n 's/^project(HaldenEntNetLogPlugin VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "release: no version in CMakeLists.txt's project()" >&2
  exit 1
fi
if ! grep -qxF "## $version" "$root/CHANGELOG.md"; then
  echo "release: CHANGELOG.md has no section \"## $version\" for the version in CMakeLists.txt" >&2
  exit 1
fi
# The compiler's own dates, and the bill's, are the commit's.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH

flock "${TMPDIR:-/tmp}/halden-netlog-setup.lock" bash "$root/tools/setup.sh" >&2

mkdir -p "$(dirname -- "$out")"
out=$(realpath -m -- "$out")
staging=$(mktemp -d "$(dirname -- "$out")/.release-staging.XXXXXX")
# The key reaches the compiler through a header in a folder of the owner's
# only, outside the build folder, deleted as soon as the build is done.
private=$(mktemp -d "${TMPDIR:-/tmp}/halden-release-key.XXXXXX")
cleanup() { rm -rf "$private" "$staging"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A fresh build folder: nothing of an earlier build (or of another key) stays.
build=${HALDEN_BUILD_DIR:-$root/build}/release
rm -rf "$build"
jobs=${HALDEN_JOBS:-$(nproc)}
echo "release: building $version at $commit in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw-win32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALDEN_RELEASE=ON \
  "-DHALDEN_TRUSTED_PUBLISHERS=$publishers" "-DHALDEN_TRUSTED_ROOTS=$roots" "-DHALDEN_WHITELIST_KEY_FILE=$key_file" \
  "-DHALDEN_PRIVATE_DIR=$private" >&2
cmake --build "$build" -j "$jobs" >&2
rm -rf "$private"
# No text file of the build holds the key (the modules and objects hold it as
# the data they need).
if grep -rlIF -f <(head -c 61 "$key_file") "$build" >&2; then
  echo "release: the files above hold the key in plain text" >&2
  exit 1
fi

modules=(HaldenEntNetLogPlugin.dll whitelist-tool.exe)
declare -A built=([HaldenEntNetLogPlugin.dll]=src/HaldenEntNetLogPlugin.dll
                  [whitelist-tool.exe]=whitelist_tool/whitelist-tool.exe)
for name in "${modules[@]}"; do
  module=$build/${built[$name]}
  if [ -n "$cert" ]; then
    osslsigncode sign -certs "$cert" -key "$cert_key" -h sha256 -n "Halden network log plug-in" \
      -in "$module" -out "$staging/$name" >&2
    if [ -n "$ca" ]; then osslsigncode verify -CAfile "$ca" -in "$staging/$name" >&2; fi
  else
    cp "$module" "$staging/$name"
  fi
  cp "$module.debug" "$staging/$name.debug"
done
(cd "$staging" && sha256sum HaldenEntNetLogPlugin.dll HaldenEntNetLogPlugin.dll.debug whitelist-tool.exe \
   whitelist-tool.exe.debug > SHA256SUMS)
bash "$root/tools/release_sbom.sh" "$staging" "$version" "$commit" > "$staging/HaldenEntNetLogPlugin.spdx.json"

# Every step passed: the staging folder becomes the output folder at once.
rmdir "$out" 2>/dev/null || true
mv -T "$staging" "$out"
chmod 755 "$out"
ls -l "$out"
