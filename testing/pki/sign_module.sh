#!/usr/bin/env bash
# Writes a signed (or deliberately unsigned) copy of a module for the tests.
# usage: sign_module.sh IN OUT SIGNER PKI_DIR [tamper]
#   SIGNER: trusted | other | second | untrusted (a leaf in PKI_DIR) or none (plain copy)
#   tamper: after signing, flip one byte inside the first code section, so the
#           signature is intact but no longer matches the image.
set -euo pipefail
in=$1 out=$2 signer=$3 pki=$4 tamper=${5:-}
tmp="$out.tmp"
mkdir -p "$(dirname "$out")"
rm -f "$tmp"
trap 'rm -f "$tmp"' EXIT

case $signer in
  none) cp -f "$in" "$tmp" ;;
  trusted|other|second|untrusted)
    "${OSSLSIGNCODE:-osslsigncode}" sign -certs "$pki/$signer.chain.pem" -key "$pki/$signer.key" -h sha256 \
      -n "Halden Corvane test module" -in "$in" -out "$tmp" >/dev/null ;;
  *) echo "sign_module.sh: unknown signer '$signer'" >&2; exit 2 ;;
esac

u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }

if [ "$tamper" = tamper ]; then
  pe=$(u32 "$tmp" 60)
  [ "$(od -An -c -j "$pe" -N2 "$tmp" | tr -d ' ')" = PE ] || { echo "sign_module.sh: $in is not a PE image" >&2; exit 1; }
  sections=$(u16 "$tmp" $((pe + 6)))
  table=$((pe + 24 + $(u16 "$tmp" $((pe + 20)))))
  offset=
  for ((i = 0; i < sections; i++)); do
    entry=$((table + 40 * i))
    characteristics=$(u32 "$tmp" $((entry + 36)))
    raw_size=$(u32 "$tmp" $((entry + 16)))
    if (( (characteristics & 0x20) && raw_size > 0 )); then  # IMAGE_SCN_CNT_CODE
      offset=$(( $(u32 "$tmp" $((entry + 20))) + raw_size / 2 ))
      break
    fi
  done
  [ -n "$offset" ] || { echo "sign_module.sh: no code section in $in" >&2; exit 1; }
  byte=$(od -An -tu1 -j "$offset" -N1 "$tmp" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 0xFF)))" |
    dd of="$tmp" bs=1 seek="$offset" count=1 conv=notrunc status=none
fi
mv -f "$tmp" "$out"
