#!/usr/bin/env bash
# Sets up (./setup.sh, which builds veltris.x), builds the tests and the
# benchmarks in build/ and runs the whole test suite; then builds a second tree,
# build-asan/, with the address and undefined-behaviour sanitizers and runs the
# suite again there, so that a memory fault (a heap overrun, a use after free, a
# signed overflow, ...) fails the test that meets it.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake --build build -j"$(nproc)"
# The helper scripts and the oracles run with Debian's python3 and its packages.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:$PATH"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# -O1 keeps the instrumented suite within a few minutes; frame pointers give
# whole stacks in the reports, and -g1 (line tables, no variables) their file
# and line at a fraction of the compile time of -g. Only veltris.x and the
# tests are built here.
sanitize="-fsanitize=address,undefined"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  "-DCMAKE_CXX_FLAGS=-O1 $sanitize -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" >/dev/null
cmake --build build-asan -j"$(nproc)" --target veltris.x veltris_tests
# The first report aborts the program that made it (veltris.x runs as a child
# of many tests, and a report there must fail its test too; the sanitizers'
# own exit status 1 could pass for a framed stop). The options reach Python,
# LAMMPS and the other uninstrumented children as well, which ignore them.
# Leaks are checked: the run's module-level records are destroyed at the end
# of the program, framed stops included, so a report is a real leak.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
# The long searches whose time goes into the real external programs (LAMMPS,
# PWscf, CP2K; the list is kept in CMakeLists.txt, next to the slow list) are
# left to the Release run: instrumenting veltris.x adds little there, and
# leaving them out keeps the sanitizer pass short. From a clean clone without
# a compiler cache, the whole of this script took 58 minutes on six cores
# beside six busy loops, and about 61 minutes on two cores.
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -E "$(cat build-asan/veltris_external_slow_tests.txt)"
