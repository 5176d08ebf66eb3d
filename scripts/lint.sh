#!/usr/bin/env bash
# The lint stage of the suite: fails when clang-format (the root .clang-format) would change a
# C++ file of the tree, or when clang-tidy (the root .clang-tidy) finds anything in src/, apps/
# or tools/.
# clang-tidy reads the compile commands of the normal build, build/normal, which it configures
# if needed (nothing is built). Usage: scripts/lint.sh [format|tidy ...]
set -euo pipefail
cd "$(dirname "$0")/.."

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(format tidy)
jobs=$(nproc)

check_format() {
  echo "=== lint: clang-format"
  # --Werror turns each change it would make into an error that names the file and line.
  if ! git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format-14 --dry-run --Werror; then
    echo "lint: clang-format would change the files above (clang-format -i FILE)" >&2
    return 1
  fi
}

check_tidy() {
  echo "=== lint: clang-tidy on src/, apps/ and tools/"
  local build=build/normal
  if [ -f "$build/CMakeCache.txt" ]; then
    # Keeps whatever options the folder was configured with.
    cmake "$build" >/dev/null
  else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_WERROR=ON \
      >/dev/null
  fi
  # Files are chosen by a regular expression over their absolute paths.
  local root
  root=$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')
  # The build's compiler keeps headers of its own that clang does not look in, such as GCC's
  # quadmath.h; they come last, after clang's own.
  local compiler
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  local log
  log=$(mktemp)
  local status=0
  run-clang-tidy-14 -j "$jobs" -quiet -p "$build" \
    -extra-arg="-idirafter$("$compiler" -print-file-name=include)" \
    "^$root/(src|apps|tools)/" >"$log" 2>&1 || status=$?
  # What is left once the colours, the command lines and the counts of the warnings it hid in
  # other people's headers are taken out: the findings, or the reason it could not run.
  sed -e 's/\x1b\[[0-9;]*m//g' -e '$a\' "$log" |
    grep -v -E '^(clang-tidy-14 .*|[0-9]+ warnings? (and [0-9]+ errors? )?generated\.|Suppressed [0-9]+ warnings.*|Use -header-filter=.*)$' ||
    true
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "lint: clang-tidy found the above (fix the code, or see .clang-tidy)" >&2
    return 1
  fi
}

for part in "${parts[@]}"; do
  case "$part" in
    format) check_format ;;
    tidy) check_tidy ;;
    *) echo "unknown part '$part' (format, tidy)" >&2; exit 2 ;;
  esac
done
echo "=== lint: clean"
