#!/usr/bin/python3
"""Lists the area-to-area includes of src/ (an area is the first folder under
src/) and checks that they point one way.

Usage: check_layers.py [SRC_DIR] [--files]
Prints one line per area with the areas it includes.  Exit status 1 when the
area graph has a cycle (each cycle is printed) or when an area other than app
includes app/; 0 otherwise.  --files also prints, for every area-to-area edge,
the files that make it.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def area_edges(src):
    edges = {}
    for root, _dirs, files in os.walk(src):
        rel = os.path.relpath(root, src)
        if rel == ".":
            continue
        area = rel.split(os.sep)[0]
        edges.setdefault(area, {})
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if m and m.group(1) != area and os.path.isdir(os.path.join(src, m.group(1))):
                        edges[area].setdefault(m.group(1), set()).add(os.path.relpath(path, src))
    return edges


def cycles(edges):
    """Strongly connected components with more than one area (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return out


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    edges = area_edges(src)
    for area in sorted(edges):
        print(f"{area}: {' '.join(sorted(edges[area])) or '-'}")
        if "--files" in argv:
            for dep in sorted(edges[area]):
                print(f"    -> {dep}: {' '.join(sorted(edges[area][dep]))}")
    bad = 0
    for area in sorted(edges):
        if area != "app" and "app" in edges[area]:
            print(f"error: {area} includes app/ ({' '.join(sorted(edges[area]['app']))})")
            bad = 1
    for comp in cycles(edges):
        print(f"error: cycle among {' '.join(comp)}")
        bad = 1
    if not bad:
        print("areas point one way")
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
