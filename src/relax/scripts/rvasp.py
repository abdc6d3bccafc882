#!/usr/bin/env python
# -*- coding: utf-8 -*-
import os
import signal
import subprocess
import sys
import time

import mpidata


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def stopjob(proc):
    # SIGTERM, a grace period, then SIGKILL, each to the job's own process
    # group only. The group leader is not reaped before the last signal, so
    # its number cannot have been given to another process.
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except OSError:
        pass
    deadline = time.time() + 5.0
    while time.time() < deadline:
        try:
            ended = os.waitid(os.P_PID, proc.pid,
                              os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            ended = True
        if ended is not None:
            break
        time.sleep(0.1)
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except OSError:
        pass
    proc.wait()


def rvasp(caldir):
    start = time.time()
    proc = subprocess.Popen("cd " + quote(caldir) + "; " + mpidata.command,
                            shell=True, start_new_session=True)
    # the wait polls the child, sleeping between the polls
    try:
        proc.wait(timeout=max(0.0, mpidata.maxtime - (time.time() - start)))
    except subprocess.TimeoutExpired:
        stopjob(proc)
        print("job is killed")
        sys.stdout.flush()
        return 1
    return 0


if __name__ == "__main__":
    rvasp("./")
