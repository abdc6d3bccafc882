#!/usr/bin/env python
# file: pos2find.py 
import re
import subprocess
import sys

#@memberfiles

TOLERANCE = {1: "1.0e-01", 2: "1.0e-02", 3: "1.0e-03", 4: "1.0e-04"}


def iswhole(text):
    return re.match(r'^[+-]?[0-9]+$', text.strip()) is not None


def arguments(args):
    if len(args) == 0:
        return STRUCTURE_INPUT, 5
    if len(args) == 1:
        if iswhole(args[0]):
            return STRUCTURE_INPUT, int(args[0])
        return args[0], 5
    if not iswhole(args[1]):
        return None
    return args[0], int(args[1])


def findsyminput(lines, index):
    counts = [int(x) for x in lines[5].split()]
    n = sum(counts)
    if len(lines) < 7 + n or n <= 0:
        raise ValueError("too few position lines")
    text = "pos2findsym\n"
    text += TOLERANCE.get(index, "1.0e-05") + "\n"
    text += "1\n"
    for line in lines[2:5]:
        text += line + " "
    text += "1\n"
    text += "1 0 0\n0 1 0\n0 0 1\n"
    text += str(n) + "\n"
    for s in range(len(counts)):
        text += (str(s + 1) + " ") * counts[s]
    text += "\n"
    for line in lines[7:7 + n]:
        text += line + " "
    return text


def main():
    chosen = arguments(sys.argv[1:])
    if chosen is None:
        sys.stderr.write("pos2find.py: the precision index must be a whole number\n")
        return 1
    name, index = chosen
    try:
        with open(name, "r") as f:
            lines = [x if x.endswith("\n") else x + "\n" for x in f.readlines()]
        text = findsyminput(lines, index)
    except (IOError, OSError, IndexError, ValueError) as e:
        sys.stderr.write("pos2find.py: cannot read " + name + ": " + str(e) + "\n")
        return 1
    with open("abc.tmp", "w") as f:
        f.write(text)
    sys.stdout.flush()
    subprocess.call("findsym < abc.tmp", shell=True)
    subprocess.call("rm -f abc.tmp", shell=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
