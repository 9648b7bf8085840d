#!/usr/bin/env bash
# Installs what the browser tests need: Debian's chromium (the tests drive the
# system browser, nothing downloads one), the locked npm driver, and the photos
# the person matte is checked on. Idempotent: apt runs only when chromium is
# missing, npm ci only when node_modules is missing or the lock file changed
# since the last install, the photos' package is fetched only while a photo is
# missing or not the one the tolerances were measured on.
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

# Four photos from Debian's python3-skimage: two with a person, two without.
# Only the .deb is fetched and unpacked, not installed: installing it would
# pull matplotlib and scipy for nothing, and nothing touches apt's sources.
photos="$dir/photos"
sums="88431cd9653ccd539741b555fb0a46b61558b301d4110412b5bc28b5e3ea6cb5  astronaut.png
b0793d2adda0fa6ae899c03989482bff9a42d3d5690fc7e3648f2795d730c23a  camera.png
596aa1e7cb875eb79f437e310381d26b338a81c2da23439704a73c4651e8c4bb  chelsea.png
cc02f8ca188b167c775a7101b5d767d1e71792cf762c33d6fa15a4599b5a8de7  coffee.png"
if ! (cd "$photos" 2>/dev/null && sha256sum --check --quiet --status <<<"$sums"); then
  echo "fetching the test photos (python3-skimage's .deb)"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # apt drops to the _apt user to download: it needs to write here.
  id _apt >/dev/null 2>&1 && chown _apt "$work"
  apt-cache show python3-skimage >/dev/null 2>&1 || $SUDO apt-get update -qq
  (cd "$work" && $SUDO apt-get download -qq python3-skimage)
  dpkg-deb -x "$work"/python3-skimage_*.deb "$work/x"
  mkdir -p "$photos"
  for name in astronaut camera chelsea coffee; do
    cp "$work/x/usr/lib/python3/dist-packages/skimage/data/$name.png" "$photos/"
  done
  if ! (cd "$photos" && sha256sum --check --quiet <<<"$sums"); then
    echo "python3-skimage ships other photos than the ones the matte test was measured on" >&2
    exit 1
  fi
fi

# Photos of people seen whole, for the body matte, from Debian's opencv-doc
# (its example data): a player holding a ball beside a second person, the same
# scene a moment later, and a footballer mid-kick. Unpacked, not installed;
# the JPEG becomes a PNG here so the browser and the tools read the same pixels.
sums="ba06f6701f7260998b430c39b6557f775497e6ce7b1a74f0b7ea6af371bf54a6  basketball1.png
b3047772e0dc6c9d83c26f64894ca1a897f799f855c5574ac24b2ef934c2978e  basketball2.png
1d570e49654e84c7a943918537bd9e5e1ef82920152e147c834006e235be97c9  messi5.jpg"
if ! (cd "$photos" && sha256sum --check --quiet --status <<<"$sums" && [ -f messi5.png ]); then
  echo "fetching the body photos (opencv-doc's .deb)"
  body=$(mktemp -d)
  trap 'rm -rf "${work:-}" "$body"' EXIT
  id _apt >/dev/null 2>&1 && chown _apt "$body"
  apt-cache show opencv-doc >/dev/null 2>&1 || $SUDO apt-get update -qq
  (cd "$body" && $SUDO apt-get download -qq opencv-doc)
  data=./usr/share/doc/opencv-doc/examples/data
  dpkg-deb --fsys-tarfile "$body"/opencv-doc_*.deb |
    tar -x -C "$body" "$data/basketball1.png" "$data/basketball2.png" "$data/messi5.jpg"
  mkdir -p "$photos"
  cp "$body/$data/basketball1.png" "$body/$data/basketball2.png" "$body/$data/messi5.jpg" "$photos/"
  if ! (cd "$photos" && sha256sum --check --quiet <<<"$sums"); then
    echo "opencv-doc ships other photos than the ones the body matte test was measured on" >&2
    exit 1
  fi
  ffmpeg -v error -y -i "$photos/messi5.jpg" -pix_fmt rgb24 "$photos/messi5.png"
fi
