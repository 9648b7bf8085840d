#!/usr/bin/env bash
# The main job: installs what is missing, builds the plugin and shows what a host sees of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build"
"$root/build/qorfx-inspect" --instantiate "$@"
