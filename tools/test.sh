#!/usr/bin/env bash
# Runs every test: the portable code natively under AddressSanitizer and
# UndefinedBehaviorSanitizer, then everything in the Windows build under Wine,
# then a short run of every fuzz target (HALDEN_FUZZ_SECONDS each, default 10).
# Ends with one "N passed, N failed" line; exits non-zero when anything failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALDEN_BUILD_DIR:-$root/build}
# HALDEN_JOBS bounds the parallel builds and tests where several checkouts share one machine.
jobs=${HALDEN_JOBS:-$(nproc)}

# Two set-ups at once on a fresh machine (this and the simulator) would race for apt's lock.
flock "${TMPDIR:-/tmp}/halden-netlog-setup.lock" bash "$root/tools/setup.sh" || exit 1

cmake -S "$root" -B "$build/native" -G Ninja >/dev/null || exit 1
cmake --build "$build/native" -j "$jobs" || exit 1
cmake -S "$root" -B "$build/win" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" >/dev/null || exit 1
cmake --build "$build/win" -j "$jobs" || exit 1

passed=0
failed=0
run_ctest() {
  local dir=$1 log
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
  # "NN% tests passed, F tests failed out of T"
  local line t f
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
  else
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
  rm -f "$log"
}
run_ctest "$build/native"
run_ctest "$build/win"

# Each fuzz target counts as one test: "fuzz <target>: N executions, no finding".
fuzz_log=$(mktemp)
bash "$root/tools/fuzz.sh" "${HALDEN_FUZZ_SECONDS:-10}" 2>&1 | tee "$fuzz_log"
fuzz_status=${PIPESTATUS[0]}
fuzz_ok=$(grep -c '^fuzz .*: .* executions, no finding$' "$fuzz_log")
passed=$((passed + fuzz_ok))
if [ "$fuzz_status" -ne 0 ]; then
  failed=$((failed + 1))
fi
rm -f "$fuzz_log"

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
