#!/usr/bin/env bash
# Runs a Windows program under Wine the way the Windows stage does; it is also
# the cross-compiling emulator through which ctest lists and runs the Windows
# tests. Wine's own messages are off and it offers no .NET or browser-engine
# installs. GL needs an X display: scripts/windows.sh runs inside xvfb-run.
# Usage: scripts/wine.sh [--prefix WINEPREFIX] PROGRAM.exe [ARGS...]
set -euo pipefail
if [ "${1:-}" = --prefix ]; then
  export WINEPREFIX=$2
  shift 2
fi
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

# Wine's helper processes inherit the output of the program that starts them,
# and the desktop process, which quits when idle, is started again by the next
# program that opens a window. Given a pipe, such a helper holds it open and
# its reader (ctest) waits for the helper as if for the test: the program
# writes to files instead, copied out once it has ended.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
"$wine" "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
