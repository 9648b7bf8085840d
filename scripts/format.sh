#!/usr/bin/env bash
# Checks that every C++ file of the tree is laid out as .clang-format says;
# with --fix, lays them out. Only files git knows, so build folders and
# installed packages are never read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.cc' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "layout differs from .clang-format in the files above: bash scripts/format.sh --fix" >&2
  exit 1
fi
echo "layout: ${#files[@]} C++ files as .clang-format says"
