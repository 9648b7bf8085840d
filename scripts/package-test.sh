#!/usr/bin/env bash
# Makes the packages (scripts/package.sh) and checks them as a user meets them:
# the zip holds exactly its files and the DLL the Windows stage tested; the
# versions agree; the notices cover what the binaries hold; the .deb, unpacked
# into a temporary root, renders a look with its own renderer and module and
# no path to the build; the checksums hold.
# Usage: scripts/package-test.sh [LINUX_BUILD [WINDOWS_BUILD]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(realpath -m "${1:-$root/build}")
win=$(realpath -m "${2:-$root/build-win}")
dist=$(mktemp -d)
unpacked=$(mktemp -d)
trap 'rm -rf "$dist" "$unpacked"' EXIT

bash "$root/scripts/package.sh" --linux-build "$linux" --windows-build "$win" --out "$dist" >/dev/null

source "$root/scripts/check.sh"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
name=QorVantorel-$version-windows-x64
zip=$dist/$name.zip
deb=$(ls "$dist"/qor-vantorel_*.deb)

# The zip: exactly these entries.
expected=$( (
    printf '%s\n' "$name/" "$name/QorVantorel.dll" "$name/GUIDE.txt" "$name/THIRD-PARTY-NOTICES.txt" "$name/looks/"
    for f in "$root"/looks/*.json; do echo "$name/looks/$(basename "$f")"; done
) | sort)
listed=$(cmake -E tar tf "$zip" | sort)
check "the zip holds exactly the DLL, the looks, the guide and the notices" test "$listed" = "$expected"
mkdir "$unpacked/zip"
(cd "$unpacked/zip" && cmake -E tar xf "$zip")
crlf() { ! grep -q $'[^\r]$\|^$' "$1" && test -s "$1"; }
for text in GUIDE.txt THIRD-PARTY-NOTICES.txt; do
    check "the zip's $text has Windows line ends only" crlf "$unpacked/zip/$name/$text"
done
check "the DLL in the zip is the one the Windows stage built" cmp "$unpacked/zip/$name/QorVantorel.dll" "$win/build/QorVantorel.dll"

# One version everywhere: the project's, the package's, the module's.
debVersion=$(dpkg-deb -f "$deb" Version)
check "the package's version is the project's ($debVersion, $version)" test "$debVersion" = "$version"
check "the guide names the version" grep -q "^Qor Vantorel $version"$'\r$' "$unpacked/zip/$name/GUIDE.txt"

# Notices: the DLL's name the runtime and GLEW, and they cover all it holds.
winNotices=$unpacked/zip/$name/THIRD-PARTY-NOTICES.txt
for src in glew mingw-w64 gcc-mingw-w64; do
    check "the zip's notices have $src" grep -q "^==== $src " "$winNotices"
done
check "the zip's notices carry the GCC runtime library exception" grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$winNotices"
check "the zip's notices carry winpthreads' licence" grep -q "winpthreads" "$winNotices"
check "the zip's notices cover what the DLL holds" \
    bash "$root/scripts/notices.sh" check "$winNotices" "$win/build:QorVantorel:$win/build/QorVantorel.dll"
# The check can fail: the same notices without GLEW's section must.
sed '/^==== glew /,/^==== /{/^==== glew /d;/^==== /!d}' "$winNotices" >"$unpacked/cut.txt"
cut_fails() {
    local output
    output=$(bash "$root/scripts/notices.sh" check "$unpacked/cut.txt" "$win/build:QorVantorel:$win/build/QorVantorel.dll" 2>&1) &&
        return 1
    grep -q "takes code from glew" <<<"$output"
}
check "notices without GLEW's section fail the check, naming it" cut_fails

# The .deb: what it depends on, and what it installs where the tools look.
depends=$(dpkg-deb -f "$deb" Depends)
check "the package depends on the libraries its binaries load ($depends)" \
    bash -c '[[ $0 == *libglew* && $0 == *libegl1* && $0 == *libc6* ]]' "$depends"
dpkg-deb -x "$deb" "$unpacked/root"
usr=$unpacked/root/usr
check "the module is in /usr/lib/ffgl" test -f "$usr/lib/ffgl/QorVantorel.so"
sameLooks() { diff <(cd "$root/looks" && ls ./*.json) <(cd "$usr/share/qor-vantorel/looks" && ls ./*.json); }
check "every look is in /usr/share/qor-vantorel/looks" sameLooks
check "the guide is in /usr/share/doc/qor-vantorel" grep -q "^Qor Vantorel $version$" "$usr/share/doc/qor-vantorel/GUIDE.txt"
debNotices=$usr/share/doc/qor-vantorel/THIRD-PARTY-NOTICES.txt
copyright=$usr/share/doc/qor-vantorel/copyright
check "the package has a machine-readable copyright file" \
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$copyright"
check "the copyright file carries the notices' sections" grep -q "^ ==== cli11 " "$copyright"
# The tools compile in CLI11's and nlohmann-json's headers; the HTTP library they load.
for src in cli11 nlohmann-json3; do
    check "the .deb's notices have $src" grep -q "^==== $src " "$debNotices"
done
check "the .deb's notices cover what its binaries hold" bash "$root/scripts/notices.sh" check \
    "$debNotices" "$linux:QorVantorel:$linux/QorVantorel.so" \
    "$linux:qorfx-render:$linux/qorfx-render" "$linux:qorfx-studio:$linux/qorfx-studio" \
    "$linux:qorfx-validate:$linux/qorfx-validate" "$linux:qorfx-inspect:$linux/qorfx-inspect"
inspected=$("$usr/bin/qorfx-inspect" 2>&1 || true)
check "the installed inspector finds the installed module" grep -q "^module      $usr/lib/ffgl/QorVantorel.so$" <<<"$inspected"
check "the installed module reports the version $version" grep -q "^version     $version$" <<<"$inspected"
check "the installed renderer takes the installed looks" grep -q "(in $usr/share/qor-vantorel/looks)" \
    <<<"$("$usr/bin/qorfx-render" --look no-such-look -o "$unpacked/none.mp4" 2>&1)"
check "the installed tools have man pages" test -f "$usr/share/man/man1/qorfx-render.1.gz" \
    -a -f "$usr/share/man/man1/qorfx-studio.1.gz" -a -f "$usr/share/man/man1/qorfx-validate.1.gz" \
    -a -f "$usr/share/man/man1/qorfx-inspect.1.gz"
check "the installed renderer renders a look with the installed module" \
    "$usr/bin/qorfx-render" --look sparks --frames 3 --size 64x36 --quiet -o "$unpacked/sparks_%02d.png"
frames() { test "$(find "$unpacked" -maxdepth 1 -name 'sparks_*.png' | wc -l)" = 3; }
check "three frames written" frames
sums() { (cd "$dist" && sha256sum --quiet -c SHA256SUMS); }
check "SHA256SUMS holds for both files" sums

echo "packages: $passed passed, $failed failed"
((failed == 0))
