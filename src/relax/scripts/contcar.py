#!/usr/bin/env python
# update 2010.6.21
# update 2010.10.26
# update 2011.03.24
# update 2013.08.07
# update 2022.11.15
#@parsing
#@memberfiles


def notanumber(fields):
    # Whether a field reads as a value that is not a number (nan, inf).
    return any(real(x) is not None and number(x) is None for x in fields)


def icontcar(d, start=None, shown=None):
    # Writes CONTCAR_PSO in the directory d from the structure of its CONTCAR
    # and says whether it did. A CONTCAR that is there but holds no whole
    # structure is no result: standard error says what was seen, for the
    # notice that fails the member (that the run stopped while writing it
    # only when its last line is unfinished and the structure stops short),
    # and no CONTCAR_PSO is left, or with `start` (a structure file) that
    # file's structure, for the block of a failed member. Without any CONTCAR
    # (a run that relaxed nothing, whose energy fails with it) CONTCAR_PSO
    # holds the structure of `start`, by default d's POSCAR. `shown` names
    # the CONTCAR in what is said ("caldir2/CONTCAR after stage 1").
    name = os.path.join(d, CONVERTED_FILE)
    contcar = os.path.normpath(os.path.join(d, STRUCTURE_FILE))
    if os.path.lexists(contcar):
        # a missing file here is one that cannot be read, and said so
        lines = readlines(contcar, True)
        # a run stopped while writing leaves its last line unfinished, without
        # the line end: that line is no part of the structure
        cut = lines is not None and len(lines) > 0 and not lines[-1].endswith("\n")
        out = None
        if lines is not None:
            out, why, short, _ = clean(lines[:-1] if cut else lines)
            # a row is named after the file: "CONTCAR, line 9 (atom 1): ..."
            named = (shown or contcar) + (why if why is not None and why.startswith(",") else " %s" % why)
            if out is None and short and cut:
                failing("%s: the run stopped while writing it, so its relaxed structure is lost" % named)
            elif out is None:
                failing("%s: the run wrote no usable relaxed structure" % named)
        if out is not None:
            writewhole(name, "".join(out))
            return True
        if start is None:
            # leave no earlier structure behind
            if os.path.isfile(name):
                os.remove(name)
            return False
    out = clean(readlines(start or os.path.join(d, START_FILE)))[0]
    if out is None:
        # nothing of this run can be converted: leave no earlier structure behind
        if os.path.isfile(name):
            os.remove(name)
        return False
    writewhole(name, "".join(out))
    return False


if __name__ == "__main__":
    icontcar("./")
