#!/usr/bin/env bash
# Runs the release command with the tests' PKI as the signer and the agent's
# own values a release needs, then checks its output: every artefact and its
# checksum, both signatures, the trust check's verdict on the signed DLL, and
# that the release configuration refuses the tests' own settings.
# usage: check_release.sh SOURCE_DIR WORK_DIR PKI_DIR TRUST_CHECK_EXE
set -uo pipefail
root=$1 work=$2 pki=$3 trust_check=$4
out=$work/out
rm -rf "$out"
status=0
fail() { echo "release: $*"; status=1; }

key=Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOp3rSt6vWx9zAb2dEf5hI
# Stands in for the agent's own root: any thumbprint but the tests' root's.
roots=$(openssl x509 -in "$pki/untrusted_ca.crt" -outform DER | sha256sum | cut -c1-64)
tests_root=$(sha256sum <"$root/testing/pki/tests_root.der" | cut -c1-64)
if HALDEN_BUILD_DIR=$work bash "$root/tools/release.sh" "$out" --publishers "Halden Corvane Test Publisher" \
     --key "$key" --roots "$roots" >/dev/null 2>&1; then
  fail "a release with the tests' publisher was not refused"
fi
if HALDEN_BUILD_DIR=$work bash "$root/tools/release.sh" "$out" --publishers "Vendor Ltd." \
     --key "$key" --roots "$roots|$tests_root" >/dev/null 2>&1; then
  fail "a release that pins the tests' root was not refused"
fi
if ! HALDEN_BUILD_DIR=$work bash "$root/tools/release.sh" "$out" --publishers "Vendor Ltd." --key "$key" \
       --roots "$roots" --cert "$pki/trusted.chain.pem" --cert-key "$pki/trusted.key" --ca "$pki/ca.crt" >"$work/release.log" 2>&1; then
  tail -n 20 "$work/release.log"
  fail "the release command failed"
fi
for f in HaldenEntNetLogPlugin.dll HaldenEntNetLogPlugin.dll.debug whitelist-tool.exe whitelist-tool.exe.debug; do
  [ -s "$out/$f" ] || fail "no $f"
done
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "the checksums do not match"
for f in HaldenEntNetLogPlugin.dll whitelist-tool.exe; do
  osslsigncode verify -CAfile "$pki/ca.crt" -in "$out/$f" >/dev/null 2>&1 || fail "$f: signature not verified"
done
if grep -aqF "$root" "$out/HaldenEntNetLogPlugin.dll"; then fail "the DLL holds the build machine's path"; fi
verdict=$(wine "$trust_check" "$(printf 'Z:%s' "$out/HaldenEntNetLogPlugin.dll" | tr / '\\')" 2>/dev/null | tr -d '\r')
[ "$verdict" = trusted ] || fail "the trust check says '$verdict' of the signed DLL"
[ $status -eq 0 ] && echo "release: artefacts made, checksummed, signed and trusted"
exit $status
