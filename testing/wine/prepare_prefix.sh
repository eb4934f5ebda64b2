#!/usr/bin/env bash
# Makes the tests' Wine prefix ready: created once, one wineserver of our own
# kept running for the whole test run (process start-up is then a few
# milliseconds), and the test certificate authority trusted by the machine.
# usage: prepare_prefix.sh PREFIX PKI_DIR TOOLS_DIR
set -euo pipefail
prefix=$1 pki=$2 tools=$3
export WINEPREFIX=$prefix WINEDEBUG=-all

# A server may already run for this prefix: a user's `wine` command starts one
# that exits a moment after its last process (Debian's wineserver wrapper
# passes -p0), and a killed run leaves a persistent one. Joining the first
# means it ends mid-run: the programs talking to it die with "wineserver
# crashed" and its helper processes stay behind, holding the output of
# whichever test started them. So every run starts from no server at all.
stop_server() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
stop_server

if [ ! -f "$prefix/.halden-ready" ]; then
  rm -rf "$prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  touch "$prefix/.halden-ready"
fi

# A run killed half-way can leave the plug-in's log directory replaced by a
# file or a link (tests plant them); every later test would then find no log.
log_dir="$prefix/drive_c/ProgramData/HaldenCorvane6"
if [ -L "$log_dir" ] || { [ -e "$log_dir" ] && [ ! -d "$log_dir" ]; }; then
  rm -f "$log_dir"
fi

# Detached from our output, or whoever waits for it (ctest) would wait forever.
# It exits with 2 when a server already runs (another `wine` got in between):
# stop that one and try again, so that the one server is ours and persistent.
started=
for _ in 1 2 3 4 5; do
  if wineserver -p </dev/null >/dev/null 2>&1; then
    started=1
    break
  fi
  stop_server
done
if [ -z "$started" ]; then
  echo "prepare_prefix: could not start a persistent wineserver for $prefix" >&2
  exit 1
fi
# Wine's helper processes (services.exe, winedevice.exe, ...) start with the first
# program and outlive it with its output inherited: start them here, detached, or
# ctest waits for them at the end of whichever test runs first.
wine cmd /c exit </dev/null >/dev/null 2>&1

# A root added to the store is seen by processes started after this one. The
# second root is trusted by the machine but pinned by no build: a signature
# under it must still be refused.
for root_der in "$pki/ca.der" "$pki/second_ca.der"; do
  [ -f "$root_der" ] || continue
  marker="$prefix/.halden-root-$(md5sum <"$root_der" | cut -c1-16)"
  if [ ! -f "$marker" ]; then
    wine "$tools/add_root_cert.exe" "$(printf 'Z:%s' "$root_der" | tr / '\\')"
    touch "$marker"
  fi
done
