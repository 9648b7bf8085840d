#!/usr/bin/env bash
# The main job: installs what is missing, builds the plugin and the renderer,
# and renders the demo performer through the plugin with a few looks into out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build"
out="$root/out"
mkdir -p "$out"
# Each look is a preset in looks/: one definition for this script, the tests and users.
for look in default stage studio3d reveal sparks leaves; do
    "$root/build/qorfx-render" --frames 90 --preset "$root/looks/$look.json" \
        -o "$out/$look.mp4" --contact-sheet "$out/$look.png"
done
echo "videos and contact sheets are in $out"
