#!/usr/bin/env bash
# Makes the packages (scripts/package.sh) and checks them as a user meets them:
# the zip holds exactly its files and the DLL the Windows stage tested, and a
# PNG preview of every look; the guide describes every parameter the module
# has and spells out every look's values, and the Windows copy sends nobody to
# a tool the zip lacks; the versions agree; the notices cover what the
# binaries hold (GLEW's Khronos notice among them); the DLL's symbols are
# beside the release; the .deb's documents over 4 kB are compressed and its
# binaries carry no .comment; the .deb, unpacked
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

QORFX_DEPS_EXTRA="lintian ${QORFX_DEPS_EXTRA:-}" bash "$root/scripts/deps.sh"
bash "$root/scripts/package.sh" --linux-build "$linux" --windows-build "$win" --out "$dist" >/dev/null

source "$root/scripts/check.sh"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
name=QorVantorel-$version-windows-x64
zip=$dist/$name.zip
deb=$(ls "$dist"/qor-vantorel_*.deb)

# The zip: exactly these entries.
expected=$( (
    printf '%s\n' "$name/" "$name/QorVantorel.dll" "$name/QorPersonKey.dll" "$name/GUIDE.txt" "$name/CHANGELOG.txt" "$name/THIRD-PARTY-NOTICES.txt" "$name/looks/" \
        "$name/previews/"
    for f in "$root"/looks/*.json; do echo "$name/looks/$(basename "$f")" "$name/previews/$(basename "$f" .json).png"; done |
        tr ' ' '\n'
) | sort)
listed=$(cmake -E tar tf "$zip" | sort)
check "the zip holds exactly the two DLLs, the looks and their previews, the guide and the notices" \
    test "$listed" = "$expected"
mkdir "$unpacked/zip"
(cd "$unpacked/zip" && cmake -E tar xf "$zip")
crlf() { ! grep -q $'[^\r]$\|^$' "$1" && test -s "$1"; }
for text in GUIDE.txt CHANGELOG.txt THIRD-PARTY-NOTICES.txt; do
    check "the zip's $text has Windows line ends only" crlf "$unpacked/zip/$name/$text"
done
for module in QorVantorel QorPersonKey; do
    check "$module.dll in the zip is the one the Windows stage built" cmp "$unpacked/zip/$name/$module.dll" "$win/build/$module.dll"
done
png() { cmp -s -n 8 "$1" <(printf '\x89PNG\r\n\x1a\n') && test "$(stat -c %s "$1")" -gt 10000; }
for f in "$root"/looks/*.json; do
    look=$(basename "$f" .json)
    check "the preview of the look $look is a picture" png "$unpacked/zip/$name/previews/$look.png"
done

# The guides: a heading for every parameter the module lists, by the name a
# host shows; every look's values as the renderer reads them from its file.
render=("$linux/qorfx-render" --module "$linux/QorVantorel.so")
# Both modules' parameters: the effect's and the person key's.
shown=$( (
    "${render[@]}" --list-params | tail -n +2
    "$linux/qorfx-render" --module "$linux/QorPersonKey.so" --list-params | tail -n +2
) | sed -E 's/^  ([^ (:]*) \("([^"]*)"\):.*/\2/; s/^  ([^ (:]*):.*/\1/')
describes_every_parameter() {  # GUIDE: names each parameter it lacks
    local missing=0 p
    while IFS= read -r p; do
        awk -v h="$p  (" 'index($0, h) == 1 { found = 1 } END { exit !found }' "$1" ||
            { echo "  the guide does not describe \"$p\""; missing=1; }
    done <<<"$shown"
    ((missing == 0))
}
winGuide=$unpacked/zip/$name/GUIDE.txt
debGuide=$unpacked/guide-deb.txt  # filled once the .deb is unpacked below
check "the zip's guide describes every parameter the module has" describes_every_parameter "$winGuide"
# The check can fail: the same guide without the heading of "Edge Smooth" must.
grep -v '^Edge Smooth  (' "$winGuide" >"$unpacked/guide-cut.txt"
cut_guide_fails() {
    local output
    output=$(describes_every_parameter "$unpacked/guide-cut.txt") && return 1
    grep -q 'does not describe "Edge Smooth"' <<<"$output"
}
check "a guide without one parameter's heading fails the check, naming it" cut_guide_fails
spells_out_looks() {  # GUIDE: each look's heading, followed by its values
    local f look values
    for f in "$root"/looks/*.json; do
        look=$(basename "$f" .json)
        values=$("${render[@]}" --list-settings --preset "$f" | sed 's/^/  /')
        [[ -n $values ]] || values="    (nothing set: every parameter at its default)"
        # The heading's block, up to the next empty line, ends with the values.
        awk -v h="$look  (" 'index($0, h) == 1 { on = 1 } on && /^\r?$/ { exit } on' "$1" | tr -d '\r' |
            tail -n "$(wc -l <<<"$values")" | diff -q - <(echo "$values") >/dev/null ||
            { echo "  the guide's look $look does not spell out its values"; return 1; }
    done
}
check "the zip's guide spells out every look's values" spells_out_looks "$winGuide"
names_previews() {
    local f
    for f in "$root"/looks/*.json; do grep -qF "previews\\$(basename "$f" .json).png" "$winGuide" || return 1; done
}
check "the zip's guide names each look's preview" names_previews
check "the zip's guide sends nobody to a tool the zip lacks" bash -c '! grep -q "qorfx-" "$0"' "$winGuide"
# Each check reads its command's whole output first: a grep -q in a pipe ends it
# early, and under pipefail the writer's broken pipe counts as the answer.
narrow() { local text; text=$(tr -d '\r' <"$1") && ! grep -q '.\{80\}' <<<"$text"; }
check "the zip's guide fits in 79 columns" narrow "$winGuide"
check "the zip's guide says where to report a problem, the address left to the owner" \
    grep -q "^Send it to: \[ADDRESS TO BE FILLED IN" "$winGuide"

# The DLL: Explorer's Properties show the project's version and a
# description; no symbols in it, and they are kept beside the build.
for module in QorVantorel QorPersonKey; do
    product="Qor Vantorel"
    [[ $module == QorPersonKey ]] && product="Qor Person Key"
    resources=$(x86_64-w64-mingw32-windres -i "$unpacked/zip/$name/$module.dll" -O rc 2>&1 || true)
    for field in FileVersion ProductVersion; do
        check "$module.dll's version resource has $field $version" grep -q "VALUE \"$field\", \"$version\"" <<<"$resources"
    done
    IFS=. read -r major minor patch <<<"$version"
    numeric="$major, $minor, ${patch:-0}, 0"
    check "$module.dll's numeric file and product version are $numeric" \
        bash -c 'grep -q "^ FILEVERSION $1$" <<<"$0" && grep -q "^ PRODUCTVERSION $1$" <<<"$0"' "$resources" "$numeric"
    check "$module.dll's version resource describes it" grep -q "VALUE \"FileDescription\", \"$product" <<<"$resources"
    stripped() { local out; out=$(x86_64-w64-mingw32-nm "$1" 2>&1 || true) && grep -q "no symbols" <<<"$out"; }
    check "$module.dll in the zip carries no symbols" stripped "$unpacked/zip/$name/$module.dll"
    # The debug link: the file's name, padding to 4 bytes, then the CRC-32 of the
    # file it names, little-endian, as a gzip trailer also holds it.
    symbols() {
        local link=$unpacked/debuglink named
        x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$link" "$unpacked/zip/$name/$module.dll" "$unpacked/dll-copy"
        named=$(tr '\0' '\n' <"$link" | head -n 1)
        [[ -f $dist/$named ]] || { echo "  the DLL names its symbols \"$named\", which the release lacks"; return 1; }
        x86_64-w64-mingw32-nm "$dist/$named" | grep ' T plugMain$' >/dev/null || { echo "  $named holds no symbols"; return 1; }
        [[ $(tail -c 4 "$link" | od -An -tx1) == $(gzip -c "$dist/$named" | tail -c 8 | head -c 4 | od -An -tx1) ]] ||
            { echo "  $named is not the file the DLL was stripped into"; return 1; }
    }
    check "$module.dll's symbols are beside the release files, the very file the DLL names" symbols
done
licences() {
    local text=$unpacked/zip/$name/THIRD-PARTY-NOTICES.txt path
    [[ -s $text ]] || return 1
    local paths
    paths=$(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+_-]' "$text" | sort -u)
    # GCC's runtime, which every DLL holds, names its licences so.
    [[ -n $paths ]] || { echo "  the notices refer to no licence at all"; return 1; }
    for path in $paths; do
        grep -q "^Referred to above as: .*$path"$'\(,\|\r$\)' "$text" || { echo "  no text for $path"; return 1; }
    done
}
check "the zip's notices hold every licence text they refer to on a Debian system" licences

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
check "the zip's notices cover what the DLLs hold" \
    bash "$root/scripts/notices.sh" check "$winNotices" "$win/build:QorVantorel:$win/build/QorVantorel.dll" \
    "$win/build:QorPersonKey:$win/build/QorPersonKey.dll"
# The check can fail: the same notices without GLEW's section must.
sed '/^==== glew /,/^==== /{/^==== glew /d;/^==== /!d}' "$winNotices" >"$unpacked/cut.txt"
cut_fails() {
    local output
    output=$(bash "$root/scripts/notices.sh" check "$unpacked/cut.txt" "$win/build:QorVantorel:$win/build/QorVantorel.dll" 2>&1) &&
        return 1
    grep -q "takes code from glew" <<<"$output"
}
check "notices without GLEW's section fail the check, naming it" cut_fails
# Debian's copyright file of GLEW lacks the Khronos notice its headers carry;
# the source's own licence file has it.
check "the zip's notices carry GLEW's Khronos notice" grep -q "^Copyright (c) 2007 The Khronos Group Inc." "$winNotices"
grep -v "Khronos Group" "$winNotices" >"$unpacked/cut-khronos.txt"
khronos_cut_fails() {
    local output
    output=$(bash "$root/scripts/notices.sh" check "$unpacked/cut-khronos.txt" "$win/build:QorVantorel:$win/build/QorVantorel.dll" 2>&1) &&
        return 1
    grep -q "lacks \"Copyright (c) 2007 The Khronos Group Inc.\" of glew's LICENSE.txt" <<<"$output"
}
check "notices without the Khronos notice fail the check, naming it" khronos_cut_fails

# The .deb: what it depends on, and what it installs where the tools look.
depends=$(dpkg-deb -f "$deb" Depends)
check "the package depends on the libraries its binaries load ($depends)" \
    bash -c '[[ $0 == *libglew* && $0 == *libegl1* && $0 == *libc6* ]]' "$depends"
dpkg-deb -x "$deb" "$unpacked/root"
usr=$unpacked/root/usr
check "both modules are in /usr/lib/ffgl" test -f "$usr/lib/ffgl/QorVantorel.so" -a -f "$usr/lib/ffgl/QorPersonKey.so"
sameLooks() { diff <(cd "$root/looks" && ls ./*.json) <(cd "$usr/share/qor-vantorel/looks" && ls ./*.json); }
check "every look is in /usr/share/qor-vantorel/looks" sameLooks
check "the person model is in /usr/share/qor-vantorel/models" \
    cmp "$usr/share/qor-vantorel/models/selfie_segmentation_landscape.tflite" \
    "$root/models/node_modules/@mediapipe/selfie_segmentation/selfie_segmentation_landscape.tflite"
for m in lite full heavy; do
    check "the $m pose landmark model is in /usr/share/qor-vantorel/models/pose" \
        cmp "$usr/share/qor-vantorel/models/pose/pose_landmark_$m.tflite" \
        "$root/models/node_modules/@mediapipe/pose/pose_landmark_$m.tflite"
done
check "the person detector is in /usr/share/qor-vantorel/models/pose" \
    cmp "$usr/share/qor-vantorel/models/pose/pose_detection.tflite" \
    "$root/models/node_modules/@mediapipe/pose/pose_solution_packed_assets.data"
# Debian's policy: documents over 4 kB in /usr/share/doc are compressed (the
# copyright file never is).
compressed_docs() {
    local big
    big=$(find "$usr/share/doc" -type f -size +4096c ! -name '*.gz' ! -name copyright)
    [[ -z $big ]] || { echo "  not compressed: ${big//$usr/\/usr}"; return 1; }
}
check "every document over 4 kB in /usr/share/doc is compressed" compressed_docs
gzip -dc "$usr/share/doc/qor-vantorel/GUIDE.txt.gz" >"$debGuide" || true
check "the guide is in /usr/share/doc/qor-vantorel" grep -q "^Qor Vantorel $version$" "$debGuide"
check "the .deb's guide describes every parameter the module has" describes_every_parameter "$debGuide"
check "the .deb's guide spells out every look's values" spells_out_looks "$debGuide"
check "the .deb's guide fits in 79 columns" narrow "$debGuide"
check "the .deb's guide shows the installed tools" grep -q "^  qorfx-render --look sparks" "$debGuide"
debNotices=$unpacked/notices-deb.txt
gzip -dc "$usr/share/doc/qor-vantorel/THIRD-PARTY-NOTICES.txt.gz" >"$debNotices" || true
copyright=$usr/share/doc/qor-vantorel/copyright
check "the package has a machine-readable copyright file" \
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$copyright"
check "the copyright file carries the notices' sections" grep -q "^ ==== cli11 " "$copyright"
# A model's section (from its heading to the next "==== " or "Files: " one,
# however long it is) gives its licence.
modelLicence() {
    PAT=$1 awk '$0 ~ ENVIRON["PAT"] { on = 1; next } on && /^(==== |Files: )/ { exit } on' "$2" |
        grep -q "^License: Apache-2.0$"
}
check "the .deb's notices have the person model, under its licence" \
    modelLicence "^==== @mediapipe/selfie_segmentation " "$debNotices"
check "the .deb's notices have the pose models, under their licence" \
    modelLicence "^==== @mediapipe/pose " "$debNotices"
check "the .deb's notices say the person key carries the models inside" \
    bash -c '[[ $(grep -c "inside usr/lib/ffgl/QorPersonKey.so" "$0") == 2 ]]' "$debNotices"
for package in selfie_segmentation pose; do
    check "the zip's notices name the $package models inside the key's DLL, under their licence" \
        bash -c 'grep -A12 "^==== @mediapipe/$1 " "$0" | tr -d "\r" > "$0.section" &&
                 grep -q "^License: Apache-2.0$" "$0.section" && grep -q "inside QorPersonKey.dll$" "$0.section"' \
        "$winNotices" "$package"
done
check "the copyright file gives the person model its licence" \
    modelLicence "^Files: usr/share/qor-vantorel/models/\*$" "$copyright"
# The tools compile in CLI11's and nlohmann-json's headers; the HTTP library they load.
for src in cli11 nlohmann-json3; do
    check "the .deb's notices have $src" grep -q "^==== $src " "$debNotices"
done
check "the .deb's notices cover what its binaries hold" bash "$root/scripts/notices.sh" check \
    "$debNotices" "$linux:QorVantorel:$linux/QorVantorel.so" "$linux:QorPersonKey:$linux/QorPersonKey.so" \
    "$linux:qorfx-render:$linux/qorfx-render" "$linux:qorfx-studio:$linux/qorfx-studio" \
    "$linux:qorfx-validate:$linux/qorfx-validate" "$linux:qorfx-inspect:$linux/qorfx-inspect"
changelog() {
    local text
    text=$(gzip -dc "$usr/share/doc/qor-vantorel/changelog.gz") && grep -q "^qor-vantorel ($version) " <<<"${text%%$'\n'*}"
}
check "the package's changelog starts with this version" changelog
# lintian's notes: the compilers' version notes are no use in a binary.
no_comment() {
    local f kept=""
    while IFS= read -r -d '' f; do
        [[ $(head -c 4 "$f" | od -An -c | tr -d ' ') == 177ELF ]] || continue
        readelf -S "$f" | grep ' \.comment ' >/dev/null && kept+=" ${f#"$unpacked/root"}"
    done < <(find "$usr" -type f -print0)
    [[ -z $kept ]] || { echo "  a .comment section in:$kept"; return 1; }
}
check "no binary in the .deb keeps a .comment section" no_comment
scripts() { local list; list=$(dpkg-deb --ctrl-tarfile "$deb" | tar t) && ! grep -qE 'post(inst|rm)$' <<<"$list"; }
check "the package runs no maintainer scripts (its module folder is no library path)" scripts

# Debian's checker: nothing but the findings allowed, with their reasons, in
# scripts/lintian-allowed.txt.
lintian_clean() {
    local output found allowed tag ok=0 rc=0
    # It fails on nothing it finds (that is decided here), only when it could not check.
    output=$(lintian --fail-on none "$deb" 2>&1) || rc=$?
    ((rc == 0)) || { echo "$output" | sed 's/^/  /'; return 1; }
    # A finding is its tag and detail; the line it points at moves as files grow.
    found=$(sed -n 's/^[EW]: [^:]*: //; T; s/ \[[^]]*\]$//; p' <<<"$output" | sort -u)
    allowed=$(grep -v '^#' "$root/scripts/lintian-allowed.txt" | cut -f1 | sort -u)
    while IFS= read -r tag; do
        [[ -n $tag ]] && { echo "  lintian reports: $tag"; ok=1; }
    done < <(comm -23 <(echo "$found") <(echo "$allowed"))
    while IFS= read -r tag; do
        [[ -n $tag ]] && { echo "  allowed but no longer reported: $tag"; ok=1; }
    done < <(comm -13 <(echo "$found") <(echo "$allowed"))
    return $ok
}
check "lintian reports nothing but the allowed findings" lintian_clean

inspected=$("$usr/bin/qorfx-inspect" 2>&1 || true)
check "the installed inspector finds the installed module" grep -q "^module      $usr/lib/ffgl/QorVantorel.so$" <<<"$inspected"
# Each module reports its own version to a host, not the release's.
effect_version=$(sed -n 's/^set(QORFX_EFFECT_VERSION \(.*\))$/\1/p' "$root/CMakeLists.txt")
key_version=$(sed -n 's/^set(QORFX_KEY_VERSION \(.*\))$/\1/p' "$root/CMakeLists.txt")
check "the installed effect reports its own version $effect_version" grep -q "^version     $effect_version$" <<<"$inspected"
key_inspected=$("$usr/bin/qorfx-inspect" "$usr/lib/ffgl/QorPersonKey.so" 2>&1 || true)
check "the installed key is Qor Person Key, version $key_version" \
    bash -c 'grep -q "^name        Qor Person Key$" <<<"$0" && grep -q "^version     $1$" <<<"$0"' "$key_inspected" "$key_version"
check "the installed renderer takes the installed looks" grep -q "(in $usr/share/qor-vantorel/looks)" \
    <<<"$("$usr/bin/qorfx-render" --look no-such-look -o "$unpacked/none.mp4" 2>&1)"
check "the installed tools have man pages" test -f "$usr/share/man/man1/qorfx-render.1.gz" \
    -a -f "$usr/share/man/man1/qorfx-studio.1.gz" -a -f "$usr/share/man/man1/qorfx-validate.1.gz" \
    -a -f "$usr/share/man/man1/qorfx-inspect.1.gz"
check "the installed renderer renders a look with the installed module" \
    "$usr/bin/qorfx-render" --look sparks --frames 3 --size 64x36 --quiet -o "$unpacked/sparks_%02d.png"
frames() { test "$(find "$unpacked" -maxdepth 1 -name 'sparks_*.png' | wc -l)" = 3; }
check "three frames written" frames
check "the installed renderer says the installed effect's hints" grep -q "^hint: debris needs Scope=Person" \
    <<<"$("$usr/bin/qorfx-render" --set Material=Sparks --frames 1 --size 64x36 --quiet -o "$unpacked/hint.png" 2>&1)"
check "the installed renderer keys a frame with the installed pose models" \
    "$usr/bin/qorfx-render" --matte person --frames 1 --size 128x72 --quiet -o "$unpacked/matte.png"
check "the installed renderer keys a frame with the installed selfie model" \
    "$usr/bin/qorfx-render" --matte selfie --frames 1 --size 128x72 --quiet -o "$unpacked/selfie.png"
sums() { (cd "$dist" && sha256sum --quiet -c SHA256SUMS); }
check "SHA256SUMS holds for the zip, the .deb and the DLL's symbols" sums

echo "packages: $passed passed, $failed failed"
((failed == 0))
