#!/usr/bin/env bash
# The files a user downloads, in dist/:
#   QorVantorel-VERSION-windows-x64.zip  both DLLs (the effect and the person key), looks/,
#                                         previews/, GUIDE.txt, CHANGELOG.txt, THIRD-PARTY-NOTICES.txt
#   qor-vantorel_VERSION_amd64.deb        both Linux modules, tools, looks, guide and notices
#   QorVantorel.dll.debug                the DLLs' symbols, for reading their crash reports
#   QorPersonKey.dll.debug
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
cmake --build "$linux" -j"$(nproc)" --target QorVantorel QorPersonKey qorfx-render qorfx-studio qorfx-validate qorfx-inspect qorfx-man
dll=$win/build/QorVantorel.dll
key_dll=$win/build/QorPersonKey.dll
if [[ -f $win/build/CMakeCache.txt ]]; then
    cmake --build "$win/build" -j"$(nproc)" --target QorVantorel QorPersonKey  # never an older checkout's DLLs
else
    QORFX_WINE=0 bash "$root/scripts/windows.sh" "$win"
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[[ -n $version ]] || { echo "package: no project version in $linux/CMakeCache.txt" >&2; exit 2; }
stage=$linux/package
rm -rf "$stage"
mkdir -p "$stage/windows" "$out"

