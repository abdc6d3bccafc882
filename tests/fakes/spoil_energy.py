#!/usr/bin/python3 -S
"""Stands in for a run that diverged: spoil_energy.py FILE TAG FIELD VALUE puts
VALUE in place of whitespace-separated field FIELD (1-based) of every line of
FILE that contains TAG, keeping the rest of the line as it was."""
import re
import sys

path, tag, field, value = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
with open(path) as f:
    lines = f.readlines()
with open(path, "w") as f:
    for line in lines:
        if tag in line:
            parts = re.split(r"(\s+)", line)
            words = [k for k, p in enumerate(parts) if p and not p.isspace()]
            if len(words) >= field:
                parts[words[field - 1]] = value
            line = "".join(parts)
        f.write(line)
