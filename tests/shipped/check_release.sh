#!/usr/bin/env bash
# Runs the release command as a release engineer would, on clean clones of the
# commit (a release is made from a commit only, so uncommitted changes of this
# checkout are not in it), with the tests' PKI as the signer and the agent's
# own values a release needs, and checks:
# - its refusals: a key on the command line, the tests' publisher, a tree with
#   changes, a version without its CHANGELOG section; none leaves an output;
# - all or nothing: a step that fails (a wrong --ca) leaves no output folder;
# - the output: every artefact and its checksum, both signatures, the trust
#   check's verdict on the signed DLL, the bill of materials;
# - no text file of the build holds the key;
# - reproducible: two builds of the commit in two folders give the same
#   unsigned modules and debug files, byte for byte.
# usage: check_release.sh SOURCE_DIR WORK_DIR PKI_DIR TRUST_CHECK_EXE
set -uo pipefail
root=$1 work=$2 pki=$3 trust_check=$4
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "release: $*"; status=1; }

key=Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOp3rSt6vWx9zAb2dEf5hI
# Stands in for the agent's own root: any thumbprint but the tests' root's.
roots=$(openssl x509 -in "$pki/untrusted_ca.crt" -outform DER | sha256sum | cut -c1-64)
tests_root=$(sha256sum <"$root/testing/pki/tests_root.der" | cut -c1-64)
(umask 077 && printf '%s\n' "$key" > "$work/key")
for clone in a b c; do
  git clone -q --no-hardlinks "$root" "$work/$clone" || { echo "release: cannot clone $root"; exit 1; }
done
release() {  # release CLONE BUILD_NAME OUT args...
  local clone=$1 build=$2 out=$3
  shift 3
  HALDEN_BUILD_DIR=$work/$build bash "$work/$clone/tools/release.sh" "$out" "$@"
}

# Refusals, before anything is built.
release a refused "$work/out-key" --publishers "Vendor Ltd." --key "$key" --roots "$roots" >"$work/refused.log" 2>&1
[ $? -eq 2 ] && grep -q "the key is read from a file" "$work/refused.log" || fail "a key on the command line was not refused"
release a refused "$work/out-tests" --publishers "Halden Corvane Test Publisher" --key-file "$work/key" \
  --roots "$roots" >"$work/refused.log" 2>&1 && fail "a release with the tests' publisher was not refused"
[ -e "$work/out-tests" ] && fail "the refused release left $work/out-tests"
release a refused "$work/out-root" --publishers "Vendor Ltd." --key-file "$work/key" --roots "$roots|$tests_root" \
  >"$work/refused.log" 2>&1 && fail "a release that pins the tests' root was not refused"
[ -e "$work/out-root" ] && fail "the refused release left $work/out-root"
touch "$work/c/stray.txt"
release c refused "$work/out-dirty" --publishers "Vendor Ltd." --key-file "$work/key" --roots "$roots" >"$work/refused.log" 2>&1
[ $? -eq 1 ] && grep -q "changes that are not committed" "$work/refused.log" || fail "a tree with changes was not refused"
rm -f "$work/c/stray.txt"
sed -i 's/^\(project(HaldenEntNetLogPlugin VERSION \)[0-9.]*/\19.8.7/' "$work/c/CMakeLists.txt"
git -C "$work/c" -c user.name=t -c user.email=t@t commit -qam "a version without its section"
release c refused "$work/out-version" --publishers "Vendor Ltd." --key-file "$work/key" --roots "$roots" >"$work/refused.log" 2>&1
[ $? -eq 1 ] && grep -q 'no section "## 9.8.7"' "$work/refused.log" || fail "a version without its CHANGELOG section was not refused"
for o in out-key out-dirty out-version; do [ -e "$work/$o" ] && fail "a refused release left $o"; done

# The release, signed and verified.
out=$work/out
if ! release a build-a "$out" --publishers "Vendor Ltd." --key-file "$work/key" --roots "$roots" \
       --cert "$pki/trusted.chain.pem" --cert-key "$pki/trusted.key" --ca "$pki/ca.crt" >"$work/release.log" 2>&1; then
  tail -n 20 "$work/release.log"
  fail "the release command failed"
