#!/usr/bin/env bash
# Sets up and builds veltris.x (./setup.sh: a second or two once done), then runs
# it in DIR (default: a copy of the bundled example).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh"
dir="${1:-}"
if [ -z "$dir" ]; then
  if [ ! -d "$here/examples/Si_lammps" ]; then
    echo "run.sh: no bundled example yet; give the directory that holds your input.dat" >&2
    exit 2
  fi
  dir="$(mktemp -d "${TMPDIR:-/tmp}/veltris-example.XXXXXX")"
  cp -r "$here/examples/Si_lammps/." "$dir/"
  echo "running the bundled example in $dir"
fi
cd "$dir"
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:$PATH"
exec "$here/build/veltris.x"