# The guide, one text for both packages (docs/guide.txt): "[windows]" and
# "[linux]" blocks, up to "[end]", are one package's only; "@param NAME" becomes
# the parameter's heading as the module describes it ("@keyparam NAME" as the
# person key describes it), "@look NAME" the look's
# heading and, after its indented prose, its values as a host shows them, read
# from looks/NAME.json, so neither can go stale.
render=("$linux/qorfx-render" --module "$linux/QorVantorel.so")
params=$("${render[@]}" --list-params | tail -n +2)
key_params=$("$linux/qorfx-render" --module "$linux/QorPersonKey.so" --list-params | tail -n +2)
heading() {  # NAME [LIST]: "Display Name  (range, default)", from the module's LIST (the effect's by default)
    local line
    line=$(grep -m1 -E "^  $1( \(\"[^\"]*\"\))?: " <<<"${2:-$params}") ||
        { echo "package: the guide describes '$1', which the module does not have" >&2; return 1; }
    line=${line#  }
    local display=$1 rest=${line#*: }
    [[ $line =~ ^[^:]*\(\"([^\"]*)\"\): ]] && display=${BASH_REMATCH[1]}
    # Long option lists wrap, indented under the name.
    echo "$display  ($rest)" | fold -s -w 74 | sed 's/ *$//; 2,$s/^/    /'
}
write_guide() {  # windows|linux
    local keep=1 look="" line sep=/
    [[ $1 == windows ]] && sep='\'
    while IFS= read -r line || [[ -n $line ]]; do
        case $line in
            '[windows]' | '[linux]') [[ $line == "[$1]" ]] || keep=0; continue ;;
            '[end]') keep=1; continue ;;
        esac
        ((keep)) || continue
        # A look's prose is its indented lines; its values follow them.
        if [[ -n $look && $line != '  '* ]]; then
            local values
            values=$("${render[@]}" --list-settings --preset "$root/looks/$look.json")
            if [[ -n $values ]]; then sed 's/^/  /' <<<"$values"; else echo "    (nothing set: every parameter at its default)"; fi
            look=""
        fi
        case $line in
            '@param '*) heading "${line#@param }" || return 1 ;;
            '@keyparam '*) heading "${line#@keyparam }" "$key_params" || return 1 ;;
            '@look '*)
                look=${line#@look }
                [[ -f $root/looks/$look.json ]] ||
                    { echo "package: the guide describes a look '$look' that looks/ does not have" >&2; return 1; }
                if [[ $1 == windows ]]; then
                    echo "$look  (looks${sep}$look.json, preview previews${sep}$look.png)"
                else
                    echo "$look  ($look.json)"
                fi
                ;;
            *) echo "${line//@VERSION@/$version}" ;;
        esac
    done <"$root/docs/guide.txt"
}
for f in "$root"/looks/*.json; do
    grep -qx "@look $(basename "$f" .json)" "$root/docs/guide.txt" ||
        { echo "package: docs/guide.txt does not describe the look $(basename "$f" .json)" >&2; exit 1; }
done
write_guide linux >"$stage/GUIDE.txt"
write_guide windows >"$stage/windows/GUIDE.txt"

# A preview of each look: the contact sheet the renderer makes of the demo
# performer, over black so the thin glowing debris shows; looks in parallel.
mkdir -p "$stage/previews"
printf '%s\n' "$root"/looks/*.json | xargs -P "$(nproc)" -I{} sh -c \
    'exec "$1" --module "$2" --quiet --frames 90 --preset "$3" --sheet-background 000000 \
        --contact-sheet "$4/$(basename "$3" .json).png" >/dev/null' \
    sh "$linux/qorfx-render" "$linux/QorVantorel.so" {} "$stage/previews"

bash "$root/scripts/notices.sh" write "$stage/THIRD-PARTY-NOTICES.txt" \
    "$linux:QorVantorel:$linux/QorVantorel.so" "$linux:QorPersonKey:$linux/QorPersonKey.so" \
    "$linux:qorfx-render:$linux/qorfx-render" \
    "$linux:qorfx-studio:$linux/qorfx-studio" "$linux:qorfx-validate:$linux/qorfx-validate" \
    "$linux:qorfx-inspect:$linux/qorfx-inspect"
bash "$root/scripts/notices.sh" write --licence-texts "$stage/windows/THIRD-PARTY-NOTICES.txt" \
    "$win/build:QorVantorel:$dll" "$win/build:QorPersonKey:$key_dll"
# The models are data, not code the notices can trace: their sections are
# written from the locked npm packages they come from. The person key carries
# the files it runs inside it, byte for byte.
model_version=$(node -p 'require(process.argv[1]).packages["node_modules/@mediapipe/selfie_segmentation"].version' \
    "$root/models/package-lock.json")
pose_version=$(node -p 'require(process.argv[1]).packages["node_modules/@mediapipe/pose"].version' \
    "$root/models/package-lock.json")
model_notices() {  # SELFIE_IN POSE_IN LICENCE_LINE: both packages' sections
    echo
    echo "==== @mediapipe/selfie_segmentation $model_version (npm)"
    echo "In: $1"
    echo
    echo "The person segmentation model of Google's MediaPipe, as its npm package"
    echo "@mediapipe/selfie_segmentation $model_version distributes it, unchanged:"
    echo "selfie_segmentation_landscape.tflite."
    echo "Copyright: Google LLC"
    echo "License: Apache-2.0"
    echo " $3"
    echo
    echo "==== @mediapipe/pose $pose_version (npm)"
    echo "In: $2"
    echo
    echo "The person detector and pose landmark models of Google's MediaPipe, as"
    echo "its npm package @mediapipe/pose $pose_version distributes them, unchanged"
    echo "(the detector is that package's pose_solution_packed_assets.data)."
    echo "Copyright: Google LLC"
    echo "License: Apache-2.0"
    echo " $3"
}
model_notices "usr/share/qor-vantorel/models/selfie_segmentation_landscape.tflite, and inside usr/lib/ffgl/QorPersonKey.so" \
    "usr/share/qor-vantorel/models/pose/pose_landmark_lite.tflite,
    usr/share/qor-vantorel/models/pose/pose_landmark_full.tflite,
    usr/share/qor-vantorel/models/pose/pose_landmark_heavy.tflite,
    usr/share/qor-vantorel/models/pose/pose_detection.tflite, and
    pose_detection.tflite and pose_landmark_full.tflite inside usr/lib/ffgl/QorPersonKey.so" \
    "On Debian systems, the complete text of the Apache License 2.0 can be found in /usr/share/common-licenses/Apache-2.0." \
    >>"$stage/THIRD-PARTY-NOTICES.txt"
# The zip's readers have no /usr/share/common-licenses: the licence's text goes with it.
{
    model_notices "inside QorPersonKey.dll" "pose_detection.tflite and pose_landmark_full.tflite inside QorPersonKey.dll" \
        "The complete text of the Apache License 2.0 follows."
    echo
    cat /usr/share/common-licenses/Apache-2.0
} >>"$stage/windows/THIRD-PARTY-NOTICES.txt"

# The package's copyright file, in Debian's machine-readable form: our own
# terms, then the third-party parts the binaries hold, as the notices list them.
{
    sed "s/@YEAR@/$(date -u +%Y)/" "$root/cmake/copyright"
    echo
    echo "Files: usr/share/qor-vantorel/models/*"
    echo "Copyright: Google LLC"
    echo "License: Apache-2.0"
    echo " The person segmentation model of @mediapipe/selfie_segmentation $model_version (npm),"
    echo " and in models/pose the person detector and pose landmark models of"
    echo " @mediapipe/pose $pose_version (npm). The selfie model, the detector and"
    echo " the full landmark model are inside usr/lib/ffgl/QorPersonKey.so as well."
    echo " On Debian systems, the complete text of the Apache License 2.0 can be"
    echo " found in /usr/share/common-licenses/Apache-2.0."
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

# The Debian changelog, from CHANGELOG.md: one entry per "## VERSION (DATE)"
# heading, its "- " items as the entry's items. The project's version must
# have its entry: a release says what it brings.
grep -q "^## $version (" "$root/CHANGELOG.md" ||
    { echo "package: CHANGELOG.md has no entry for $version" >&2; exit 2; }
debian_changelog() {
    local maintainer=$1
    awk -v pkg=qor-vantorel -v maintainer="$maintainer" '
        # An item is gathered whole, then wrapped to fit 78 columns.
        function flush(   words, n, i, line, lead) {
            if (item == "") return
            gsub(/`/, "", item)
            n = split(item, words, " "); line = "  *"
            for (i = 1; i <= n; i++) {
                if (length(line) + 1 + length(words[i]) > 78) { print line; line = "   " }
                line = line " " words[i]
            }
            print line; item = ""
        }
        function close_entry() {
            if (entry) { flush(); printf "\n -- %s  %s\n", maintainer, date; entry = 0 }
        }
        /^## / {
            close_entry()
            ver = $2; day = $3; gsub(/[()]/, "", day)
            cmd = "date -u -R -d " day; cmd | getline date; close(cmd)
            if (printed) print ""
            printf "%s (%s) unstable; urgency=medium\n\n", pkg, ver
            entry = 1; printed = 1; next
        }
        !entry { next }
        /^- / { flush(); item = substr($0, 3); next }
        /^  +[^ ]/ && item != "" { sub(/^ +/, ""); item = item " " $0; next }
        /^[^ -]/ { flush(); item = $0; next }
        END { close_entry() }
    ' "$root/CHANGELOG.md"
}
maintainer=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_MAINTAINER "\(.*\)")$/\1/p' "$root/cmake/Package.cmake")
debian_changelog "$maintainer" | gzip -9n >"$stage/changelog.gz"

# What the .deb installs into /usr/share/doc/qor-vantorel (cmake/Package.cmake):
# as Debian's policy asks, a document over 4 kB compressed (gzip -n: no name or
# time, so two runs make the same file); the copyright file never is.
doc=$stage/doc
rm -rf "$doc"
mkdir -p "$doc"
cp "$stage/GUIDE.txt" "$stage/THIRD-PARTY-NOTICES.txt" "$stage/copyright" "$stage/changelog.gz" "$doc/"
for f in "$doc"/*; do
    if [[ $f != *.gz && $(basename "$f") != copyright ]] && (($(stat -c %s "$f") > 4096)); then gzip -9n "$f"; fi
done

# The zip: one folder holding exactly what a Windows user needs; its text files
# with Windows line ends, as Notepad and every Windows editor expect.
name=QorVantorel-$version-windows-x64
mkdir -p "$stage/zip/$name/looks"
cp "$dll" "$key_dll" "$stage/zip/$name/"
cp "$root/CHANGELOG.md" "$stage/windows/CHANGELOG.txt"
for text in "$stage/windows/GUIDE.txt" "$stage/windows/THIRD-PARTY-NOTICES.txt" "$stage/windows/CHANGELOG.txt"; do
    sed 's/\r$//; s/$/\r/' "$text" >"$stage/zip/$name/$(basename "$text")"
done
cp "$root"/looks/*.json "$stage/zip/$name/looks/"
cp -r "$stage/previews" "$stage/zip/$name/"
rm -f "$out/$name.zip"
(cd "$stage/zip" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")

# The Debian package, through the install rules (cmake/Package.cmake).
(cd "$linux" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(ls "$stage"/qor-vantorel_"$version"_*.deb)
# CPack gives a package that installs anything under /usr/lib maintainer
# scripts that run ldconfig; the module's folder is no library path, so they go.
repack=$stage/repack
dpkg-deb -R "$deb" "$repack"
rm -f "$repack/DEBIAN/postinst" "$repack/DEBIAN/postrm"
# CPack strips symbols but keeps the compilers' version notes (.comment), which
# nothing reads at run time; Debian's own packaging removes them.
while IFS= read -r -d '' f; do
    [[ $(head -c 4 "$f" | od -An -c | tr -d ' ') == 177ELF ]] || continue
    objcopy --remove-section=.comment "$f"
done < <(find "$repack/usr" -type f -print0)
(cd "$repack" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$repack" "$deb" >/dev/null
rm -rf "$repack"
cp "$deb" "$out/"
# The DLLs' symbols, kept beside the release under the names the DLLs give
# them, to read crash reports of this very build with.
cp "$dll.debug" "$key_dll.debug" "$out/"
debug=("$(basename "$dll").debug" "$(basename "$key_dll").debug")

(cd "$out" && sha256sum "$name.zip" "$(basename "$deb")" "${debug[@]}" >SHA256SUMS)
echo "package: $out"
(cd "$out" && ls -l "$name.zip" "$(basename "$deb")" "${debug[@]}" SHA256SUMS)
