#!/usr/bin/env python3
"""Cross-check the generated space-group table against cctbx (python3-cctbx).

For every group: the Wyckoff multiplicities and letters, and for every position
a point decoded from its coded triple with random free parameters must be
classified by cctbx as the position of the same letter; the operations of the
table (with centring copies) must equal cctbx's group.  Not part of the build.

Usage: python3 tools/crosscheck_spacegroup_table.py DATA_DIR TABLE_CPP
"""
import csv
import random
import re
import string
import sys

from cctbx import sgtbx

CV = {'P': [], 'M': [(6, 6, 0)], 'C': [(6, 6, 0)], 'A': [(0, 6, 6)],
      'I': [(6, 6, 6)], 'F': [(0, 6, 6), (6, 0, 6), (6, 6, 0)]}


def decode(c, place, x, y, z):
    if abs(c) < 1:
        v = c
    elif abs(c - 10) < 1:
        v = x + (c - 10)
    elif abs(c + 10) < 1:
        v = (c + 10) - x
    elif abs(c - 15) < 0.01:
        v = 2 * x
    elif place == 2 and abs(c - 20) < 1:
        v = y + (c - 20)
    elif place == 2 and abs(c + 20) < 1:
        v = (c + 20) - y
    else:
        v = (x, y, z)[place]
    return v % 1.0


def main():
    data_dir, table = sys.argv[1], sys.argv[2]
    src = open(table).read()
    groups = re.findall(r"\{(\d+), '(\w)', (\d+), (\d+), (\d+), (\d+), (\d+)\}", src)
    ops = re.findall(r"\{\{([-\d, ]+)\}, \{([-\d, ]+)\}\}", src)
    wyc = re.findall(r"    \{(\d+), (\d+), \{([^}]*)\}\},", src)
    halls = {}
    for r in csv.reader(open(data_dir + '/spg.csv')):
        halls.setdefault(int(r[4]), []).append(r[6])
    bad = 0
    for g in groups:
        num, cen, L, nwyc, nops, ooff, woff = g[0], g[1], *map(int, g[2:])
        num = int(num)
        mine = set()
        for k in range(nops):
            W = tuple(map(int, ops[ooff + k][0].split(',')))
            t = tuple(map(int, ops[ooff + k][1].split(',')))
            for c in [(0, 0, 0)] + CV[cen]:
                mine.add((W, tuple((a + b) % 12 for a, b in zip(t, c))))
        group = sgtbx.space_group()
        for W, t in mine:
            group.expand_smx(sgtbx.rt_mx(sgtbx.rot_mx(W), sgtbx.tr_vec(t, 12).new_denominator(sgtbx.sg_t_den)))
        info = sgtbx.space_group_info(group=group)
        if info.type().number() != num or group.order_z() != len(mine):
            print('group', num, ': operations give', info.type().number()); bad += 1; continue
        table_w = info.wyckoff_table()
        if table_w.size() != nwyc:
            print('group', num, 'nwyc', nwyc, table_w.size()); bad += 1; continue
        for k in range(nwyc):
            m, flag, codes = wyc[woff + k]
            codes = [float(v.rstrip('f')) for v in codes.split(',')]
            letter = 'alpha' if (num == 47 and k == 0) else string.ascii_lowercase[nwyc - 1 - k]
            pos = table_w.position(k)
            if pos.multiplicity() != int(m) or pos.letter() != letter[0] and letter != 'alpha':
                print('group', num, 'entry', k + 1, 'mult/letter', m, letter, pos.multiplicity(), pos.letter()); bad += 1
            misses = 0
            for _ in range(3):
                x, y, z = (random.uniform(0.05, 0.95) for _ in range(3))
                p = [decode(c, i, x, y, z) for i, c in enumerate(codes)]
                ss = sgtbx.site_symmetry(info.group().unit_cell() if False else
                                         info.any_compatible_unit_cell(volume=1000), info.group(), p,
                                         min_distance_sym_equiv=0.01)
                got = table_w.mapping(ss).position()
                if got.letter() != pos.letter():
                    misses += 1
                    last = (p, got.letter())
            if misses == 3:  # a generic draw may land on a special site; three in a row do not
                print('group', num, 'entry', k + 1, 'point', last[0], 'is', last[1], 'not', pos.letter()); bad += 1
    print('mismatches:', bad)
    sys.exit(1 if bad else 0)


if __name__ == '__main__':
    main()
