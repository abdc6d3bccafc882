#!/usr/bin/python3
"""Lists which areas of the built library use which others, as the linker sees
them, and checks that they point one way.

Usage: check_links.py DIR [--symbols]
DIR is a build tree (the objects of CMakeFiles/veltris_core.dir/src are read,
and those of its unity batches, CMakeFiles/veltris_core.dir/Unity/
unity_<area>_<n>_cxx.cxx.o, each of which holds files of one area) or a folder
whose first-level subfolders are the areas and hold object files.

An area uses another when one of its objects leaves a symbol undefined that
the other area defines.  Only strong definitions (nm types T, D, B, R, G, S, I)
give an area a symbol: weak and unique ones (W, V, u, w, v: inline functions,
template instances, inline variables) are emitted by every object that uses
them, so they make no edge, and neither does a symbol defined strongly in two
areas.  This is the graph the linker resolves, whatever the optimiser inlined.

Prints one line per area with the areas it uses, then every edge that points
up the layer order, with the symbols (demangled) that make it.  Exit
status 1 when the graph has a cycle (each is printed with the symbols of its
edges) or an area other than app
uses app/, or when no object is found; 0 otherwise.  --symbols also prints the
symbols of every edge.
"""
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing is left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import cycles  # noqa: E402

# The layer order, lowest first; areas on one row sit side by side.
LEVELS = [
    ["base"],
    ["input"],
    ["spacegroup", "fingerprint"],
    ["population"],
    ["layer", "cluster", "adsorption", "vsc", "generate"],
    ["evolve"],
    ["relax", "split"],
    ["property", "surface", "mlp", "transition", "protein"],
    ["app"],
]
RANK = {area: level for level, row in enumerate(LEVELS) for area in row}
STRONG = set("TDBRGSI")


def object_root(path):
    tree = os.path.join(path, "CMakeFiles", "veltris_core.dir", "src")
    return tree if os.path.isdir(tree) else path


UNITY_OBJECT = re.compile(r"unity_([a-z]+)_[0-9]+_cxx\.cxx\.o")


def objects_by_area(root):
    found = {}
    unity = os.path.join(os.path.dirname(root), "Unity")
    if os.path.basename(os.path.dirname(root)) == "veltris_core.dir" and os.path.isdir(unity):
        for name in sorted(os.listdir(unity)):
            batch = UNITY_OBJECT.fullmatch(name)
            if batch:
                found.setdefault(batch.group(1), []).append(os.path.join(unity, name))
    for dirpath, _dirs, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == ".":
            continue
        area = rel.split(os.sep)[0]
        for name in sorted(files):
            if name.endswith(".o"):
                found.setdefault(area, []).append(os.path.join(dirpath, name))
    return found


def symbols(paths):
    """(defined strongly, undefined) external symbols of a list of objects."""
    out = subprocess.run(["nm", "-P", "-g", "-A"] + paths, check=True, capture_output=True,
                         text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        _file, _sep, rest = line.rpartition(": ")
        fields = rest.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in STRONG:
            defined.add(name)
    return defined, undefined


def link_edges(root):
    """{area: {used area: set of mangled symbols}} of the objects under root."""
    areas = objects_by_area(root)
    defined, undefined = {}, {}
    for area, paths in areas.items():
        defined[area], undefined[area] = symbols(paths)
    owner = {}
    for area, names in defined.items():
        for name in names:
            owner.setdefault(name, set()).add(area)
    edges = {area: {} for area in areas}
    for area, names in undefined.items():
        for name in names - defined[area]:
            owners = owner.get(name, set())
            if len(owners) == 1:
                (dep,) = owners
                if dep != area:
                    edges[area].setdefault(dep, set()).add(name)
    return edges


def demangle(names):
    names = sorted(names)
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def back_edge(area, dep):
    """Whether area -> dep points up the layer order (areas side by side on
    one row may use one another as long as no cycle forms)."""
    return area in RANK and dep in RANK and RANK[dep] > RANK[area]


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        print(__doc__)
        return 2
    root = object_root(args[0])
    edges = link_edges(root)
    if not edges:
        print(f"error: no object files under {root}")
        return 1
    names = demangle({s for deps in edges.values() for syms in deps.values() for s in syms})
    for area in sorted(edges):
        print(f"{area}: {' '.join(sorted(edges[area])) or '-'}")
        if "--symbols" in argv:
            for dep in sorted(edges[area]):
                for s in sorted(names[n] for n in edges[area][dep]):
                    print(f"    -> {dep}: {s}")
    for area in sorted(edges):
        for dep in sorted(edges[area]):
            if back_edge(area, dep):
                for s in sorted(names[n] for n in edges[area][dep]):
                    print(f"back edge: {area} -> {dep}: {s}")
    bad = 0
    for area in sorted(edges):
        if area != "app" and "app" in edges[area]:
            used = sorted(names[n] for n in edges[area]["app"])
            print(f"error: {area} uses app/ ({', '.join(used)})")
            bad = 1
    for comp in cycles(edges):
        print(f"error: cycle among {' '.join(comp)}")
        for area in comp:
            for dep in sorted(set(edges[area]) & set(comp)):
                for s in sorted(names[n] for n in edges[area][dep]):
                    print(f"    {area} -> {dep}: {s}")
        bad = 1
    if not bad:
        print("areas point one way")
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
