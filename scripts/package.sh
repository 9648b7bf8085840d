#!/usr/bin/env bash
# The files a user downloads, in dist/:
#   QorVantorel-VERSION-windows-x64.zip  the DLL, looks/, GUIDE.txt, THIRD-PARTY-NOTICES.txt
#   qor-vantorel_VERSION_amd64.deb        the Linux module, tools, looks, guide and notices
#   SHA256SUMS
# The version is the CMake project's. The DLL is the one the Windows stage
# built and tested (brought up to date, or built here without Wine when
# there is none).
#
#   scripts/package.sh [--linux-build DIR] [--windows-build DIR] [--out DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$root/build
win=$root/build-win
out=$root/dist
while (($#)); do
    case $1 in
        --linux-build) linux=$(realpath -m -- "$2"); shift 2 ;;
        --windows-build) win=$(realpath -m -- "$2"); shift 2 ;;
        --out) out=$(realpath -m -- "$2"); shift 2 ;;
        -h|--help) sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "package: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# dpkg-shlibdeps works out the package's dependencies from its binaries.
QORFX_DEPS_EXTRA="dpkg-dev ${QORFX_DEPS_EXTRA:-}" bash "$root/scripts/deps.sh"
[[ -f $linux/CMakeCache.txt ]] || bash "$root/scripts/build.sh" "$linux"
cmake --build "$linux" -j"$(nproc)" --target QorVantorel qorfx-render qorfx-studio qorfx-validate qorfx-inspect qorfx-man
dll=$win/build/QorVantorel.dll
if [[ -f $win/build/CMakeCache.txt ]]; then
    cmake --build "$win/build" -j"$(nproc)" --target QorVantorel  # never an older checkout's DLL
else
    QORFX_WINE=0 bash "$root/scripts/windows.sh" "$win"
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[[ -n $version ]] || { echo "package: no project version in $linux/CMakeCache.txt" >&2; exit 2; }
stage=$linux/package
rm -rf "$stage"
mkdir -p "$stage/windows" "$out"

# The guide, with the parameters as the module itself describes them.
{
    sed "s/@VERSION@/$version/" "$root/cmake/guide.txt"
    "$linux/qorfx-render" --list-params --module "$linux/QorVantorel.so"
} >"$stage/GUIDE.txt"

bash "$root/scripts/notices.sh" write "$stage/THIRD-PARTY-NOTICES.txt" \
    "$linux:QorVantorel:$linux/QorVantorel.so" "$linux:qorfx-render:$linux/qorfx-render" \
    "$linux:qorfx-studio:$linux/qorfx-studio" "$linux:qorfx-validate:$linux/qorfx-validate" \
    "$linux:qorfx-inspect:$linux/qorfx-inspect"
bash "$root/scripts/notices.sh" write "$stage/windows/THIRD-PARTY-NOTICES.txt" "$win/build:QorVantorel:$dll"

# The package's copyright file, in Debian's machine-readable form: our own
# terms, then the third-party parts the binaries hold, as the notices list them.
{
    sed "s/@YEAR@/$(date -u +%Y)/" "$root/cmake/copyright"
    echo
    echo "Files: usr/bin/* usr/lib/ffgl/*"
    echo "Copyright: see the sections below, one per Debian source package"
    echo "License: various"
    echo " The code of other projects that the binaries hold, each with its"
    echo " package's own copyright file:"
    echo " ."
    # Continuation lines: one leading space, an empty line as " .".
    sed 's/^$/./; s/^/ /' "$stage/THIRD-PARTY-NOTICES.txt"
} >"$stage/copyright"

# The zip: one folder holding exactly what a Windows user needs; its text files
# with Windows line ends, as Notepad and every Windows editor expect.
name=QorVantorel-$version-windows-x64
mkdir -p "$stage/zip/$name/looks"
cp "$dll" "$stage/zip/$name/"
for text in "$stage/GUIDE.txt" "$stage/windows/THIRD-PARTY-NOTICES.txt"; do
    sed 's/\r$//; s/$/\r/' "$text" >"$stage/zip/$name/$(basename "$text")"
done
cp "$root"/looks/*.json "$stage/zip/$name/looks/"
rm -f "$out/$name.zip"
(cd "$stage/zip" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")

# The Debian package, through the install rules (cmake/Package.cmake).
(cd "$linux" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(ls "$stage"/qor-vantorel_"$version"_*.deb)
cp "$deb" "$out/"

(cd "$out" && sha256sum "$name.zip" "$(basename "$deb")" >SHA256SUMS)
echo "package: $out"
(cd "$out" && ls -l "$name.zip" "$(basename "$deb")" SHA256SUMS)
