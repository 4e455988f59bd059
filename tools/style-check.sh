#!/bin/sh
# Keeps the one style of the tree: clang-format (.clang-format) over every
# C++ file, and clang-tidy (.clang-tidy) over the production units added or
# changed since the commit named in tools/style-base (or the first argument),
# using the compile commands of a build made with
# -DCMAKE_EXPORT_COMPILE_COMMANDS=ON (VEXO_BUILD, default build/).
# Exits non-zero on the first file that breaks either.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
base=${1:-$(cat tools/style-base)}
build=${VEXO_BUILD:-$top/build}

git ls-files '*.cpp' '*.h' | xargs clang-format --style=file --dry-run -Werror
echo "style: clang-format clean"

if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  # A shallow clone lacks the base; the units of the newest commit are then
  # the changed ones.
  base=HEAD~1
  git cat-file -e "$base^{commit}" 2>/dev/null || { echo "style: no history, clang-tidy skipped"; exit 0; }
fi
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
