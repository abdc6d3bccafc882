#!/usr/bin/env python
# -*- coding: utf-8 -*-
import os
import re
import shutil
import subprocess
import sys
import threading
import time

#@memberfiles

lock = threading.Lock()
queue = []


def say(text):
    with lock:
        print(text)
        sys.stdout.flush()


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def number(name):
    # The whole number between the first "_" and the next "_" (or the end).
    part = name.split("_")[1]
    if re.match(r'^[0-9]+$', part) is None:
        return None
    return int(part)


def append(src, dst):
    try:
        with open(src, "r", errors="replace") as f:
            text = f.read()
    except (IOError, OSError):
        return
    if text and not text.endswith("\n"):
        text = text + "\n"
    with open(dst, "a") as f:
        f.write(text)


def worker(t, d):
    time.sleep(2)
    while True:
        time.sleep(t + 1)
        with lock:
            if len(queue) == 0:
                return
            name = queue.pop(0)
            rest = list(queue)
            print("cp " + name + "  " + os.path.join(d, STRUCTURE_INPUT))
            print("")
            sys.stdout.flush()
        try:
            shutil.copyfile(name, os.path.join(d, STRUCTURE_INPUT))
            say(str(rest))
            subprocess.call("cd " + quote(d) + "; sh submitremote.sh", shell=True)
        except Exception as e:
            say("worker " + d + ": " + str(e))
            return


def main():
    if len(sys.argv) < 2 or re.match(r'^[0-9]+$', sys.argv[1]) is None:
        print("Usage: python remoteparallel.py <generation>")
        sys.exit(1)
    step = sys.argv[1]
    listed = [x for x in os.listdir(".") if x.startswith("caldir") and os.path.isdir(x)]
    dirs = sorted(listed)
    for d in dirs:
        subprocess.call("cp writekp.py getenth.py contcar.py submitremote.sh vasp.pbs " +
                        SETTINGS_INPUT + "_* POTCAR " + quote(d), shell=True)
        open(os.path.join(d, "ini"), "w").close()
        open(os.path.join(d, "opt"), "w").close()
    names = [x for x in os.listdir(".") if x.startswith(STRUCTURE_INPUT + "_") and os.path.isfile(x)]
    for x in sorted(x for x in names if number(x) is None):
        print("skipped, not numbered: " + x)
    queue.extend(sorted((x for x in names if number(x) is not None), key=number))
    print(dirs)
    sys.stdout.flush()
    threads = [threading.Thread(target=worker, args=(t, dirs[t])) for t in range(len(dirs))]
    for x in threads:
        x.start()
    for x in threads:
        x.join()
    if not os.path.isdir("results"):
        os.makedirs("results")
    for d in listed:
        append(os.path.join(d, "ini"), "results/pso_ini_" + step)
        append(os.path.join(d, "opt"), "results/pso_opt_" + step)


if __name__ == "__main__":
    main()
