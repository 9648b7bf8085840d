#!/usr/bin/env bash
# Runs a plain build's tests on a second GL implementation: Mesa's zink, which
# implements OpenGL on Vulkan (our GLSL goes through SPIR-V to a second
# compiler), here over lavapipe, Mesa's software Vulkan. First it checks that
# the context really is zink; then it compares every look's frames with
# llvmpipe's, within the tolerances of tests/zink_tolerances.txt; then it runs
# the build's ctest on zink.
# Usage: scripts/zink.sh [BUILD_DIR]   (a build made by scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build}")
# Mesa's Vulkan drivers: lavapipe, the software Vulkan zink draws through
# (zink itself is in libgl1-mesa-dri, which every build installs).
QORFX_DEPS_EXTRA="mesa-vulkan-drivers ${QORFX_DEPS_EXTRA:-}" bash "$root/scripts/deps.sh"
source "$root/scripts/check.sh"
start=$SECONDS

# Without a runtime folder of the user's own (mode 0700) zink draws but complains.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
on_zink() { env GALLIUM_DRIVER=zink LIBGL_ALWAYS_SOFTWARE=1 XDG_RUNTIME_DIR="$runtime" "$@"; }
on_llvmpipe() { env -u GALLIUM_DRIVER -u LIBGL_ALWAYS_SOFTWARE "$@"; }

dump="$dir/tests/qorfx_frame_dump"
frames() {  # frames GL_RUNNER NAME RENDERER_PATTERN
  "$1" "$dump" "$dir/QorVantorel.so" "$dir/frames-$2.raw" "$root"/looks/*.json | tee "$dir/frames-$2.txt" &&
    grep -q "$3" "$dir/frames-$2.txt"
}
# Every look users pick by name (the main command's among them) and the
# dump's own, which reach the scaled path, luma key and inertia too.
check "llvmpipe renders every look" frames on_llvmpipe llvmpipe '^llvmpipe .*Core Profile'
check "zink renders every look, on zink over lavapipe (its GL_RENDERER)" \
  frames on_zink zink '^zink (llvmpipe .*Core Profile'
check "zink's frames agree with llvmpipe's within 1/255 or the tolerance beside the look" \
  "$dump" --compare "$dir/frames-llvmpipe.raw" "$dir/frames-zink.raw" --tolerance 1 \
  --tolerances "$root/tests/zink_tolerances.txt"

# Every test but the validator's findings on its fault modules (Faults/): each
# tool's tests and the module's end-to-end tests draw through our module or
# compile our shaders, and those that draw nothing are cheap; the fault
# modules' few GL calls are not our module, and they are a fifth of the time.
# The person key's validator runs on llvmpipe only for now: on zink its soak
# finds resident memory growing by about 23 MB a frame (to 19.8 GB over 625
# frames), which would exhaust the machine; its other tests run here.
check "the build's tests on zink" on_zink bash -c 'cd "$1" && ctest --output-on-failure -j2 -E "^Faults/|^validate\.key\."' _ "$dir"

echo "zink stage: $((SECONDS - start)) s"
echo "zink: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
