#!/usr/bin/env bash
# Installs what the Windows cross build needs and fetches GLEW's source from
# Debian (compiled into the DLL, so users get one self-contained file).
# Idempotent. Usage: scripts/windows-deps.sh GLEW_DIR
set -euo pipefail
glew_dir=${1:?usage: windows-deps.sh GLEW_DIR}

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# googletest: its source, compiled with mingw for the Windows tests.
need=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev cmake make googletest)
# Wine runs the Windows tests; xvfb and xauth give it a virtual X display, on
# which Mesa's llvmpipe answers WGL with a real OpenGL 4.5 core context.
[ "${QORFX_WINE:-1}" = 1 ] && need+=(wine64 xvfb xauth)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# apt-get source needs a deb-src entry for the mirror the machine already uses;
# derive it from the existing Debian entries rather than naming a mirror here.
src_list=/etc/apt/sources.list.d/qorfx-deb-src.sources
updated=0
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/qorfx-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
  updated=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  [ $updated = 1 ] || $SUDO apt-get update -qq
  echo "installing: ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -f "$glew_dir/src/glew.c" ]; then
  work=$(mktemp -d)
  (cd "$work" && apt-get source -qq glew >/dev/null 2>&1)
  src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'glew-*' | head -1)
  [ -n "$src" ] && [ -f "$src/src/glew.c" ] || { echo "could not fetch GLEW's source" >&2; exit 1; }
  mkdir -p "$(dirname "$glew_dir")"
  rm -rf "$glew_dir"
  mv "$src" "$glew_dir"
  rm -rf "$work"
fi
