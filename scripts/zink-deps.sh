#!/usr/bin/env bash
# Installs what the zink stage needs: Mesa's Vulkan drivers (lavapipe, the
# software Vulkan that zink draws through; zink itself is in libgl1-mesa-dri).
# Idempotent: asks apt only for what is missing.
set -euo pipefail
need=(mesa-vulkan-drivers libgl1-mesa-dri)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
