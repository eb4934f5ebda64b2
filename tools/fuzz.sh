#!/usr/bin/env bash
# Fuzzes the portable code: builds the libFuzzer targets natively with clang
# (build/fuzz), runs each on a scratch copy of its seed corpus for
# SECONDS_PER_TARGET seconds (default 10) and prints one line per target.
# Exits non-zero when a target finds anything or does not run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALDEN_BUILD_DIR:-$root/build}/fuzz
seconds=${1:-10}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET]" >&2; exit 2 ;;
esac
targets=(whitelist_fuzzer dns_record_fuzzer socket_record_fuzzer text_fuzzer envelope_writer_fuzzer)

log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$log" "$work"' EXIT

if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
       -DCMAKE_C_COMPILER=clang-14 -DHALDEN_FUZZ=ON -DHALDEN_SANITIZE=OFF >"$log" 2>&1 ||
   ! cmake --build "$build" --target fuzzers -j "${HALDEN_JOBS:-$(nproc)}" >>"$log" 2>&1; then
  cat "$log" >&2
  echo "fuzz: build failed" >&2
  exit 1
fi

failed=0
for target in "${targets[@]}"; do
  corpus=$work/$target
  artifacts=$work/$target-findings/
  mkdir -p "$corpus" "$artifacts"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  # The seeds are tried first, then mutated, in one process: any crash, leak,
  # sanitizer report, timeout or out-of-memory stops the run with a non-zero code.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  found=$(find "$artifacts" -type f | head -n 1)
  if [ "$rc" -eq 0 ] && [ -n "$runs" ] && [ -z "$found" ]; then
    echo "fuzz $target: $runs executions, no finding"
  else
    failed=1
    echo "fuzz $target: FINDING (exit $rc, ${runs:-?} executions)"
    # The report: from the sanitizer's or libFuzzer's first error line on.
    sed -n '/ERROR: \|==ERROR\|invariant broken\|runtime error\|deadly signal\|Test unit written/,$p' "$log" |
      grep -v '^stat::' | head -n 80
    if [ -n "$found" ]; then
      mkdir -p "$build/findings"
      cp "$found" "$build/findings/"
      echo "fuzz $target: input kept as $build/findings/$(basename "$found")"
    fi
  fi
done
exit "$failed"
