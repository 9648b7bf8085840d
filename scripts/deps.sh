#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: asks apt only for what is missing, so a second run is quick.
set -euo pipefail

need=(
  cmake g++ make pkg-config
  libglew-dev          # GL entry points for the plugin and the host
  libegl-dev           # headless GL context (surfaceless EGL)
  libgl1-mesa-dri      # llvmpipe: OpenGL 4.5 core on the CPU
  libgtest-dev         # unit and end-to-end tests
  glslang-tools        # reference GLSL compiler for portability checks
  libpng-dev           # PNG images in and out of the renderer
  ffmpeg               # video in and out of the renderer, through pipes
  libcli11-dev         # the renderer's command line
  nlohmann-json3-dev   # preset files
  libcpp-httplib-dev   # the studio's local web server (qorfx-studio)
  libturbojpeg0-dev    # the studio's live preview frames as JPEG
  help2man             # the installed tools' man pages, from their --help and --version
  libflatbuffers-dev   # reading the person matte's model file
  clang-format         # the layout every C++ file keeps (scripts/format.sh)
)
[ "${QORFX_DEPS_EXTRA:-}" ] && read -r -a extra <<<"$QORFX_DEPS_EXTRA" && need+=("${extra[@]}")

missing=()
# node and npm install the locked person model (scripts/models.sh); any
# install of them will do, so they are asked for only when missing.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash "$(dirname "$0")/models.sh"
