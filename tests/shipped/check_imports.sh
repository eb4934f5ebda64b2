#!/usr/bin/env bash
# usage: check_imports.sh OBJDUMP MODULE LIST
# Reads MODULE's import table with OBJDUMP -p and fails, naming each one, for
# every imported function that LIST does not hold, and for any entry of LIST
# whose oldest Windows is not XP or older. A module must import something: an
# empty table means the table was not read.
set -uo pipefail
objdump=$1 module=$2 list=$3

imports=$("$objdump" -p "$module" | awk '
  /^The Import Tables/ { in_imports = 1; next }
  /^The Export Tables/ || /^PE File Base Relocations/ || /^The Function Table/ { in_imports = 0 }
  in_imports && /DLL Name:/ { dll = toupper($3); next }
  # "\t<thunk>\t <hint>  <name>"; an import by ordinal has a number and no name.
  in_imports && dll != "" && /^\t[0-9a-f]+\t/ {
    if (NF >= 3) print dll, $NF; else print dll, "ordinal", $NF
  }' | sort -u)
if [ -z "$imports" ]; then
  echo "no imports read from $module" >&2
  exit 1
fi

status=0
# DLL, function, oldest client; '#' starts a comment.
allowed=$(sed -e 's/#.*//' "$list" | awk 'NF { print toupper($1), $2, $3 }')
while read -r dll name oldest; do
  case $oldest in
    2000|XP) ;;
    *) echo "list entry newer than XP or without its oldest Windows: $dll $name ${oldest:-?}"; status=1 ;;
  esac
done <<<"$allowed"

known=$(awk '{ print $1, $2 }' <<<"$allowed" | sort -u)
missing=$(comm -23 <(printf '%s\n' "$imports") <(printf '%s\n' "$known"))
if [ -n "$missing" ]; then
  while read -r line; do echo "not on the XP list: $line"; done <<<"$missing"
  status=1
fi

count=$(wc -l <<<"$imports")
if [ "$status" -eq 0 ]; then
  echo "$(basename "$module"): all $count imports are on the XP list"
fi
exit "$status"
