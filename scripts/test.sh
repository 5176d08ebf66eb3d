#!/usr/bin/env bash
# Builds and runs the whole test suite: the lint stage (scripts/lint.sh: clang-format and
# clang-tidy), a normal build, an AddressSanitizer + UndefinedBehaviorSanitizer build, a
# ThreadSanitizer build, a clang build that runs the fuzz targets under libFuzzer, ASan and UBSan
# for a bounded time, and a build for the board's CPU (AArch64, cross-compiled) run under
# qemu-user emulation. Any finding, failure or sanitizer report fails the run.
# Usage: scripts/test.sh [lint|normal|asan|tsan|fuzz|arm64 ...]
set -euo pipefail
cd "$(dirname "$0")/.."
# How long each stage took, in wall-clock time and in CPU time of the programs it ran (on a
# machine shared with other work, the second tells what the stage itself costs); printed at the
# end whether the run passes or fails.
timings=()
times_file=$(mktemp)
stage=""
report_times() {
  [ -z "$stage" ] || stage_end "$stage (did not finish)"
  echo "=== stage times"
  printf '  %s\n' "${timings[@]}"
  rm -f "$times_file"
}
trap report_times EXIT
read_cpu() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
                       printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")
}
stage_begin() {
  stage=$1
  read_cpu
  stage_cpu=$cpu
  stage_wall=$SECONDS
}
stage_end() {
  read_cpu
  timings+=("$1: $((SECONDS - stage_wall)) s wall, $((cpu - stage_cpu)) s CPU")
  stage=""
}

stage_begin setup
bash scripts/setup.sh
stage_end setup

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(lint normal asan tsan fuzz arm64)
jobs=$(nproc)

# Every sanitizer report ends the process with a failure status, so the test fails.
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The suppressions name only third-party libraries; see the file for why. OpenCV runs its
# parallel loops on TBB's worker threads, and neither library is built for ThreadSanitizer: it
# cannot see TBB hand a worker's results back, so memory that OpenCV allocates on a worker and
# frees on the caller looked like a race. ignore_noninstrumented_modules leaves the memory
# accesses made inside such libraries out; every access our own code makes is still checked.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$PWD/tests/tsan.supp"

# The builds compile through ccache, whose cache outlives the checkout: a run after a small change
# recompiles only the files it touched, in each of the five builds. Paths under the checkout are
# hashed relative to it, so a fresh clone elsewhere finds the objects of an earlier one (their
# debug information then names the earlier clone's paths). A cold cache costs little more than no
# cache.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-15G}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

for build in "${builds[@]}"; do
  if [ "$build" = lint ]; then
    stage_begin lint
    bash scripts/lint.sh
    stage_end lint
    continue
  fi
  dir="build/$build"
  options=()
  targets=()
  test_env=()
  case "$build" in
    normal) sanitize="" ;;
    asan) sanitize="address" ;;
    tsan) sanitize="thread" ;;
    # libFuzzer comes with clang only; the fuzz targets are all this build holds.
    fuzz)
      sanitize="fuzzer"
      options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
      targets=(--target fuzzers)
      ;;
    arm64)
      sanitize=""
      sysroot="$PWD/build/arm64-sysroot"
      stage_begin "arm64 setup"
      bash scripts/setup-arm64.sh "$sysroot"
      stage_end "arm64 setup"
      options=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
               -DSTATION_ARM64_SYSROOT="$sysroot")
      # The programs that tests start find the arm64 loader and libraries through qemu.
      test_env=(QEMU_LD_PREFIX="$sysroot")
      ;;
    *) echo "unknown build '$build' (lint, normal, asan, tsan, fuzz, arm64)" >&2; exit 2 ;;
  esac
  # Only the normal build is for debugging at the source level; the others need function names
  # and line numbers in their reports, which -g1 keeps at a fraction of the time to build and link.
  # The sanitizers are built at -O1, as they recommend: their instrumentation makes compiling at
  # -O2 take a third longer. Warnings are the normal build's to catch (and clang-tidy's): GCC's
  # flow-based warnings change with the optimisation level and the instrumentation. The normal
  # build alone builds the benchmarks that no test runs, and optimises the tests and the programs'
  # main() files: elsewhere they are built at -O0 (CMakeLists.txt, STATION_UNOPTIMISED_GLUE).
  level=-O2
  werror=ON
  case "$build" in
    asan | tsan) level=-O1 werror=OFF ;;
  esac
  if [ "$build" != normal ]; then
    options+=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="$level -g1 -DNDEBUG"
              -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$level -g1 -DNDEBUG"
              -DSTATION_BENCHMARKS=OFF -DSTATION_UNOPTIMISED_GLUE=ON)
  fi
  echo "=== $build: configure and build in $dir"
  stage_begin "$build build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSTATION_SANITIZE="$sanitize" -DSTATION_WERROR="$werror" "${launcher[@]}" "${options[@]}" \
    >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
  stage_end "$build build"
  echo "=== $build: test"
  # Tests use machine-wide paths: where other runs share the machine, STATION_TEST_LOCK names a
  # lock file that is held while tests run (the wait for it is not counted).
  if [ -n "${STATION_TEST_LOCK:-}" ]; then
    exec 9>"$STATION_TEST_LOCK"
    flock 9
  fi
  stage_begin "$build tests"
  # One test more than there are cores: many of them spend their time waiting on a process they
  # started (the core's start-up, a serial reply, a browser), and the cores would sit idle.
  env "${test_env[@]}" ctest --test-dir "$dir" -j "$((jobs + 1))" --output-on-failure \
    --no-tests=error
  stage_end "$build tests"
  if [ -n "${STATION_TEST_LOCK:-}" ]; then
    exec 9>&-
  fi
done
echo "=== all builds passed: ${builds[*]}"
