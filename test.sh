#!/usr/bin/env bash
# Sets up and builds (./setup.sh), then runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
# The helper scripts and the oracles run with Debian's python3 and its packages.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:$PATH"
ctest --test-dir build --output-on-failure -j"$(nproc)"
