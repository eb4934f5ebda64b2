#!/usr/bin/env bash
# usage: with_windows_version.sh PREFIX COPY VERSION PROGRAM [ARGS...]
# Runs PROGRAM under Wine in a fresh copy of the prefix PREFIX whose Windows
# reports VERSION (winxp, win2k, win7, ...), so that code which asks the system
# for its version takes that version's branch for real. PREFIX itself is never
# changed; COPY is removed again at the end.
set -euo pipefail
prefix=$1 copy=$2 version=$3
shift 3

stop_and_remove() {
  WINEPREFIX=$copy wineserver -k 2>/dev/null || true
  WINEPREFIX=$copy wineserver -w 2>/dev/null || true
  rm -rf "$copy"
}
stop_and_remove
trap stop_and_remove EXIT
cp -a "$prefix" "$copy"

export WINEPREFIX=$copy WINEDEBUG=-all
wine reg add 'HKCU\Software\Wine' /v Version /d "$version" /f >/dev/null
# The version is read when a process starts, from the registry as the stopped
# server wrote it out.
wineserver -k
wineserver -w
wine "$@"
