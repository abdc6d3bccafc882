#!/usr/bin/python3 -S
"""Stand-in for Gaussian: reads the atom list of gsinput (symbol and Cartesian
x y z per line), relaxes the molecule with the pair potential of fakelib and
writes the listing gsoutput with an orientation block per geometry step and an
SCF line per step (energy in hartree).

The checkpoint that gsinput names ("%chk=veltris.chk"; as Gaussian does,
".chk" is added to a name without an extension) is written at the end of a
run with the last geometry, one "symbol x y z" line per atom (the stand-in's
own layout); an input without atoms whose route asks for "Geom=Check" (or
"Geom=AllCheck") goes on from that geometry, as a later stage of a real run
goes on from its checkpoint. A checkpoint named by "%OldChk=" is only read,
as Gaussian reads it: copied to the "%chk" one at the start; one that cannot
be read stops the run before it writes anything.

A line "fake crash" in gsinput makes it write nothing, and so does an input
without atoms that reads no checkpoint; "fake noscf" leaves the SCF lines
out; "fake steplimit" ends the listing as Gaussian ends an optimization that
used up its steps (Opt=(MaxCycles=N)): "Number of steps exceeded", then the
error termination of link 9999 and exit status 1, the checkpoint holding the
last geometry; "fake errorstop" ends it as Gaussian ends a run stopped by an
error in another link, without writing the checkpoint."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakelib  # noqa: E402

Z = {"H": 1, "C": 6, "O": 8, "Mg": 12, "Si": 14}
lines = open("gsinput").read().splitlines()
flags = [l.strip() for l in lines if l.strip().startswith("fake ")]
if "fake crash" in flags:
    sys.exit(1)
names, xyz = [], []
for l in lines:
    f = l.split()
    if len(f) == 4 and f[0] in Z:
        try:
            xyz.append([float(x) for x in f[1:4]])
            names.append(f[0])
        except ValueError:
            pass


def chkname(name):
    # Gaussian adds ".chk" to a checkpoint name without an extension.
    return name if os.path.splitext(os.path.basename(name))[1] else name + ".chk"


checkpoint = old = None
for l in lines:
    # A Link 0 line: "%key=value", blanks around either, a "!" comment after.
    t = l.split("!", 1)[0].strip()
    if not t.startswith("%") or "=" not in t:
        continue
    key, value = (x.strip() for x in t[1:].split("=", 1))
    if key.lower() == "chk":
        checkpoint = chkname(value)
    elif key.lower() == "oldchk":
        old = chkname(value)
if old:
    try:
        with open(old, "rb") as f:
            text = f.read()
    except OSError as e:
        sys.exit("fake_gaussian.py: cannot read the old checkpoint %s: %s" % (old, e))
    if checkpoint:
        with open(checkpoint, "wb") as f:
            f.write(text)
route = " ".join(l.strip().lower() for l in lines if l.strip().startswith("#"))
if not names and checkpoint and ("geom=check" in route or "geom=allcheck" in route):
    try:
        for l in open(checkpoint).read().splitlines():
            f = l.split()
            if len(f) == 4 and f[0] in Z:
                names.append(f[0])
                xyz.append([float(x) for x in f[1:4]])
    except (OSError, ValueError) as e:
        sys.exit("fake_gaussian.py: cannot read the checkpoint %s: %s" % (checkpoint, e))
if not names:
    # Nothing to run on: it stops there as a run without a geometry does.
    sys.exit("fake_gaussian.py: gsinput holds no atoms")
cart, e, _, path = fakelib.relax(xyz, None, steps=20, step=2.0)
out = open("gsoutput", "w")
out.write(" Entering Gaussian System (stand-in)\n")
rule = " " + "-" * 69 + "\n"
for step, p in enumerate(path[::5] + [cart]):
    kind = "Input orientation:" if step % 2 == 0 else "Standard orientation:"
    out.write(" " * (26 if kind.startswith("Input") else 25) + kind + "\n")
    out.write(rule)
    out.write(" Center     Atomic      Atomic             Coordinates (Angstroms)\n")
    out.write(" Number     Number       Type             X           Y           Z\n")
    out.write(rule)
    for i, (n, r) in enumerate(zip(names, p)):
        out.write("%7d%11d%12d    %12.6f%12.6f%12.6f\n" % ((i + 1, Z[n], 0) + tuple(r)))
    out.write(rule)
    if "fake noscf" not in flags:
        ep = fakelib.energy_forces(p)[0]
        out.write(" SCF Done:  E(RB3LYP) =  %.9f     A.U. after   10 cycles\n" % (ep / 27.211))
if "fake errorstop" in flags:
    out.write(" >>>>>>>>>> Convergence criterion not met.\n")
    out.write(" Error termination via Lnk1e in /opt/g16/l502.exe at Wed Dec 16 12:00:00 2026.\n")
    out.close()
    sys.exit(1)
if "fake steplimit" in flags:
    out.write(" Optimization stopped.\n    -- Number of steps exceeded,  NStep=  20\n"
              "    -- Flag reset to prevent archiving.\n")
    out.write(" Error termination request processed by link 9999.\n")
    out.write(" Error termination via Lnk1e in /opt/g16/l9999.exe at Wed Dec 16 12:00:00 2026.\n")
else:
    out.write(" Normal termination of Gaussian (stand-in)\n")
out.close()
if checkpoint:
    with open(checkpoint, "w") as chk:
        for n, r in zip(names, cart):
            chk.write("%s %.10f %.10f %.10f\n" % ((n,) + tuple(r)))
if "fake steplimit" in flags:
    sys.exit(1)
