#!/usr/bin/env bash
# Installs what the build, the program and the tests need (Debian packages), then builds.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  g++ cmake make libgtest-dev libbenchmark-dev liblapack-dev libblas-dev libsymspg-dev
  python3 python-is-python3 python3-numpy python3-spglib python3-ase lammps
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
