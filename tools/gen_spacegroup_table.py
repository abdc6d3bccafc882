#!/usr/bin/env python3
"""Generate the built-in table of the 230 space groups (src/spacegroup/tables/).

Source data: the Wyckoff positions of every Hall setting (Wyckoff.csv, spg.csv of
the space-group reference data directory) and, as an independent check, the
operations that spglib returns for the same Hall setting.

Settings: monoclinic unique axis b cell choice 1, origin choice 2 where a group
has two origins, rhombohedral groups on rhombohedral axes, otherwise the
standard setting.  Operations are the general-position triples of the (0,0,0)+
set in table order; the centring copies are added by the program when it
builds the records (integer twelfths, so every sum is exact).

The same run writes the second view, the surface mode's operation tables
(spacegroup2): origin choice 1 where a group has two origins, monoclinic b1,
rhombohedral axes, centred groups converted to the primitive basis of their
centring matrix C (R' = C R C^-1, t' = C t wrapped), translations in twelfths,
and the 230 Hermann-Mauguin symbols of the lookup.

Usage: python3 tools/gen_spacegroup_table.py DATA_DIR OUT_CPP [OUT_CPP2]
"""
import csv
import re
import sys
from fractions import Fraction as F

import numpy as np

ORIGIN2 = {48, 50, 59, 68, 70, 85, 86, 88, 125, 126, 129, 130, 133, 134, 137,
           138, 141, 142, 201, 203, 222, 224, 227, 228}
RHOMBO = {146, 148, 155, 160, 161, 166, 167}
MONO_C = {5, 8, 9, 12, 15}
CENTRING_VECTORS = {
    'P': [], 'M': [(6, 6, 0)], 'C': [(6, 6, 0)], 'A': [(0, 6, 6)],
    'I': [(6, 6, 6)], 'F': [(0, 6, 6), (6, 0, 6), (6, 6, 0)],
}
LATTICE_POINTS = {'P': 1, 'M': 2, 'C': 2, 'A': 2, 'I': 2, 'F': 4}


def read_settings(path):
    rows = []
    with open(path) as f:
        for r in csv.reader(f):
            if r:
                rows.append(r)
    return rows


def choose_hall(rows, origin='2'):
    """First listed setting per group: unique axis b, the given origin choice
    for the two-origin groups, rhombohedral axes."""
    chosen = {}
    for r in rows:
        hall, code, num = int(r[0]), r[2], int(r[4])
        if num in chosen:
            continue
        if 3 <= num <= 15:
            ok = code in ('b', 'b1')
        elif num in ORIGIN2:
            ok = code == origin
        elif num in RHOMBO:
            ok = code == 'R'
        else:
            ok = True  # first listed setting is the standard one
        if ok:
            chosen[num] = (hall, r[6], r[10])
    assert len(chosen) == 230
    return chosen


def read_wyckoff(path):
    """hall -> list of (mult, letter, [triples])"""
    data = {}
    cur = None
    with open(path) as f:
        for line in f:
            line = line.rstrip('\n')
            if not line.strip():
                continue
            fields = line.split(':')
            if fields[0].startswith('end of data'):
                break
            if fields[0] != '':
                cur = int(fields[0])
                data[cur] = []
                continue
            triples = [t for t in fields[5:] if t]
            if fields[2] != '':
                data[cur].append([int(fields[2]), fields[3], triples])
            else:
                data[cur][-1][2].extend(triples)
    return data


TERM = re.compile(r'([+-]?)(\d*)([xyz]?)(?:/(\d+))?')


def parse_expr(e):
    """'-x+1/2' -> ({'x': -1}, Fraction(1,2))"""
    lin = {'x': 0, 'y': 0, 'z': 0}
    const = F(0)
    pos = 0
    e = e.strip()
    while pos < len(e):
        m = TERM.match(e, pos)
        if not m or m.end() == pos:
            raise ValueError('cannot parse ' + e)
        sign = -1 if m.group(1) == '-' else 1
        num, var, den = m.group(2), m.group(3), m.group(4)
        if var:
            lin[var] += sign * (int(num) if num else 1)
        else:
            const += sign * F(int(num), int(den) if den else 1)
        pos = m.end()
    return lin, const


def parse_triple(t):
    t = t.strip().strip('()')
    parts = t.split(',')
    assert len(parts) == 3, t
    return [parse_expr(p) for p in parts]


