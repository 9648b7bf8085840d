#!/usr/bin/env bash
# Installs what the studio's browser test needs: Debian's chromium (the test
# drives the system browser, nothing downloads one) and the locked npm driver.
# Idempotent: apt runs only when chromium is missing, npm ci only when
# node_modules is missing or the lock file changed since the last install.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/tests/browser"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

need=()
[ -x /usr/bin/chromium ] || need+=(chromium)
# Node 18.19 or later runs the test (its own test runner); Debian 12 ships 18.20.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  need+=(nodejs npm)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 18 || (a === 18 && b >= 19) ? 0 : 1)'; then
  echo "browser test: Node $(node --version) is too old, it needs 18.19 or later" >&2
  exit 1
fi

# npm ci wipes and reinstalls node_modules; a stamp of the lock file's hash
# lets a second run skip it.
stamp="$dir/node_modules/.lock-sha256"
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" >"$stamp"
fi
