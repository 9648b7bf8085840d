#!/usr/bin/env bash
# Installs the person segmentation model (and its own runtime, which the
# browser test checks our engine against) from the locked npm package into
# models/node_modules. Nothing fetches a model at run time: the build copies
# it from here. Idempotent: npm ci runs only when the lock file changed.
set -euo pipefail
dir="$(cd "$(dirname "$0")/.." && pwd)/models"
stamp="$dir/node_modules/.lock-sha256"
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" >"$stamp"
fi
