#!/usr/bin/env bash
# Installs what the build, the program and the tests need (Debian packages), then
# builds the program, build/veltris.x. On a set-up machine and a built tree it
# takes under two seconds on a busy machine: one dpkg-query for all the packages, and one
# look for a file changed since veltris.x was built. `./setup.sh --packages`
# installs the packages alone (./test.sh builds its own tree and has no use for
# the Release program).
#
# The build runs one compile job per core; on a shared machine give it fewer
# with VELTRIS_JOBS (VELTRIS_JOBS=2 ./setup.sh, or ./run.sh, which calls this),
# a whole number from 1 to 4096.
set -euo pipefail
cd "$(dirname "$0")"
. tools/job_counts.sh

# The cores the build may use: VELTRIS_JOBS when set, else every core.
check_count setup.sh VELTRIS_JOBS jobs
jobs="${VELTRIS_JOBS:-$(nproc)}"

# One package per line, so that areas adding what they need touch only their own lines.
PACKAGES=(
  g++
  cmake
  make
  libgtest-dev
  libbenchmark-dev
  liblapack-dev
  libblas-dev
  libsymspg-dev
  python3
  python-is-python3
  python3-numpy
  python3-scipy
  python3-spglib
  python3-ase
  python3-pymatgen
  python3-gemmi
  python3-sklearn
  python3-networkx
  python3-biopython
  lammps
  lammps-data
  openmpi-bin
  quantum-espresso
  quantum-espresso-data
  cp2k
  cp2k-data
  qhull-bin
  ncbi-blast+
  ncbi-blast+-legacy
  gromacs
  python3-pdbfixer
  python3-simtk
  python3-peptidebuilder
  tm-align
)

# One dpkg-query for the whole list; a package it does not know, or knows but
# has not installed, is missing. The list is matched in the shell itself: a
# process per package costs a second or more on a busy machine.
declare -A installed=()
while read -r name want ok state; do
  if [ "$ok" = ok ] && [ "$state" = installed ]; then installed["$name"]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--packages" ] && exit 0

# A tree that is configured already reconfigures itself when a CMakeLists.txt
# changes; configuring it anew each time would only cost seconds.
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
# The build tool's own up-to-date check reads the dependencies of every object
# (seconds on a busy machine). It is skipped when nothing veltris.x is built
# from has changed since the last build that went through: the stamp is taken
# as that build starts, so a file changed while it ran counts as changed; a
# path that is missing, or any package installed or removed since (its headers
# and libraries, the compiler), makes the full check run.
stamp=build/.veltris.x-built
changed="$(find src tools CMakeLists.txt build/CMakeCache.txt /var/lib/dpkg/status -newer "$stamp" -print -quit 2>&1 || echo changed)"
if [ ! -x build/veltris.x ] || [ ! -f "$stamp" ] || [ -n "$changed" ]; then
  touch "$stamp.next"
  cmake --build build -j"$jobs" --target veltris.x
  mv "$stamp.next" "$stamp"
fi
echo "Helper scripts run with $(sed -n 's/^VELTRIS_PYTHON_DEFAULT:[A-Z]*=//p' build/CMakeCache.txt | grep . || echo 'python3 from PATH: no python3 with numpy was found') (VELTRIS_PYTHON overrides it)"
