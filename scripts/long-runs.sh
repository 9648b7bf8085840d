#!/usr/bin/env bash
# The validator's long runs: level 3 in chunks, each with a fixed seed, so a
# run stopped by a session's end (or Ctrl-C) goes on where it was by running
# the same command again. Writes one log per chunk and a report.md.
#
#   scripts/long-runs.sh [--module FILE] [--validator FILE] [--out DIR] [--calls N]
#                        [--frames N] [--chunk-calls N] [--chunk-frames N] [--only GROUP]
#                        [--report-only]
#
# Defaults: build/QorVantorel.so, out/long-runs, 1,000,000 fuzzed calls in
# chunks of 100,000 and 100,000 soak frames in chunks of 20,000. A chunk's
# seed is its group's base (fuzz 1000, soak 2000) plus its number. --only
# checks|fuzz|soak runs those chunks alone (two at once share the folder).
set -euo pipefail
shopt -s extglob
root=$(cd "$(dirname "$0")/.." && pwd)
module=$root/build/QorVantorel.so
validator=$root/build/qorfx-validate
out=$root/out/long-runs
calls=1000000
frames=100000
chunkCalls=100000
chunkFrames=20000
reportOnly=0
only=

usage() { sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; }
number() { [[ $2 =~ ^[1-9][0-9]*$ ]] || { echo "long-runs: $1 takes a whole number of at least 1, not '$2'" >&2; exit 2; }; }
while (($#)); do
    case $1 in
        --module) module=$(realpath -- "$2"); shift 2 ;;
        --validator) validator=$(realpath -- "$2"); shift 2 ;;
        --out) out=$(realpath -m -- "$2"); shift 2 ;;
        --calls) number "$1" "$2"; calls=$2; shift 2 ;;
        --frames) number "$1" "$2"; frames=$2; shift 2 ;;
        --chunk-calls) number "$1" "$2"; chunkCalls=$2; shift 2 ;;
        --chunk-frames) number "$1" "$2"; chunkFrames=$2; shift 2 ;;
        --only) [[ $2 =~ ^(checks|fuzz|soak)$ ]] || { echo "long-runs: --only takes checks, fuzz or soak" >&2; exit 2; }
            only=$2; shift 2 ;;
        --report-only) reportOnly=1; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "long-runs: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done
[[ -x $validator ]] || { echo "long-runs: no $validator: build first (scripts/build.sh build)" >&2; exit 2; }
[[ -f $module ]] || { echo "long-runs: no module $module" >&2; exit 2; }
mkdir -p "$out"

# A resumed run must test the same build with the same plan: chunks of two
# builds, or of two chunk sizes, add up to neither.
identity="$(sha256sum "$module" "$validator" | awk '{print $1}' | tr '\n' ' ')calls $calls/$chunkCalls frames $frames/$chunkFrames"
if [[ -f $out/build.sha256 ]]; then
    if [[ $(cat "$out/build.sha256") != "$identity" ]]; then
        echo "long-runs: $out holds chunks of another build of the module or validator, or of other counts;" >&2
        echo "           move it away (or give --out) to start again" >&2
        exit 2
    fi
else
    echo "$identity" >"$out/build.sha256"
fi

# name group seed count: runs one chunk unless it finished before.
chunk() {
    local name=$1 group=$2 seed=$3 count=$4 flag
    [[ -f $out/$name.done ]] && return 0
    ((reportOnly)) && return 0
    [[ -z $only || $only == "${group/#@(conformance|gl)/checks}" ]] || return 0
    case $group in fuzz) flag=(--calls "$count") ;; soak) flag=(--frames "$count") ;; *) flag=() ;; esac
    echo "== $name: $group, seed $seed${flag[*]:+, ${flag[*]}}"
    local start status=0
    start=$(date +%s)
    "$validator" "$module" --level 3 --seed "$seed" --group "$group" "${flag[@]}" >"$out/$name.log" 2>&1 || status=$?
    # 0 and 1 are results. 2 is the validator failing to run, anything else its
    # own death (a kill, the OOM killer): no result, so the chunk runs again next time.
    if ((status != 0 && status != 1)); then
        echo "long-runs: $name ended with status $status before its result; see $out/$name.log" >&2
        exit 2
    fi
    echo "$status $(($(date +%s) - start)) $count" >"$out/$name.done"
    tail -n 3 "$out/$name.log"
}

# The plan: "name group seed count" for every chunk.
plan=("conformance conformance 1 0" "gl gl 1 0")
for ((i = 1, left = calls; left > 0; i++, left -= chunkCalls)); do
    plan+=("$(printf 'fuzz-%02d' "$i") fuzz $((1000 + i)) $((left < chunkCalls ? left : chunkCalls))")
done
for ((i = 1, left = frames; left > 0; i++, left -= chunkFrames)); do
    plan+=("$(printf 'soak-%02d' "$i") soak $((2000 + i)) $((left < chunkFrames ? left : chunkFrames))")
done
for c in "${plan[@]}"; do
    # shellcheck disable=SC2086
    chunk $c
done

# The report, from every chunk that finished.
{
    echo "# Long runs"
    echo
    echo "Module \`$(basename "$module")\`, sha256 ${identity%% *}; validator level 3."
    echo
    echo "| chunk | seed | calls or frames | findings | minutes | memory at the checkpoints (MB) |"
    echo "|---|---|---|---|---|---|"
    totalCalls=0 totalFrames=0 totalFindings=0 totalSeconds=0 done=0 all=0
    for c in "${plan[@]}"; do
        read -r name group seed count <<<"$c"
        log=$out/$name.log
        all=$((all + 1))
        [[ -f $out/$name.done ]] || continue
        done=$((done + 1))
        read -r status seconds count <"$out/$name.done"
        findings=$(sed -n 's/^\([0-9][0-9]*\) findings$/\1/p' "$log" | tail -n 1)
        findings=${findings:-?}
        memory=$(sed -n 's/^  soak checkpoints: //p' "$log" | head -n 1 | tr '|' ';')
        case $name in
            fuzz-*) totalCalls=$((totalCalls + count)) ;;
            soak-*) totalFrames=$((totalFrames + count)) ;;
        esac
        [[ $findings =~ ^[0-9]+$ ]] && totalFindings=$((totalFindings + findings))
        totalSeconds=$((totalSeconds + seconds))
        printf '| %s | %d | %s | %s | %.1f | %s |\n' "$name" "$seed" "${count/#0/-}" "$findings" \
            "$(awk -v s="$seconds" 'BEGIN { print s / 60 }')" "${memory:--}"
    done
    echo
    printf '%d of %d chunks finished: %d fuzzed calls, %d soak frames, %d findings, %.1f hours.\n' \
        "$done" "$all" "$totalCalls" "$totalFrames" "$totalFindings" "$(awk -v s="$totalSeconds" 'BEGIN { print s / 3600 }')"
    findingsText=$(for c in "${plan[@]}"; do
        read -r name _ <<<"$c"
        [[ -f $out/$name.done ]] && grep -h -A2 '^\[' "$out/$name.log"
    done || true)
    if [[ -n $findingsText ]]; then
        echo
        echo "Findings, as printed:"
        echo
        echo '```'
        echo "$findingsText"
        echo '```'
    fi
} >"$out/report.md.$$"
mv "$out/report.md.$$" "$out/report.md"  # two --only runs may finish together
echo "== report: $out/report.md"
cat "$out/report.md"
