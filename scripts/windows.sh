#!/usr/bin/env bash
# Cross-builds the Windows x86-64 plugin DLLs (the effect and the person key) and their tests and checks them:
# exactly two exports, imports from Windows' own DLLs only, and under Wine (on
# a virtual X display, where Mesa's llvmpipe answers WGL with a real OpenGL
# core context) the DLL answering a host's queries, the end-to-end tests run
# against it, and its frames compared byte for byte with the Linux module's.
# Usage: scripts/windows.sh [BUILD_DIR [LINUX_BUILD_DIR]]
#   LINUX_BUILD_DIR: a Linux build (scripts/build.sh) whose module and
#   qorfx_frame_dump give the frames to compare with; without it no comparison.
#   QORFX_WINE=0 skips everything that runs under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build-win}")  # Wine runs from inside it
linux=${2:+$(realpath -m "$2")}
wine_on=${QORFX_WINE:-1}
bash "$root/scripts/windows-deps.sh" "$dir/glew"

# Wine draws through an X display; the whole stage gets a virtual one of its own.
if [ "$wine_on" = 1 ] && [ -z "${QORFX_IN_XVFB:-}" ]; then
  QORFX_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 640x480x24" bash "$0" "$@"
fi
start=$SECONDS

cmake -S "$root" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQORFX_GLEW_SOURCE="$dir/glew" -DQORFX_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine.sh;--prefix;$dir/wine-prefix" >/dev/null
cmake --build "$dir/build" -j"$(nproc)"
dll="$dir/build/QorVantorel.dll"

source "$root/scripts/check.sh"

# Both modules: exactly the two entry points, Windows' own DLLs only, stripped
# (their symbols kept beside them), a version resource.
key_dll="$dir/build/QorPersonKey.dll"
system_only() {
  local d
  for d in $imports; do
    case "${d,,}" in
      kernel32.dll | user32.dll | gdi32.dll | opengl32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
      *) echo "  not a Windows system DLL: $d"; return 1 ;;
    esac
  done
}
for module in "$dll" "$key_dll"; do
  m=$(basename "$module")
  exports=$(x86_64-w64-mingw32-objdump -p "$module" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[ *[0-9]+\]/ {print $3}' | sort | tr '\n' ' ')
  check "$m exports exactly plugMain and SetLogCallback (got: $exports)" test "$exports" = "SetLogCallback plugMain "
  imports=$(x86_64-w64-mingw32-objdump -p "$module" | awk '/DLL Name:/ {print $3}' | sort | tr '\n' ' ')
  check "$m imports only Windows system DLLs ($imports)" system_only
  check "$m is stripped" bash -c '! x86_64-w64-mingw32-objdump -h "$1" | grep -q " \.debug_"' _ "$module"
  check "$m has a version resource" bash -c 'x86_64-w64-mingw32-objdump -h "$1" | grep -q " \.rsrc "' _ "$module"
done

if [ "$wine_on" = 1 ]; then
  wine() { "$root/scripts/wine.sh" --prefix "$dir/wine-prefix" "$@"; }
  wineserver() { WINEPREFIX="$dir/wine-prefix" "$(command -v wineserver64 || echo /usr/lib/wine/wineserver64)" "$@"; }
  # One server for the whole stage, the prefix made or updated before the
  # first timed program, and every Wine process ended with the stage.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  wine wineboot --init </dev/null >/dev/null 2>&1 || true

  (cd "$dir/build" && wine qorfx-inspect.exe --module QorVantorel.dll 2>/dev/null) | tr -d '\r' >"$dir/wine-inspect.txt" || true
  sed -n '1,12p' "$dir/wine-inspect.txt"
  check "loads under Wine as \"Qor Vantorel\"" grep -q '^name        Qor Vantorel$' "$dir/wine-inspect.txt"
  check "identifier RZ38 under Wine" grep -q '^identifier  RZ38$' "$dir/wine-inspect.txt"
  check "23 parameters under Wine" grep -q '^23 parameters$' "$dir/wine-inspect.txt"
  check "last parameter is Render_Scale with its options" \
    grep -q '22  Render_Scale   Render Scale   option .*"50%"' "$dir/wine-inspect.txt"
  (cd "$dir/build" && wine qorfx-inspect.exe --module QorPersonKey.dll 2>/dev/null) | tr -d '\r' >"$dir/wine-inspect-key.txt" || true
  check "the key loads under Wine as \"Qor Person Key\"" grep -q '^name        Qor Person Key$' "$dir/wine-inspect-key.txt"
  check "the key's identifier differs from the effect's" bash -c '! grep -q "^identifier  RZ38$" "$1" && grep -q "^identifier  ....$" "$1"' _ "$dir/wine-inspect-key.txt"
  check "the key's 5 parameters under Wine" grep -q '^5 parameters$' "$dir/wine-inspect-key.txt"

  # The same frames through the DLL under Wine and through the Linux module:
  # the same Mesa renders both, so they must agree to 1/255 at most.
  frames() {
    (cd "$dir/build" && wine tests/qorfx_frame_dump.exe QorVantorel.dll "$dir/frames-windows.raw") |
      tr -d '\r' | tee "$dir/frames-windows.txt" &&
      grep -q '^llvmpipe.*Core Profile' "$dir/frames-windows.txt"
  }
  check "the DLL renders frames under Wine on a WGL core context" frames
  if [ -n "$linux" ]; then
    check "the Linux module renders the same frames" \
      "$linux/tests/qorfx_frame_dump" "$linux/QorVantorel.so" "$dir/frames-linux.raw"
    check "Windows and Linux frames agree within 1/255" \
      "$linux/tests/qorfx_frame_dump" --compare "$dir/frames-linux.raw" "$dir/frames-windows.raw" --tolerance 1
  else
    echo "(no Linux build given: frames not compared)"
  fi

  # The end-to-end tests, cross-built, against the DLL.
  check "end-to-end tests under Wine against the DLL" \
    bash -c 'cd "$1" && ctest --output-on-failure -j2' _ "$dir/build"
fi

echo "windows stage: $((SECONDS - start)) s"
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
