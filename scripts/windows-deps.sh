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
# flatbuffers (the network engine reads model files) and nlohmann's JSON (the tests
# read the looks) are header-only: the cross build uses the same Debian headers.
need=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev cmake make googletest libflatbuffers-dev
  nlohmann-json3-dev)
# Wine runs the Windows tests; xvfb and xauth give it a virtual X display, on
# which Mesa's llvmpipe answers WGL with a real OpenGL 4.5 core context.
[ "${QORFX_WINE:-1}" = 1 ] && need+=(wine64 xvfb xauth)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  echo "installing: ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Earlier versions of this script left a deb-src entry in the machine's own
# sources; it is ours, and no longer needed.
$SUDO rm -f /etc/apt/sources.list.d/qorfx-deb-src.sources /etc/apt/sources.list.d/qorfx-deb-src.list

if [ ! -f "$glew_dir/src/glew.c" ]; then
  # apt-get source needs a deb-src entry for the mirror the machine already
  # uses. It is made, with the lists it fetches, in a folder of its own that
  # apt is pointed at for these two calls only: the machine's sources and
  # package lists are never touched.
  work=$(mktemp -d)
  apt_dir=$work/apt
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/sources/src.sources"
  fi
  if [ -f /etc/apt/sources.list ]; then
    { grep -E '^deb ' /etc/apt/sources.list || true; } | sed -E 's/^deb /deb-src /' >"$apt_dir/sources/src.list"
  fi
  private_apt=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
  { apt-get "${private_apt[@]}" update -qq && (cd "$work" && apt-get "${private_apt[@]}" source -qq glew); } \
    >"$work/apt.log" 2>&1 || true
  src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'glew-*' | head -1)
  [ -n "$src" ] && [ -f "$src/src/glew.c" ] || { cat "$work/apt.log" >&2; echo "could not fetch GLEW's source" >&2; exit 1; }
  mkdir -p "$(dirname "$glew_dir")"
  rm -rf "$glew_dir"
  mv "$src" "$glew_dir"
  rm -rf "$work"
fi
