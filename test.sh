#!/usr/bin/env bash
# Sets up and builds (./setup.sh), then runs the whole test suite; then builds a
# second tree, build-asan/, with the address and undefined-behaviour sanitizers
# and runs the suite again there, so that a memory fault (a heap overrun, a use
# after free, a signed overflow, ...) fails the test that meets it.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
# The helper scripts and the oracles run with Debian's python3 and its packages.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:$PATH"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# -O1 keeps the instrumented suite within a few minutes; frame pointers give
# whole stacks in the reports. Only veltris.x and the tests are built here.
sanitize="-fsanitize=address,undefined"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=-O1 $sanitize -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" >/dev/null
cmake --build build-asan -j"$(nproc)" --target veltris.x veltris_tests
# The first report ends the program (veltris.x runs as a child of many tests,
# and a report there must fail its test too). The options reach Python, LAMMPS
# and the other uninstrumented children as well, which ignore them.
# Leak checking is off: the run's module-level records live for the whole
# program by design, and a framed stop leaves through exit() with them still
# held, so every such test would report "leaks" that are not faults.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=0:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
