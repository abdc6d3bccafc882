#!/usr/bin/env python
# -*- coding: utf-8 -*-
import os
import signal
import subprocess
import sys
import threading
import time

import mpidata


class Stopped(Exception):
    # No job starts once stopall has ended the running ones.
    pass


# The jobs running now, each the leader of a process group of its own (so
# that ending a job ends whatever it started, and nothing else). A job's
# shell is reaped only under the lock and after it left this set, so that a
# group id stopall signals is never one the system has given out again.
lock = threading.RLock()
live = set()
stopping = []


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def ended(proc):
    # Whether the job's shell has ended, without reaping it.
    try:
        return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def groupalive(proc):
    # Whether any process of the job's group is still running (the shell may
    # have ended at SIGTERM while what it started goes on); without /proc,
    # whether the shell runs.
    try:
        names = os.listdir("/proc")
    except OSError:
        return not ended(proc)
    for name in names:
        if not name.isdigit():
            continue
        try:
            with open("/proc/" + name + "/stat", "rb") as f:
                text = f.read()
        except (IOError, OSError):
            continue
        fields = text[text.rfind(b")") + 2:].split()
        if len(fields) >= 3 and fields[2] == str(proc.pid).encode() and fields[0] not in (b"Z", b"X"):
            return True
    return False


def endgroups(procs, grace):
    # SIGTERM to each job's group, up to `grace` seconds for them to end, then
    # SIGKILL for whatever is left.
    for proc in procs:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.time() + grace
    while time.time() < deadline and any(groupalive(p) for p in procs):
        time.sleep(0.05)
    for proc in procs:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass


def stopall(grace=0.5):
    # Ends every running job and lets no other start: the run is stopping.
    # The grace is short, since the program that runs mpi.py gives it only a
    # little longer before it ends mpi.py itself.
    with lock:
        stopping.append(True)
        endgroups(list(live), grace)


def startjob(caldir):
    with lock:
        if stopping:
            raise Stopped()
        proc = subprocess.Popen("cd " + quote(caldir) + "; " + mpidata.command,
                                shell=True, start_new_session=True)
        live.add(proc)
    return proc


def finishjob(proc):
    with lock:
        live.discard(proc)
        proc.wait()


def rvasp(caldir, ending=None, limit=None):
    # Runs the command in caldir; 1 when it ran past `limit` seconds
    # (mpidata.maxtime without it; float("inf") for none) and was ended
    # there, 0 otherwise. The job is looked at between sleeps
    # that grow to half a second. With `ending` (a list), how the job's shell
    # ended is appended to it: its exit status, 128 + n when signal n ended it.
    if limit is None:
        limit = mpidata.maxtime
    start = time.time()
    proc = startjob(caldir)
    try:
        pause = 0.01
        while not ended(proc):
            if time.time() - start >= limit:
                endgroups([proc], 5.0)
                print("job is killed")
                sys.stdout.flush()
                return 1
            time.sleep(pause)
            pause = min(2 * pause, 0.5)
        return 0
    finally:
        finishjob(proc)
        if ending is not None:
            ending.append(128 - proc.returncode if proc.returncode < 0 else proc.returncode)


if __name__ == "__main__":
    rvasp("./")
