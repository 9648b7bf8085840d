#!/usr/bin/env bash
# The third-party notices for binaries we ship, worked out from how they were
# built rather than typed in: every header and source file their objects were
# compiled from (the compiler's dependency files) is traced to the Debian
# source package it came from; a package none of the binary's shared libraries
# comes from has its code compiled or linked into the binary, so its copyright
# file travels with it.
#
#   scripts/notices.sh write [--licence-texts] NOTICES BUILD_DIR:TARGET:BINARY...
#   scripts/notices.sh check NOTICES BUILD_DIR:TARGET:BINARY...
#
# write makes NOTICES; with --licence-texts it also appends the text of every
# licence the copyright files refer to in /usr/share/common-licenses, for
# readers on a system that has no such folder (the zip's).
# check exits 1 naming each package that a binary takes
# code from and NOTICES has no section for, and each copyright line of a source
# tree's own licence file (LICENSE*, COPYING*) that NOTICES lacks. TARGET is the CMake target that
# made BINARY in BUILD_DIR (a Makefile build); the static libraries of our own
# that it links are followed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
licence_texts=0
[[ $mode == write && ${2:-} == --licence-texts ]] && { licence_texts=1; set -- "$1" "${@:3}"; }
notices=${2:-}
[[ ($mode == write || $mode == check) && -n $notices && $# -ge 3 ]] || {
    sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//' >&2
    exit 2
}
shift 2

# Headers that declare and take no code: the kernel's (under the syscall
# exception of their licence), and GLU's, which GLEW's header brings in and
# whose functions nothing calls.
exempt=" linux libglu "

# A target's object folder: CMakeFiles/TARGET.dir in the build folder of the
# source folder that defines it.
target_dir() {
    local found
    found=$(find "$1" -type d -name "$2.dir" -path '*/CMakeFiles/*' -print -quit)
    echo "${found:-$1/CMakeFiles/$2.dir}"
}

# Object folders of a target and of the static libraries of ours it links.
object_dirs() {
    local build=$1 target=$2 dir link lib
    dir=$(target_dir "$build" "$target")
    echo "$dir"
    link=$dir/link.txt
    [[ -f $link ]] || return 0
    # The Windows toolchain passes the libraries in a response file.
    for lib in $(cat "$link" "$dir"/*.rsp 2>/dev/null | grep -o '[^ ]*lib[A-Za-z0-9_]*\.a' || true); do
        lib=$(basename "$lib" .a)
        lib=$(target_dir "$build" "${lib#lib}")
        [[ -d $lib ]] && echo "$lib"
    done
}

# Every file the target's objects were compiled from, but for what this build
# generated. (Dependency files escape a space as "\ ": such paths are not
# expected and would show as files of no package, which stops the script.)
compiled_from() {
    local build=$1
    shift
    local f
    find "$@" \( -name '*.o.d' -o -name '*.obj.d' \) -exec cat {} + | tr ' \\' '\n\n' | grep '^/' | grep -v ':$' |
        sort -u | xargs -r realpath -m -s | sort -u | while IFS= read -r f; do
            # A folder of the build's that links to headers elsewhere (the cross
            # build's view of Debian's header-only libraries) holds those files.
            [[ $f == "$build"/* ]] && f=$(realpath -m "$f")
            [[ $f == "$build"/* ]] || echo "$f"
        done | sort -u
}

declare -A pkgOf sourceOf copyrightOf versionOf upstreamOf
# Fills pkgOf for every file given on standard input: dpkg's database (as
# named, then with links resolved), else the debian/ folder of a Debian source
# tree the file sits in (GLEW's, fetched for the Windows build).
find_packages() {
    local files=() f pkg dir line
    mapfile -t files
    for pass in named resolved; do
        local -A origin=()
        for f in "${files[@]}"; do
            [[ -n ${pkgOf[$f]:-} ]] && continue
            if [[ $pass == named ]]; then origin[$f]=$f; else origin[$(realpath -m "$f")]=$f; fi
        done
        ((${#origin[@]})) || break
        while IFS= read -r line; do
            pkg=${line%%: *}
            pkg=${pkg%%,*}
            pkg=${pkg%%:*}
            f=${origin[${line#*: }]:-}
            [[ -n $f ]] && pkgOf[$f]=$pkg
        done < <(printf '%s\n' "${!origin[@]}" | xargs -r dpkg -S 2>/dev/null || true)
    done
    for f in "${files[@]}"; do
        [[ -n ${pkgOf[$f]:-} ]] && continue
        dir=${f%/*}
        while [[ -n $dir ]]; do
            if [[ -f $dir/debian/copyright && -f $dir/debian/changelog ]]; then
                pkg="source:$(sed -n '1s/ .*//p' "$dir/debian/changelog")"
                pkgOf[$f]=$pkg
                sourceOf[$pkg]=${pkg#source:}
                versionOf[$pkg]=$(sed -n '1s/.*(\(.*\)).*/\1/p' "$dir/debian/changelog")
                copyrightOf[$pkg]=$dir/debian/copyright
                # Debian's copyright file need not repeat every notice the
                # upstream licence file holds (GLEW's lacks Khronos'): both go.
                upstreamOf[$pkg]=$(find "$dir" -maxdepth 1 -type f \( -iname 'LICENSE*' -o -iname 'LICENCE*' -o -iname 'COPYING*' \) | sort | tr '\n' ' ')
                break
            fi
            dir=${dir%/*}
        done
    done
    for pkg in $(printf '%s\n' "${pkgOf[@]}" | sort -u); do
        [[ -n ${sourceOf[$pkg]:-} ]] && continue
        sourceOf[$pkg]=$(dpkg-query -W -f='${source:Package}' "$pkg" 2>/dev/null)
        versionOf[$pkg]=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null)
        copyrightOf[$pkg]=/usr/share/doc/$pkg/copyright
    done
}

# The shared libraries a Linux binary loads ship separately, as the package's
# dependencies; a Windows DLL may load Windows' own DLLs only (scripts/windows.sh checks).
loaded_libraries() {
    [[ $(head -c 4 "$1" | od -An -c | tr -d ' ') == 177ELF ]] || return 0
    ldd "$1" | awk '/=> \// {print $3}'
}

# What each binary takes code from: needs[package] = the binaries.
declare -A needs
for entry in "$@"; do
    IFS=: read -r build target binary <<<"$entry"
    build=$(realpath "$build")
    [[ -f $binary ]] || { echo "notices: no binary $binary" >&2; exit 2; }
    mapfile -t dirs < <(object_dirs "$build" "$target")
    [[ -f ${dirs[0]}/link.txt ]] || { echo "notices: no ${dirs[0]}/link.txt: is $target a target of $build?" >&2; exit 2; }
    mapfile -t libs < <(loaded_libraries "$binary")
    mapfile -t files < <(compiled_from "$build" "${dirs[@]}")
    # Nothing read is no answer: a Ninja build keeps no dependency files beside its objects.
    ((${#files[@]})) || { echo "notices: no dependency files for $target in $build (a Makefile build is needed)" >&2; exit 2; }
    find_packages < <(printf '%s\n' "${libs[@]}" "${files[@]}" | grep .)
    loaded=" "
    for f in "${libs[@]}"; do [[ -n ${pkgOf[$f]:-} ]] && loaded+="${sourceOf[${pkgOf[$f]}]} "; done
    for f in "${files[@]}"; do
        pkg=${pkgOf[$f]:-}
        # Ours: the source tree, where no Debian source tree (GLEW's, fetched beside a build) holds it.
        [[ -z $pkg && $f == "$root"/* ]] && continue
        if [[ -z $pkg ]]; then
            echo "notices: $f belongs to no Debian package or source tree: cannot tell its licence" >&2
            exit 2
        fi
        src=${sourceOf[$pkg]}
        [[ $loaded == *" $src "* || $exempt == *" $src "* ]] && continue
        [[ ${needs[$pkg]:-} == *" $(basename "$binary") "* ]] || needs[$pkg]+=" $(basename "$binary") "
    done
done

# One package of each source is enough: the copyright file is the source's.
declare -A chosen
for pkg in "${!needs[@]}"; do
    src=${sourceOf[$pkg]}
    if [[ -z ${chosen[$src]:-} ]]; then chosen[$src]=$pkg; else needs[${chosen[$src]}]+=${needs[$pkg]}; fi
done

header() { echo "==== ${sourceOf[$1]} ${versionOf[$1]}"; }

if [[ $mode == write ]]; then
    {
        echo "Third-party notices"
        echo
        echo "The files named under each heading below contain code of that package,"
        echo "compiled or linked into them. Each section is the package's copyright"
        echo "file as Debian distributes it, with the licence texts it holds."
        if ((licence_texts)); then
            echo "Licences it refers to in /usr/share/common-licenses (a folder of Debian"
            echo "systems) follow at the end, each under \"==== licence NAME\"."
        fi
        for src in $(printf '%s\n' "${!chosen[@]}" | sort); do
            pkg=${chosen[$src]}
            [[ -f ${copyrightOf[$pkg]} ]] || { echo "notices: no copyright file ${copyrightOf[$pkg]}" >&2; exit 2; }
            echo
            header "$pkg"
            echo "In: $(tr ' ' '\n' <<<"${needs[$pkg]}" | sort -u | grep . | tr '\n' ' ' | sed 's/ $//')"
            echo
            cat "${copyrightOf[$pkg]}"
            for f in ${upstreamOf[$pkg]:-}; do
                echo
                echo "---- $(basename "$f"), the upstream licence file of ${sourceOf[$pkg]}'s source"
                echo
                cat "$f"
            done
        done
        if ((licence_texts)); then
            # A Debian copyright file names the common licences by path (the
            # names may end a sentence: "GPL-2." is GPL-2); a link such as GPL
            # names another licence's file, whose text is given once.
            for src in $(printf '%s\n' "${!chosen[@]}" | sort); do
                grep -o '/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+_-]' "${copyrightOf[${chosen[$src]}]}" || true
            done | sort -u | while IFS= read -r path; do
                [[ -f $path ]] || { echo "notices: the licence $path is referred to but not on this machine" >&2; exit 2; }
                echo "$(realpath "$path") $path"
            done | sort | awk '{ names[$1] = names[$1] (names[$1] ? ", " : "") $2 } END { for (f in names) print f, names[f] }' |
                sort | while read -r file names; do
                    echo
                    echo "==== licence $(basename "$file")"
                    echo "Referred to above as: $names"
                    echo
                    cat "$file"
                done
        fi
    } >"$notices.tmp"
    mv "$notices.tmp" "$notices"
    echo "notices: $(printf '%s\n' "${!chosen[@]}" | sort | tr '\n' ' ')-> $notices"
else
    missing=0
    for src in $(printf '%s\n' "${!chosen[@]}" | sort); do
        if ! grep -q "^==== $src " "$notices" 2>/dev/null; then
            echo "notices: $(tr ' ' '\n' <<<"${needs[${chosen[$src]}]}" | sort -u | grep . | tr '\n' ' ')takes code from $src, and $notices has no notice for it"
            missing=1
        fi
        # Every copyright line of an upstream licence file, as it reads there.
        for f in ${upstreamOf[${chosen[$src]}]:-}; do
            while IFS= read -r line; do
                grep -qF -- "$line" <(tr -d '\r' <"$notices") && continue
                echo "notices: $notices lacks \"$line\" of $src's $(basename "$f")"
                missing=1
            done < <(grep -i '^ *copyright ' "$f" | sed 's/[[:space:]]*$//')
        done
    done
    exit $missing
fi