fi
for f in HaldenEntNetLogPlugin.dll HaldenEntNetLogPlugin.dll.debug whitelist-tool.exe whitelist-tool.exe.debug \
         SHA256SUMS HaldenEntNetLogPlugin.spdx.json; do
  [ -s "$out/$f" ] || fail "no $f"
done
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "the checksums do not match"
for f in HaldenEntNetLogPlugin.dll whitelist-tool.exe; do
  osslsigncode verify -CAfile "$pki/ca.crt" -in "$out/$f" >/dev/null 2>&1 || fail "$f: signature not verified"
done
if grep -aqF "$work/a" "$out/HaldenEntNetLogPlugin.dll"; then fail "the DLL holds the build machine's path"; fi
verdict=$(wine "$trust_check" "$(printf 'Z:%s' "$out/HaldenEntNetLogPlugin.dll" | tr / '\\')" 2>/dev/null | tr -d '\r')
[ "$verdict" = trusted ] || fail "the trust check says '$verdict' of the signed DLL"

# The bill of materials: SPDX 2.3, every shipped file with its SHA-256, the
# components with their Debian packages.
sbom=$out/HaldenEntNetLogPlugin.spdx.json
if command -v python3 >/dev/null; then
  python3 -m json.tool "$sbom" >/dev/null || fail "the bill of materials is not JSON"
fi
grep -q '"spdxVersion": "SPDX-2.3"' "$sbom" || fail "the bill of materials is not SPDX 2.3"
for f in HaldenEntNetLogPlugin.dll whitelist-tool.exe HaldenEntNetLogPlugin.dll.debug whitelist-tool.exe.debug; do
  grep -qF "\"checksumValue\": \"$(sha256sum "$out/$f" | cut -d' ' -f1)\"" "$sbom" || fail "the bill lacks the SHA-256 of $f"
done
for p in gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 mingw-w64-i686-dev libjsoncpp-dev; do
  grep -qF "\"name\": \"$p\", \"versionInfo\": \"$(dpkg-query -W -f='${Version}' "$p")\"" "$sbom" ||
    fail "the bill lacks $p with its installed version"
done
grep -qF '"comment": "component version: 1.9.5"' "$sbom" || fail "the bill does not name jsoncpp 1.9.5"
grep -q '"name": "libboost[0-9.]*-dev"' "$sbom" || fail "the bill lacks Boost"

# The key is in no text file of the build (cache, build rules, generated headers).
if grep -rlIF "$key" "$work/build-a"; then fail "the build files above hold the key in plain text"; fi

# A second build of the commit elsewhere, whose verification fails (a CA that
# did not issue the signer's certificate): no output at all, and the same
# unsigned modules as the first build.
if release b build-b "$work/out-b" --publishers "Vendor Ltd." --key-file "$work/key" --roots "$roots" \
     --cert "$pki/trusted.chain.pem" --cert-key "$pki/trusted.key" --ca "$pki/untrusted_ca.crt" \
     >"$work/release-b.log" 2>&1; then
  fail "a release whose signature does not verify under --ca succeeded"
fi
[ -e "$work/out-b" ] && fail "the failed release left $work/out-b"
ls "$work" | grep -q '^\.release-staging' && fail "the failed release left its staging folder"
for f in src/HaldenEntNetLogPlugin.dll src/HaldenEntNetLogPlugin.dll.debug whitelist_tool/whitelist-tool.exe \
         whitelist_tool/whitelist-tool.exe.debug; do
  if ! cmp -s "$work/build-a/release/$f" "$work/build-b/release/$f"; then
    fail "two builds of one commit differ: $f ($(cmp "$work/build-a/release/$f" "$work/build-b/release/$f" 2>&1 | head -n 1))"
  fi
done
[ $status -eq 0 ] && echo "release: artefacts made, checksummed, signed, trusted, accounted for and reproducible"
exit $status
