#!/usr/bin/env bash
# Measures the plug-in: the end-to-end cases through the real DLL under Wine
# (bench_plugin) and the pure whitelist cases natively (bench_core), then
# prints one markdown table. Not part of the tests; nothing here asserts a goal.
# Extra arguments go to both programs (e.g. --reps 3).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALDEN_BUILD_DIR:-$root/build}
native=$build/bench-native
# HALDEN_JOBS bounds the builds where several checkouts share one machine.
jobs=${HALDEN_JOBS:-$(nproc)}
win=$build/bench-win

bash "$root/tools/setup.sh" >&2 || exit 1

echo "bench: building (Release)" >&2
# The native product code gets the shipped DLL's hardening too, as the limit does.
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_SANITIZE=OFF \
  "-DCMAKE_CXX_FLAGS=-fstack-protector-strong -D_FORTIFY_SOURCE=2" >/dev/null || exit 1
cmake --build "$native" --target bench_core -j "$jobs" >/dev/null || exit 1
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" >/dev/null || exit 1
# bench_plugin depends on the DLL and on every signed module it installs.
cmake --build "$win" --target add_root_cert bench_plugin -j "$jobs" >/dev/null || exit 1

echo "bench: preparing the Wine prefix" >&2
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all
bash "$root/testing/wine/prepare_prefix.sh" "$WINEPREFIX" "$win/pki" "$win/testing" || exit 1
# prepare_prefix.sh leaves a wineserver running for quick process starts.
trap 'wineserver -k 2>/dev/null || true' EXIT

rows=$(mktemp)
status=0
echo "bench: bench_core (native)" >&2
"$native/bench/bench_core" "$@" >>"$rows" || status=1
echo "bench: bench_plugin (Wine)" >&2
wine "$win/bench/bench_plugin.exe" "$@" </dev/null >>"$rows" || status=1

echo
echo "| case | measured (median per action) | compared with (median) | ratio | goal | met? |"
echo "| --- | --- | --- | --- | --- | --- |"
# The Windows program ends its lines with CR LF.
tr -d '\r' <"$rows" | awk -F'\t' '$1 == "ROW" { printf "| %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6, $7 }'
count=$(grep -c '^ROW' "$rows" || true)
rm -f "$rows"
[ "$count" -gt 0 ] || status=1
exit "$status"
