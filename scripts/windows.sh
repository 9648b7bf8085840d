#!/usr/bin/env bash
# Cross-builds the Windows x86-64 plugin DLL and checks it: exactly two exports,
# imports from Windows' own DLLs only, and (with Wine) the DLL loading and
# answering a host's queries on a Windows loader.
# Usage: scripts/windows.sh [BUILD_DIR]   (QORFX_WINE=0 skips the Wine run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build-win}")  # Wine runs from inside it
bash "$root/scripts/windows-deps.sh" "$dir/glew"

cmake -S "$root" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQORFX_GLEW_SOURCE="$dir/glew" -DQORFX_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir/build" -j"$(nproc)"
dll="$dir/build/QorVantorel.dll"

passed=0 failed=0
check() {  # name, then a command that must succeed
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[ *[0-9]+\]/ {print $3}' | sort | tr '\n' ' ')
check "exports exactly plugMain and SetLogCallback (got: $exports)" test "$exports" = "SetLogCallback plugMain "

imports=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ {print $3}' | sort | tr '\n' ' ')
system_only() {
  local d
  for d in $imports; do
    case "${d,,}" in
      kernel32.dll | user32.dll | gdi32.dll | opengl32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
      *) echo "  not a Windows system DLL: $d"; return 1 ;;
    esac
  done
}
check "imports only Windows system DLLs ($imports)" system_only

if [ "${QORFX_WINE:-1}" = 1 ]; then
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  export WINEDEBUG=-all WINEPREFIX="$dir/wine-prefix" WINEDLLOVERRIDES="mscoree,mshtml="
  (cd "$dir/build" && "$wine" qorfx-inspect.exe --module QorVantorel.dll 2>/dev/null) | tr -d '\r' >"$dir/wine-inspect.txt" || true
  sed -n '1,12p' "$dir/wine-inspect.txt"
  check "loads under Wine as \"Qor Vantorel\"" grep -q '^name        Qor Vantorel$' "$dir/wine-inspect.txt"
  check "identifier RZ38 under Wine" grep -q '^identifier  RZ38$' "$dir/wine-inspect.txt"
  check "23 parameters under Wine" grep -q '^23 parameters$' "$dir/wine-inspect.txt"
  check "last parameter is Render_Scale with its options" \
    grep -q '22  Render_Scale   Render Scale   option .*"50%"' "$dir/wine-inspect.txt"
fi

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