def as_table_real(fr):
    """The table's value of a fraction: exact in double precision, thirds and
    sixths written as quotients so that the compiler rounds them once."""
    fr = fr - (fr.numerator // fr.denominator) if fr >= 1 else fr
    if fr.denominator in (3, 6):
        return '%d.0 / %d.0' % (fr.numerator, fr.denominator)
    assert fr.denominator in (1, 2, 4, 8), fr
    return repr(float(fr))


def code_of(place, lin, const):
    """Coded number of one coordinate of a first Wyckoff triple."""
    nz = {k: v for k, v in lin.items() if v}
    if not nz:
        assert abs(const) < 1
        return as_table_real(const)
    assert len(nz) == 1, (place, lin)
    (var, c), = nz.items()
    o = const
    if var == 'x':
        if c == 2:
            assert o == 0 and place > 0
            return '15.0'
        assert c in (1, -1) and 0 <= o < 1, (lin, const)
        return repr(float(10 * c + o))
    if var == 'y':
        assert place >= 1, (lin, const)
        if place == 1:
            assert c == 1 and o == 0, (lin, const)
            return '20.0'
        assert c in (1, -1) and 0 <= o < 1
        return repr(float(20 * c + o))
    assert place == 2 and c == 1 and o == 0, (lin, const)
    return '30.0'


def op_of_triple(t):
    rows = parse_triple(t)
    W = [[r[0][v] for v in 'xyz'] for r in rows]
    w = [r[1] % 1 for r in rows]
    tw = []
    for v in w:
        x = v * 12
        assert x.denominator == 1, t
        tw.append(int(x))
    return W, tw


def ocflag_of(num, entry, has_free):
    if num == 167:
        return 0
    if num == 14 and entry == 2:
        return 1
    if num == 175 and entry == 7:
        return 1
    if num == 175 and entry == 8:
        return 0
    if num == 191 and entry == 14:
        return 0
    return 1 if has_free else 0


def centring_of(num, hall_centring):
    if num in RHOMBO:
        return 'P'
    if num in MONO_C:
        return 'M'
    assert hall_centring in 'PCAFI', (num, hall_centring)
    return hall_centring


def check_with_spglib(hall, ops, letter):
    import spglib
    sym = spglib.get_symmetry_from_database(hall)
    ref = set()
    for R, t in zip(sym['rotations'], sym['translations']):
        tt = tuple(int(round(((x % 1.0) * 12))) % 12 for x in t)
        ref.add((tuple(R.flatten().tolist()), tt))
    mine = set()
    for W, tw in ops:
        for cv in [(0, 0, 0)] + CENTRING_VECTORS[letter]:
            mine.add((tuple(v for row in W for v in row),
                      tuple((a + b) % 12 for a, b in zip(tw, cv))))
    assert mine == ref, hall
    assert len(mine) == len(ops) * LATTICE_POINTS[letter]


def main():
    data_dir, out = sys.argv[1], sys.argv[2]
    settings = read_settings(data_dir + '/spg.csv')
    chosen = choose_hall(settings)
    wyck = read_wyckoff(data_dir + '/Wyckoff.csv')

    groups, ops_out, wyc_out = [], [], []
    for num in range(1, 231):
        hall, hall_symbol, hc = chosen[num]
        letter = centring_of(num, hc)
        L = LATTICE_POINTS[letter]
        positions = wyck[hall]
        general = positions[0]
        ops = [op_of_triple(t) for t in general[2]]
        assert general[0] == len(ops) * L, (num, general[0], len(ops))
        check_with_spglib(hall, ops, letter)
        nwyc = len(positions)
        mults = [p[0] for p in positions]
        assert all(a >= b for a, b in zip(mults, mults[1:])), num
        assert positions[-1][1] == 'a'
        groups.append((num, letter, L, nwyc, len(ops), len(ops_out), len(wyc_out)))
        for W, tw in ops:
            ops_out.append([v for row in W for v in row] + tw)
        for k, p in enumerate(positions, start=1):
            first = p[2][0]
            if num == 98 and k == 3:
                # The table keeps -x,x,0 as the representative of 8e (same orbit).
                assert first == '(x,-x,0)'
                first = '(-x,x,0)'
            p[2][0] = first
            rows = parse_triple(first)
            has_free = any(v for r in rows for v in r[0].values())
            codes = [code_of(i, r[0], r[1]) for i, r in enumerate(rows)]
            wyc_out.append((p[0], ocflag_of(num, k, has_free), codes, p[1], p[2][0]))

    with open(out, 'w') as f:
        f.write('// Generated by tools/gen_spacegroup_table.py from the space-group reference\n'
                '// data; do not edit.  Operations are the (0,0,0)+ general-position triples in\n'
                '// table order: W row-major (x\' = W x + w) and w in twelfths.\n'
                '#include "spacegroup/tables/spacdata_source.h"\n\n'
                'namespace spgdatainfo::source {\n\n')
        f.write('const GroupSource kGroups[230] = {\n')
        for g in groups:
            f.write("    {%d, '%s', %d, %d, %d, %d, %d},\n" % g)
        f.write('};\n\n')
        f.write('const OpSource kOps[%d] = {\n' % len(ops_out))
        for o in ops_out:
            f.write('    {{%s}, {%s}},\n' % (', '.join(map(str, o[:9])), ', '.join(map(str, o[9:]))))
        f.write('};\n\n')
        f.write('const WyckoffSource kWyckoff[%d] = {\n' % len(wyc_out))
        for m, flag, codes, let, trip in wyc_out:
            f.write('    {%d, %d, {%s}},  // %s %s\n' % (m, flag, ', '.join(codes), let, trip))
        f.write('};\n\n')
        f.write('const int kNumOps = %d;\nconst int kNumWyckoff = %d;\n\n' % (len(ops_out), len(wyc_out)))
        f.write('}  // namespace spgdatainfo::source\n')


# ---- second view: the surface mode's operation tables (spacegroup2) -------

# Centring matrices C (rows), p' = C p; must agree with xtools::con2prim_matrix.
def _ranges(*rs):
    out = set()
    for r in rs:
        a, b = r if isinstance(r, tuple) else (r, r)
        out.update(range(a, b + 1))
    return out


CON2PRIM = [
    (_ranges(5, (8, 9), 12, 15), [[1, 1, 0], [-1, 1, 0], [0, 0, 1]]),
    (_ranges((20, 21), (35, 37), (63, 68)), [[1, -1, 0], [1, 1, 0], [0, 0, 1]]),
    (_ranges(22, (42, 43), (69, 70), 196, (202, 203), (209, 210), 216, 219, (225, 228)),
     [[-1, 1, 1], [1, -1, 1], [1, 1, -1]]),
    (_ranges((23, 24), (44, 46), (71, 74), (79, 80), 82, (87, 88), (97, 98), (107, 110),
             (119, 122), (139, 142), 197, 199, 204, 206, 211, 214, 217, 220, (229, 230)),
     [[0, 1, 1], [1, 0, 1], [1, 1, 0]]),
    (_ranges((38, 41)), [[0, 1, 1], [0, -1, 1], [1, 0, 0]]),
]


def con2prim(num):
    for groups, m in CON2PRIM:
        if num in groups:
            return m
    return [[1, 0, 0], [0, 1, 0], [0, 0, 1]]


def hm_symbols(rows):
    """Accepted symbol of each group: the first setting's short H-M symbol."""
    sym = {}
    for r in rows:
        num = int(r[4])
        if num not in sym:
            s = r[7].split('=')[0]
            sym[num] = s.replace(' ', '').replace('_', '').upper()
    return [sym[n] for n in range(1, 231)]


def to_primitive(num, W, tw):
    C = np.array(con2prim(num), dtype=object)
    Cinv = np.array([[F(x) for x in row] for row in np.linalg.inv(np.array(con2prim(num), float)).round(6)],
                    dtype=object)
    # exact inverse: the float inverse has entries 0, +-1/2, +-1
    Cinv = np.array([[F(x).limit_denominator(2) for x in row] for row in Cinv], dtype=object)
    assert (C.dot(Cinv) == np.eye(3, dtype=int)).all()
    Wp = C.dot(np.array(W, dtype=object)).dot(Cinv)
    for v in Wp.flatten():
        assert F(v).denominator == 1, (num, W)
    tp = C.dot(np.array(tw, dtype=object))
    return [[int(v) for v in row] for row in Wp], [int(v) % 12 for v in tp]


def spacegroup2_view(data_dir, out):
    rows = read_settings(data_dir + '/spg.csv')
    # origin choice 1 for the two-origin groups
    chosen = {num: v[0] for num, v in choose_hall(rows, origin='1').items()}
    wyck = read_wyckoff(data_dir + '/Wyckoff.csv')
    symbols = hm_symbols(rows)
    groups, ops_out = [], []
    for num in range(1, 231):
        hall = chosen[num]
        general = wyck[hall][0]
        ops = [op_of_triple(t) for t in general[2]]
        assert ops[0] == ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], [0, 0, 0]), num
        groups.append((num, len(ops_out), len(ops)))
        for W, tw in ops:
            Wp, tp = to_primitive(num, W, tw)
            ops_out.append([v for row in Wp for v in row] + tp)
    with open(out, 'w') as f:
        f.write('// Generated by tools/gen_spacegroup_table.py from the space-group reference\n'
                '// data; do not edit.  The surface mode\'s operation tables: general positions\n'
                '// in table order (origin choice 1, monoclinic b1, rhombohedral axes), centred\n'
                '// groups in the primitive basis of their centring matrix; R row-major\n'
                '// (x\' = R x + t) and t in twelfths.\n'
                '#include "surface/bulk/tables/spacegroup2_source.h"\n\n'
                'namespace spacegroup2::source {\n\n')
        f.write('const GroupOps kGroupOps[230] = {\n')
        for g in groups:
            f.write('    {%d, %d, %d},\n' % g)
        f.write('};\n\n')
        f.write('const OpEntry kOpEntries[%d] = {\n' % len(ops_out))
        for o in ops_out:
            f.write('    {{%s}, {%s}},\n' % (', '.join(map(str, o[:9])), ', '.join(map(str, o[9:]))))
        f.write('};\n\n')
        f.write('const int kNumOpEntries = %d;\n\n' % len(ops_out))
        f.write('// Accepted Hermann-Mauguin forms, group 1 first; then the extra form of 227.\n')
        f.write('const char* const kSymbols[231] = {\n')
        for k in range(0, 230, 6):
            f.write('    ' + ' '.join('"%s",' % s for s in symbols[k:k + 6]) + '\n')
        f.write('    "FD3M",\n};\n\n}  // namespace spacegroup2::source\n')


if __name__ == '__main__':
    main()
    if len(sys.argv) > 3:
        spacegroup2_view(sys.argv[1], sys.argv[3])
