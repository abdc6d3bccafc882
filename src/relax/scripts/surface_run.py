#!/usr/bin/env python
"""
!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!
!  Purpose:
!  Discription:
!  Note:
!
!  Created on: 2013-08-30
!  Revision:
!    Date          Platform          Change
!    2013-08-30    Linux             first version
!  Usage: surface_run.py method
!  Supported relaxation codes: VASP, DFTB+
!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!
"""
import os
import subprocess
import sys

#@parsing tabs
#@memberfiles


def run(args):
	# How the job ended is kept in .ended, as a shell gives it (128 + n for
	# signal n): the read-back names it where the job left no result.
	try:
		status = subprocess.call(args)
	except OSError as e:
		print(args[0] + ": " + str(e))
		status = 127
	if args[:2] == ["sh", "submit.sh"]:
		writewhole(".ended", "%d\n" % (128 - status if status < 0 else status))


def copy(src, dst):
	# The stage's input from its template, through the one writer (whole or
	# not at all). A template that cannot be read or a copy that cannot be
	# written ends the script with status 1 naming the file: the stage would
	# otherwise run on the input of the stage before, and the caller fails
	# the candidate.
	data, why = readbytes(src)
	if data is None:
		sys.exit("%s: cannot copy %s to %s: %s"
				 % (os.path.basename(sys.argv[0] or __file__), src, dst, why))
	writewhole(dst, data)


def stage(name, i):
	# A stage's input `name` from that stage's template, "<name>-<stage>".
	copy(name + "-" + str(i), name)


def merge(i, source=VASP_STRUCTURE_FILE):
	# POSCAR from the structure file `source` (the stage's input POSCAR, or
	# the CONTCAR of the previous stage), the position rows after "Direct"
	# carrying the flags of SD-<i>. When either file is missing POSCAR is left
	# empty, so the stage fails instead of relaxing a stale structure.
	try:
		# never waits on what is no regular file (a FIFO a job left there)
		with openregular(source) as f:
			lines = f.readlines()
		with openregular("SD-" + str(i)) as f:
			flags = f.readlines()
	except (IOError, OSError) as e:
		print("File error: " + str(e))
		writewhole(VASP_STRUCTURE_INPUT, "")
		return
	if len(lines) > 0 and not lines[-1].endswith("\n"):
		# The stage before was stopped while writing its CONTCAR: its last
		# row may hold a cut number, which must not pass for a whole one. The
		# file is no result, and this stage has nothing to start from.
		print("File error: " + source + " ends inside a line (its run stopped while writing it)")
		writewhole(VASP_STRUCTURE_INPUT, "")
		if source == VASP_STRUCTURE_FILE:
			os.remove(source)
		return
	poscar = []
	k = 0
	while k < len(lines):
		poscar.append(lines[k])
		k = k + 1
		if lines[k - 1].strip() == "Direct":
			break
	for flag in flags:
		if k >= len(lines):
			break
		fields = lines[k].split()
		if len(fields) < 3:
			break
		if not flag.endswith("\n"):
			flag = flag + "\n"
		poscar.append("    ".join(fields[:3]) + "   " + flag)
		k = k + 1
	while k < len(lines):
		poscar.append(lines[k])
		k = k + 1
	# written whole or not at all: the stage never relaxes half a structure
	writewhole(VASP_STRUCTURE_INPUT, "".join(poscar))


def vasp(stages):
	# Stage 1 starts from the POSCAR present, every later stage from the
	# CONTCAR the stage before it wrote; a stage that writes no CONTCAR
	# leaves none behind, so the candidate is read back as failed.
	print("vasp run")
	sys.stdout.flush()
	for n, i in enumerate(stages):
		if n > 0 and left_no_file(VASP_STRUCTURE_FILE):
			break
		merge(i, VASP_STRUCTURE_INPUT if n == 0 else VASP_STRUCTURE_FILE)
		stage(VASP_SETTINGS_INPUT, i)
		stage(VASP_KPOINTS_INPUT, i)
		run(["sh", "submit.sh"])


def left_no_file(name):
	# Whether a stage left something that is no regular file at its
	# structure `name` (a directory, a FIFO, a link to nothing): no later
	# stage starts from it, and the read-back names what is there.
	return os.path.lexists(name) and not os.path.isfile(name)


def dftb():
	for i in (1, 2):
		stage(DFTB_SETTINGS_INPUT, i)
		run(["sh", "submit.sh"])
		if left_no_file(DFTB_STRUCTURE_FILE):
			break
		if os.path.exists(DFTB_STRUCTURE_FILE):
			copy(DFTB_STRUCTURE_FILE, DFTB_STRUCTURE_INPUT)


def main():
	start = os.getcwd()
	os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
	method = ""
	if len(sys.argv) > 1:
		method = sys.argv[1].strip().upper()
	if method == "VASP":
		vasp((1, 2))
	elif method == "VASP1":
		# the single-point second stage: one stage with SD-1
		vasp((1,))
	elif method == "DFTB+":
		dftb()
	elif method in ("GULP", "LAMMPS", "CP2K", "PWSCF"):
		run(["sh", "submit.sh"])
	else:
		print("Do nothing.")
		sys.stdout.flush()
	run(["touch", ".done."])
	os.chdir(start)


if __name__ == "__main__":
	main()
