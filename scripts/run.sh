#!/usr/bin/env bash
# The main job: installs what is missing, builds the plugin and the renderer,
# and renders the demo performer through the plugin with a few looks into out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build"
out="$root/out"
mkdir -p "$out"
render() {
    local name=$1
    shift
    "$root/build/qorfx-render" --frames 90 -o "$out/$name.mp4" --contact-sheet "$out/$name.png" "$@"
}
render default
render stage --set Scope=Person --set Background=1
render studio3d --set Scope=Person --set Background=1 --set Studio_3D=1 --set Bg_Hue=0.55
render reveal --set Scope=Person --set Background=1 --set Motion_Mode=Motion --set Motion=1 --set Bg_Hue=0.8
render sparks --set Scope=Person --set Background=1 --set Material=Sparks --set Debris=1 --set Bg_Hue=0.62
render leaves --set Scope=Person --set Background=1 --set "Material=Leaf Paper" --set Debris=1 --set Bg_Hue=0.3
echo "videos and contact sheets are in $out"
