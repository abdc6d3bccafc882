# Sourced by setup.sh, run.sh and test.sh: the checks of the counts a user may
# give them in the environment, made before anything is copied, installed or
# built.

# The largest count taken: beyond the cores of any one machine, and small
# enough that the scripts' arithmetic on it (test.sh doubles it) stays exact.
VELTRIS_MAX_COUNT=4096

# check_count SCRIPT NAME WHAT: ends the calling script, naming NAME, when the
# variable NAME is set to anything but a whole number from 1 to
# VELTRIS_MAX_COUNT; an unset or empty NAME passes (the script's default holds).
check_count() {
  local value="${!2:-}"
  [ -n "$value" ] || return 0
  if ! [[ "$value" =~ ^[1-9][0-9]*$ ]] || [ "${#value}" -gt "${#VELTRIS_MAX_COUNT}" ] ||
    [ "$value" -gt "$VELTRIS_MAX_COUNT" ]; then
    echo "$1: $2 = '$value' is no number of $3 (a whole number from 1 to $VELTRIS_MAX_COUNT)" >&2
    exit 1
  fi
}
