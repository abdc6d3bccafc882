#!/usr/bin/env python
# -*- coding: utf-8 -*-
import os
import re
import signal
import subprocess
import sys
import time


def starttime(pid):
    # The start time of a process, to recognise it again; None when gone.
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except (IOError, OSError):
        return None
    fields = text[text.rfind(")") + 2:].split()
    if fields[0] == "Z":
        return None
    return fields[19]


def chain(pid):
    # The process and its chain of only children.
    pids = [pid]
    while True:
        try:
            out = subprocess.run(["ps", "--ppid", str(pids[-1])],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 universal_newlines=True).stdout
        except OSError:
            break
        lines = [x for x in out.splitlines() if x.strip()]
        if len(lines) != 2:
            break
        child = int(lines[1].split()[0])
        if child in pids:
            break
        pids.append(child)
    return pids


def kill(pid):
    pids = chain(pid)
    marks = dict((p, starttime(p)) for p in pids)
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.time() + 5.0
    while time.time() < deadline:
        if all(starttime(p) != marks[p] or marks[p] is None for p in pids):
            return
        time.sleep(0.1)
    for p in pids:
        if marks[p] is not None and starttime(p) == marks[p]:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass


if __name__ == "__main__":
    if len(sys.argv) < 2 or re.match(r'^[0-9]+$', sys.argv[1]) is None \
            or int(sys.argv[1]) <= 1 or int(sys.argv[1]) == os.getpid():
        sys.stderr.write("usage: python gpid.py <process number>\n")
        sys.exit(1)
    kill(int(sys.argv[1]))
