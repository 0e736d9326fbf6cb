#!/bin/bash
# Runs one Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is created once (serialised with a lock so parallel tests do not
# race), Wine stays quiet, and the program's output goes through a file so
# that Wine's background processes never hold the caller's pipes open.
set -u
export WINEPREFIX="$1"; shift
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
mkdir -p "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/.qv-ready" ]; then
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.qv-ready" ]; then
      wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w </dev/null >/dev/null 2>&1
      touch "$WINEPREFIX/.qv-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
exit $rc
