#!/bin/sh
# Keeps the one style of the tree on what changes: clang-format (.clang-format)
# and, for the production units, clang-tidy (.clang-tidy) over every C++ file
# added or changed since the commit named in tools/style-base (or the first
# argument). clang-tidy uses the compile commands of a build made with
# -DCMAKE_EXPORT_COMPILE_COMMANDS=ON (VEXO_BUILD, default build/).
# Exits non-zero on the first file that breaks either.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
base=${1:-$(cat tools/style-base)}
build=${VEXO_BUILD:-$top/build}

if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  # A shallow clone lacks the base; the units of the newest commit are then
  # the changed ones.
  base=HEAD~1
  git cat-file -e "$base^{commit}" 2>/dev/null || { echo "style: no history to compare with, check skipped"; exit 0; }
fi
sources=$(git diff --name-only --diff-filter=AM "$base" -- '*.cpp' '*.h')
if [ -n "$sources" ]; then
  # shellcheck disable=SC2086
  clang-format --style=file --dry-run -Werror $sources
fi
echo "style: clang-format clean on $(echo "$sources" | grep -c . || true) changed files"

changed=$(git diff --name-only --diff-filter=AM "$base" -- \
  'core/*.cpp' 'platform/*.cpp' 'storage/*.cpp' 'sdk/*.cpp' 'sched/*.cpp' 'migration/*.cpp' 'updater/*.cpp')
if [ -z "$changed" ]; then
  echo "style: no production unit changed since $base"
  exit 0
fi
[ -f "$build/compile_commands.json" ] || { echo "style: $build/compile_commands.json missing" >&2; exit 1; }
# shellcheck disable=SC2086
clang-tidy -p "$build" --quiet $changed
echo "style: clang-tidy clean on $(echo "$changed" | wc -l) changed units"
