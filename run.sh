#!/usr/bin/env bash
# Sets up and builds veltris.x (./setup.sh: about half a second once done), then runs
# it in DIR (default: a copy of the bundled example). A DIR inside this checkout
# (examples/<name>) is copied first and the copy is run, so a run never writes
# into the checkout.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# setup.sh takes VELTRIS_JOBS; a value it refuses is refused before the copy
# is made, so that a refused start leaves nothing behind.
. "$here/tools/job_counts.sh"
check_count run.sh VELTRIS_JOBS jobs
dir="${1:-}"
if [ -z "$dir" ]; then
  if [ ! -d "$here/examples/Si_lammps" ]; then
    echo "run.sh: no bundled example yet; give the directory that holds your input.dat" >&2
    exit 2
  fi
  dir="$here/examples/Si_lammps"
fi
if [ ! -d "$dir" ]; then
  echo "run.sh: '$dir' is no directory" >&2
  exit 2
fi
real="$(cd "$dir" && pwd -P)"
case "$real/" in
  "$(cd "$here" && pwd -P)"/*)
    copy="$(mktemp -d "${TMPDIR:-/tmp}/veltris-$(basename "$real").XXXXXX")"
    cp -r "$real/." "$copy/"
    echo "running a copy of $dir in $copy (look there for results/)"
    dir="$copy"
    ;;
esac
# Set-up comes after the copy, so that the line naming the copy is the first a
# user sees, not one after the build's own lines.
"$here/setup.sh"
cd "$dir"
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:$PATH"
# A tool the run needs beside its external code may come with it in DIR/bin
# (the NEB example's nebmake.pl). It goes last, so that a tool of the same name
# elsewhere on PATH is the one that runs.
if [ -d bin ]; then
  tools="$PWD/bin"
  case "$tools" in
    *:*)
      # PATH splits at ':', so a directory whose path holds one cannot stand on
      # it: a link to it from a new directory whose path holds none stands in.
      # The link goes when the program and all it started have ended: they
      # hold open the pipe (on a descriptor bash picks free) whose end the
      # remover waits for.
      links="${TMPDIR:-/tmp}"
      case "$links" in *:* | [!/]*) links=/tmp ;; esac
      links="$(mktemp -d "$links/veltris-bin.XXXXXX")"
      ln -s "$tools" "$links/bin"
      exec {held}> >(trap '' HUP INT TERM; cat >/dev/null; rm -rf "$links")
      tools="$links/bin"
      ;;
  esac
  PATH="$PATH:$tools"
fi
exec "$here/build/veltris.x"
