#!/usr/bin/env bash
# Makes the tests' Wine prefix ready: created once, its wineserver kept running
# for the whole test run (process start-up is then a few milliseconds), and the
# test certificate authority trusted by the machine.
# usage: prepare_prefix.sh PREFIX PKI_DIR TOOLS_DIR
set -euo pipefail
prefix=$1 pki=$2 tools=$3
export WINEPREFIX=$prefix WINEDEBUG=-all

if [ ! -f "$prefix/.halden-ready" ]; then
  rm -rf "$prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  touch "$prefix/.halden-ready"
fi
# Detached from our output, or whoever waits for it (ctest) would wait forever.
# It fails (status 2) when a server is already running, which is as good.
wineserver -p </dev/null >/dev/null 2>&1 || true
# Wine's helper processes (services.exe, winedevice.exe, ...) start with the first
# program and outlive it with its output inherited: start them here, detached, or
# ctest waits for them at the end of whichever test runs first.
wine cmd /c exit </dev/null >/dev/null 2>&1

# A root added to the store is seen by processes started after this one.
if [ -f "$pki/ca.der" ] && [ ! -f "$prefix/.halden-root-$(md5sum <"$pki/ca.der" | cut -c1-16)" ]; then
  wine "$tools/add_root_cert.exe" "$(printf 'Z:%s' "$pki/ca.der" | tr / '\\')"
  touch "$prefix/.halden-root-$(md5sum <"$pki/ca.der" | cut -c1-16)"
fi
