#!/usr/bin/env bash
# usage: check_hardening.sh OBJDUMP MODULE SOURCE_DIR
# Fails, naming each gap, unless MODULE has ASLR, DEP and NO_SEH in its
# DllCharacteristics, carries the stack protector's and the fortified
# functions' failure handlers, and holds no debug section and no path of the
# machine that built it (SOURCE_DIR).
set -uo pipefail
objdump=$1 module=$2 source_dir=$3
status=0
fail() { echo "$module: $*"; status=1; }

headers=$("$objdump" -p "$module") || { echo "cannot read $module"; exit 1; }
characteristics=$(awk '/^DllCharacteristics/ { print $2 }' <<<"$headers")
[ -n "$characteristics" ] || fail "no DllCharacteristics read"
for flag in 0x40:DYNAMIC_BASE 0x100:NX_COMPAT 0x400:NO_SEH; do
  (( 0x${characteristics:-0} & ${flag%%:*} )) || fail "DllCharacteristics 0x$characteristics lacks ${flag#*:}"
done
grep -aq 'stack smashing detected' "$module" || fail "no stack protector is linked in"
grep -aq 'buffer overflow detected' "$module" || fail "no fortified buffer function is linked in"
if "$objdump" -h "$module" | grep -q '\.debug_'; then fail "debug sections are inside"; fi
if grep -aqF "$source_dir" "$module"; then fail "holds the build machine's path $source_dir"; fi
[ $status -eq 0 ] && echo "$module: hardened"
exit $status
