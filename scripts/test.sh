#!/usr/bin/env bash
# Installs what is missing, checks every C++ file's layout, builds with
# warnings as errors and runs every test,
# the studio's page and the person matte in a real browser among them; then
# the same tests and every look's frames on a second GL implementation (zink
# over lavapipe);
# then the same tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
# then cross-builds the Windows DLL and its tests, runs them under Wine and
# compares the DLL's frames with the Linux module's; last, makes the
# packages a user downloads and checks them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each stage's seconds as it ends, and the total, to see where the time goes.
stage_name=""
stage_start=$SECONDS
stage_end() {
  if [ -n "$stage_name" ]; then echo "-- $stage_name: $((SECONDS - stage_start)) s (total $SECONDS s)"; fi
}
stage() {
  stage_end
  stage_name=$1
  stage_start=$SECONDS
  echo "== $1"
}
trap stage_end EXIT
bash "$root/scripts/deps.sh"

stage "layout"
bash "$root/scripts/format.sh"

stage "build"
bash "$root/scripts/build.sh" "$root/build" -DQORFX_WERROR=ON
stage "test"
(cd "$root/build" && ctest --output-on-failure -j2)

stage "in a real browser: the studio's page, and the person matte against the model's own runtime"
bash "$root/scripts/browser-deps.sh"
QORFX_STUDIO="$root/build/qorfx-studio" QORFX_RENDER="$root/build/qorfx-render" node --test "$root/tests/browser/"

stage "a second GL implementation: the tests and every look's frames on zink"
bash "$root/scripts/zink.sh" "$root/build"

stage "build under ASan and UBSan"
# -O1 and line tables only (-g1): sanitizer reports still name file:line, the
# build takes half the time, and the tests under it a few percent longer.
bash "$root/scripts/build.sh" "$root/build-asan" -DQORFX_WERROR=ON -DQORFX_SANITIZE=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
stage "test under ASan and UBSan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# use_tls=0: the leak checker crashes walking the dynamic TLS that the GL
# driver's dlopened modules leave behind ("Tracer caught signal 11").
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0:use_tls=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-asan" && ctest --output-on-failure -j2)

stage "Windows DLL: cross build, exports and imports; under Wine the end-to-end tests and frames compared with Linux"
bash "$root/scripts/windows.sh" "$root/build-win" "$root/build"

stage "packages: made from the builds above and checked as a user meets them"
bash "$root/scripts/package-test.sh" "$root/build" "$root/build-win"
