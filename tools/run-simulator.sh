#!/usr/bin/env bash
# The main job: plays the agent for HaldenEntNetLogPlugin.dll under Wine.
# Installs what is missing, builds the plug-in and the simulator, lays out an
# installation directory with the signed safelive.dll and the signed doubles of
# the reporting framework and the GUID module, and runs agent-sim on an actions
# file, or on every bundled example in turn, each in a fresh run. Exits with
# the simulator's code (with several files, the first code that is not 0).
# usage: tools/run-simulator.sh [ACTIONS_FILE] [agent-sim options...]
#        (default: every examples/*.jsonl; the format: simulator/README.md)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# A build tree and a Wine prefix of its own: the test command builds build/win
# and runs its programs there meanwhile, and its prefix's wineserver must
# outlive us.
build=${HALDEN_BUILD_DIR:-$root/build}/sim

case "${1:-}" in
  -h|--help)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    echo "Exit codes: 0 every file was played to its end; 1 a run could not start (no such actions file,"
    echo "a directory, the build failed); 2 wrong command line. agent-sim's own options: simulator/README.md."
    exit 0 ;;
esac

files=()
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  # As the simulator itself: a run that cannot start exits with 1.
  if [ -d "$1" ]; then
    echo "run-simulator: $1 is a directory, not an actions file" >&2
    exit 1
  fi
  if [ ! -f "$1" ]; then
    echo "run-simulator: no actions file $1" >&2
    exit 1
  fi
  files=("$(realpath -- "$1")")
  shift
else
  files=("$root"/examples/*.jsonl)
fi

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# Everything but the simulator's own output goes to stderr or the build log.
# Two set-ups at once on a fresh machine would race for apt's lock.
flock "${TMPDIR:-/tmp}/halden-netlog-setup.lock" bash "$root/tools/setup.sh" >&2
mkdir -p "$build"
log=$build/run-simulator.log
echo "run-simulator: building in $build (log: $log)" >&2
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" &&
       cmake --build "$build" --target agent_sim HaldenEntNetLogPlugin halden_signed_safelive \
         ascore_signed_trusted proguidmgr_signed_trusted add_root_cert; } \
     >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run-simulator: the build failed (whole log: $log)" >&2
  exit 1
fi

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
# Only this prefix's wineserver is stopped, also when interrupted.
trap 'wineserver -k 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if ! bash "$root/testing/wine/prepare_prefix.sh" "$WINEPREFIX" "$build/pki" "$build/testing" >&2; then
  echo "run-simulator: preparing the Wine prefix $WINEPREFIX failed" >&2
  exit 1
fi

# The agent's installation directory: its marker and the doubles of its
# modules, signed by the trusted publisher, and the plug-in the monitor loads
# from there.
install=$build/sim-install
mkdir -p "$install/EntClient"
cp -f "$build/signed/safelive.dll" "$install/safelive.dll"
cp -f "$build/signed/ASCore_trusted.dll" "$install/ASCore.dll"
cp -f "$build/signed/ProGuidMgr_trusted.dll" "$install/EntClient/ProGuidMgr.dll"
cp -f "$build/src/HaldenEntNetLogPlugin.dll" "$install/HaldenEntNetLogPlugin.dll"

# Options given to this script come last, so that they win.
defaults=(--dll "$(winpath "$install/HaldenEntNetLogPlugin.dll")")
case " $* " in
  *" --no-install "*) ;;
  *) defaults+=(--install-dir "$(winpath "$install")") ;;
esac
# Each run's reports, as the framework double recorded them (one JSON object
# a line), are kept under the actions file's name, and only when the run
# played its file: agent-sim makes its recording (--record) empty when a run
# starts, and a run that did not happen keeps nothing (an older file of that
# name belonged to another run and goes).
reports=$build/reports
mkdir -p "$reports"
recording=$reports/.recording-$$.jsonl
# The App Paths key as it was before any run: agent-sim puts it back when it
# ends; killed, it cannot, so it is put back here, key and values, exactly.
app_paths='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Haldensafe.exe'
saved_key=$build/app-paths-before.reg
rm -f "$saved_key"
wine reg export "$app_paths" "$(winpath "$saved_key")" /y >/dev/null 2>&1 || rm -f "$saved_key"
sim_pid=
stop_sim() {
  # A Ctrl-C reaches agent-sim too, which may be gone already.
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    wine reg delete "$app_paths" /f >/dev/null 2>&1 || true
    if [ -f "$saved_key" ]; then wine reg import "$(winpath "$saved_key")" >/dev/null 2>&1 || true; fi
    echo "run-simulator: interrupted; the App Paths key is as it was before the run, and no reports are kept" >&2
  fi
  rm -f "$recording"
}
trap 'stop_sim; exit 130' INT
trap 'stop_sim; exit 143' TERM
status=0
for actions in "${files[@]}"; do
  [ ${#files[@]} -gt 1 ] && echo "=== ${actions#"$root"/}"
  # Each run starts without the whitelist an earlier one left.
  rm -f "$install/EntClient/WhiteIpDns.dat"
  kept="$reports/$(basename "$actions" .jsonl).reports.jsonl"
  rm -f "$recording" "$kept"
  set +e
  wine "$build/simulator/agent-sim.exe" "${defaults[@]}" --record "$(winpath "$recording")" "$@" \
    "$(winpath "$actions")" &
  sim_pid=$!
  wait "$sim_pid"
  rc=$?
  sim_pid=
  set -e
  # 0: played to its end; 3: played, but not as its lines expect.
  if [ -f "$recording" ] && { [ $rc -eq 0 ] || [ $rc -eq 3 ]; }; then
    mv -f "$recording" "$kept"
    echo "run-simulator: the reports of this run are kept in $kept" >&2
  else
    rm -f "$recording"
  fi
  if [ $status -eq 0 ]; then status=$rc; fi
done
rm -f "$saved_key"
exit $status
