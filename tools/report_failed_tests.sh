#!/usr/bin/env bash
# After a red ctest run in the build tree given (build-asan by default): each
# failed test's own output, its block of Testing/Temporary/LastTest.log, goes
# to <build>/failed/<name>.log ('/' of a name becomes '_'), and the failed
# tests are listed with those paths, so that the end of a red log says what
# failed and where to read why. Nothing is run again.
set -uo pipefail
build="${1:-build-asan}"
tmp="$build/Testing/Temporary"
list="$tmp/LastTestsFailed.log"
log="$tmp/LastTest.log"
out="$build/failed"
rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
[ -f "$log" ] && log="$(cd "$(dirname "$log")" && pwd)/LastTest.log"

echo
echo "======================== FAILED TESTS ========================"
if [ ! -s "$list" ]; then
  echo "ctest failed without naming a failed test (no $list);"
  echo "its whole log: $log"
else
  echo "$(wc -l < "$list") failed; each one's output is in the file under its name:"
  while IFS= read -r entry; do
    name="${entry#*:}"
    file="$out/${name//\//_}.log"
    # A test's block runs from its "k/n Testing: <name>" line to its
    # "<name>" time elapsed line; ctest writes each block whole.
    awk -v name="$name" '
      !inside && $0 ~ /^[0-9]+\/[0-9]+ Testing: / && substr($0, index($0, "Testing: ") + 9) == name { inside = 1 }
      inside { print }
      inside && index($0, "\"" name "\" time elapsed:") == 1 { exit }
    ' "$log" > "$file" 2>/dev/null
    [ -s "$file" ] || echo "no output of $name in $log" > "$file"
    took="$(sed -n 's/^Test time = *\(.*\)$/\1/p' "$file" | head -1)"
    echo "  $name${took:+  ($took)}"
    echo "      $file"
  done < "$list"
fi
echo "=============================================================="
