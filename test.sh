#!/usr/bin/env bash
# Installs what is missing (./setup.sh --packages), then builds one tree,
# build-asan/, with the address and undefined-behaviour sanitizers, and runs
# the whole suite there once, so that a memory fault (a heap overrun, a use
# after free, a signed overflow, a leak, ...) fails the test that meets it.
#
# One instrumented tree, not a Release pass and a sanitizer pass: the tests
# whose time goes into the external programs (LAMMPS, PWscf, CP2K) spend a few
# per cent of it in veltris.x, so instrumentation costs them little, and the
# rest are short; building and running the suite twice cost twice the build
# and the external runs for nothing the one pass does not check.
#
# On a shared machine give the suite fewer cores with VELTRIS_JOBS:
# `VELTRIS_JOBS=2 ./test.sh` builds with 2 compile jobs and runs 4 tests at a
# time (two a core, as below) instead of one job per core and two tests a core.
# VELTRIS_TESTS sets the tests at a time on its own: `VELTRIS_JOBS=3
# VELTRIS_TESTS=3 ./test.sh` builds with 3 jobs and runs 3 tests at a time.
# Each is a whole number from 1 to 4096.
set -euo pipefail
cd "$(dirname "$0")"
. tools/job_counts.sh
# Both are checked before anything is installed or built.
check_count test.sh VELTRIS_JOBS jobs
check_count test.sh VELTRIS_TESTS "tests at a time"
jobs="${VELTRIS_JOBS:-$(nproc)}"
tests="${VELTRIS_TESTS:-$((2 * jobs))}"
./setup.sh --packages

# The library and veltris.x are built at -Og, not -O1: GCC's -O1 inlines far
# more, and each inlined copy is instrumented again, so that the library took
# about twice the compile time for no check more (src/relax/cp2k.cpp: 17.7 CPU
# seconds at -O1, 6.4 at -Og); the tests that spend their time inside the
# library (ClosestOverlap, SpaceGroupTable, SlabFirstGeneration) ran about as
# fast. Frame pointers give whole stacks in the reports, and -g1 (line tables,
# no variables) their file and line at a fraction of the compile time of -g.
# The library and the tests are compiled in unity batches, the tests' own code
# at -O0 without instrumentation or debugging information, and the benchmarks at -O0
# without instrumentation (CMakeLists.txt says why, with figures).
# The programs are linked at a fixed address (-no-pie): the sanitizers'
# records of the globals make some 700,000 relocations in a position-
# independent program, which the loader applied at every start, a fifth of the
# time veltris.x took to start and stop, and the suite starts it thousands of
# times.
sanitize="-fsanitize=address,undefined"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  "-DCMAKE_CXX_FLAGS=-Og $sanitize -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  "-DCMAKE_EXE_LINKER_FLAGS=$sanitize -no-pie" >/dev/null
cmake --build build-asan -j"$jobs"

# The helper scripts and the oracles run with Debian's python3 and its packages.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:$PATH"
# The first report aborts the program that made it (veltris.x runs as a child
# of many tests, and a report there must fail its test too; the sanitizers'
# own exit status 1 could pass for a framed stop). The options reach Python,
# LAMMPS and the other uninstrumented children as well, which ignore them.
# Leaks are checked: the run's module-level records are destroyed at the end
# of the program, framed stops included, so a report is a real leak.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
# The slow tests start first (their COST, CMakeLists.txt), so that no long
# search is left to run alone at the end. Two tests a core: many of them wait
# on their children (a stage's pause, a time limit, a process starting), and
# a second test keeps the core busy meanwhile.
# A red run ends with the failed tests by name and the file that holds each
# one's output (build-asan/failed/), whatever ctest printed before; the exit
# status is ctest's.
rm -rf build-asan/failed build-asan/Testing/Temporary/LastTestsFailed*.log
status=0
ctest --test-dir build-asan --output-on-failure -j"$tests" || status=$?
if [ "$status" -ne 0 ]; then
  tools/report_failed_tests.sh build-asan || true
fi
exit "$status"
