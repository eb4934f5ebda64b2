#!/usr/bin/env bash
# Makes the tests' code-signing authorities and signers:
#   ca.der/ca.crt/ca.key                   the root the test prefix trusts and the tests' build pins:
#                                          tests_root.der/.key beside this script, the same in every
#                                          tree, so that the build can pin it (and a release refuse it)
#   trusted.crt/.key                       leaf under it with the trusted publisher's name
#   other.crt/.key                         leaf under it with another name
#   second_ca.der/.crt/.key                another root the test prefix trusts, never pinned
#   second.crt/.key                        leaf under that root with the trusted publisher's name
#   untrusted_ca.crt/.key                  a root nobody trusts
#   untrusted.crt/.key                     leaf under that root with the trusted publisher's name
#   <leaf>.chain.pem                       the leaf and its root, as a signature carries them
# usage: make_pki.sh OUT_DIR TRUSTED_CN
# Keys other than the pinned root's are made fresh each time; the files appear
# together or not at all.
set -euo pipefail
out=$1 trusted_cn=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "${out%/}.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT

openssl=${OPENSSL:-openssl}
days=7300
serial() { echo "0x$("$openssl" rand -hex 12)"; }

make_root() {  # name subject
  cat >"$work/$1.ext" <<EXT
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EXT
  "$openssl" req -new -newkey rsa:2048 -nodes -sha256 -subj "$2" \
    -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  "$openssl" x509 -req -in "$work/$1.csr" -signkey "$work/$1.key" -sha256 \
    -set_serial "$(serial)" -days "$days" \
    -extfile "$work/$1.ext" -out "$work/$1.crt" 2>/dev/null
}

make_leaf() {  # name common-name issuer
  cat >"$work/$1.ext" <<EXT
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
  "$openssl" req -new -newkey rsa:2048 -nodes -sha256 -subj "/O=Halden Corvane Tests/CN=$2" \
    -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  "$openssl" x509 -req -in "$work/$1.csr" -CA "$work/$3.crt" -CAkey "$work/$3.key" -sha256 \
    -set_serial "$(serial)" -days "$days" \
    -extfile "$work/$1.ext" -out "$work/$1.crt" 2>/dev/null
}

cp "$here/tests_root.der" "$work/ca.der"
cp "$here/tests_root.key" "$work/ca.key"
"$openssl" x509 -inform DER -in "$work/ca.der" -out "$work/ca.crt"
make_root second_ca "/O=Halden Corvane Tests/CN=Halden Corvane Second Root"
make_root untrusted_ca "/O=Halden Corvane Tests/CN=Halden Corvane Untrusted Root"
make_leaf trusted "$trusted_cn" ca
make_leaf other "Other Publisher" ca
make_leaf second "$trusted_cn" second_ca
make_leaf untrusted "$trusted_cn" untrusted_ca
"$openssl" x509 -in "$work/second_ca.crt" -outform DER -out "$work/second_ca.der"

for leaf in trusted other; do
  "$openssl" verify -CAfile "$work/ca.crt" "$work/$leaf.crt" >/dev/null
done
"$openssl" verify -CAfile "$work/second_ca.crt" "$work/second.crt" >/dev/null
"$openssl" verify -CAfile "$work/untrusted_ca.crt" "$work/untrusted.crt" >/dev/null

# Carrying the root lets a verifier build the whole chain, so the untrusted
# signer's chain ends in its (untrusted) root instead of stopping short.
cat "$work/trusted.crt" "$work/ca.crt" >"$work/trusted.chain.pem"
cat "$work/other.crt" "$work/ca.crt" >"$work/other.chain.pem"
cat "$work/second.crt" "$work/second_ca.crt" >"$work/second.chain.pem"
cat "$work/untrusted.crt" "$work/untrusted_ca.crt" >"$work/untrusted.chain.pem"

mkdir -p "$out"
for f in ca.der ca.crt ca.key second_ca.der second_ca.crt second_ca.key untrusted_ca.crt untrusted_ca.key \
         trusted.crt trusted.key other.crt other.key second.crt second.key untrusted.crt untrusted.key \
         trusted.chain.pem other.chain.pem second.chain.pem untrusted.chain.pem; do
  mv -f "$work/$f" "$out/$f"
done
