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


def run(args, stage=1, stages=1):
	# How the job ended is kept in .ended, as a shell gives it (128 + n for
	# signal n), with the stage it ran and the candidate's stages ("1 2 2":
	# stage 2 of 2 ended with exit status 1): the read-back names them where
	# the job left no result.
	try:
		status = subprocess.call(args)
	except OSError as e:
		print(args[0] + ": " + str(e))
		status = 127
	if args[:2] == ["sh", "submit.sh"]:
		writewhole(".ended", "%d %d %d\n" % (128 - status if status < 0 else status, stage, stages))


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


def declared(prefix, name):
	# A name of the candidate's run as veltris.x declares it (the lines it
	# writes in above), by the code's prefix.
	return globals()[prefix + name]


def merge(i, source=VASP_STRUCTURE_FILE):
	# POSCAR from the structure file `source` (the stage's input POSCAR, or
	# the CONTCAR of the previous stage), the position rows after "Direct"
	# carrying the flags of SD-<i>. When either file cannot be read POSCAR is
	# left empty, so the stage fails instead of relaxing a stale structure.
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


def cleared(prefix):
	# What a stage writes, taken away before it runs (after its input was
	# built from what the stage before left), so that the stage is judged by
	# its own outputs alone. What is no file there is left for the judge.
	names = declared(prefix, "OUTPUTS") + declared(prefix, "CONVERTED")
	for name in names + declared(prefix, "WORKING"):
		if os.path.islink(name) or os.path.isfile(name):
			os.remove(name)


# The form of the structure each code's stage hands on (carriedfault).
FORMS = {"VASP_": "poscar", "DFTB_": "gen"}


def usable(prefix, last, member):
	# The judge of a stage, by veltris.x's rules for a member's stage: an
	# output there that is no regular file, one the stage had to leave
	# (every output after the last stage, the carried ones before it) that
	# is missing or empty, or, before the last stage, a structure the next
	# may not go on from (carriedfault: cut inside a line, a row that is no
	# atom's or holds no finite number, rows short, atoms per species other
	# than the candidate's as written for it, `member`) ends the stages. The
	# read-back judges the same and says why, naming the file and the stage.
	carried = declared(prefix, "CARRIED")
	for name in declared(prefix, "OUTPUTS"):
		if os.path.lexists(name) and not os.path.isfile(name):
			return False
		if not last and name not in carried:
			continue
		if not os.path.exists(name) or os.path.getsize(name) == 0:
			return False
	if not last:
		if carriedfault(declared(prefix, "STRUCTURE_FILE"), FORMS[prefix], member) is not None:
			return False
	return True


def stages(prefix, count, start):
	# The candidate's stages, one loop for every code that runs them: stage
	# i's input is built (`start`, from the candidate's structure or what
	# stage i - 1 left) with the settings of its templates, "<name>-#" giving
	# <name> from <name>-<i>; then what the stage writes is cleared, the job
	# runs, and the stage is judged before the next goes on from it, its
	# atoms against the candidate's structure as veltris.x wrote it.
	member = readlines(declared(prefix, "STRUCTURE_INPUT"))
	for i in range(1, count + 1):
		start(i)
		for template in declared(prefix, "STAGE_TEMPLATES"):
			copy(template.replace("#", str(i)), template.replace("-#", ""))
		cleared(prefix)
		run(["sh", "submit.sh"], i, count)
		if not usable(prefix, i == count, member):
			break


def vasp(count):
	# Stage 1 starts from the POSCAR present, every later stage from the
	# CONTCAR the stage before it wrote.
	print("vasp run")
	sys.stdout.flush()
	def start(i):
		merge(i, VASP_STRUCTURE_INPUT if i == 1 else VASP_STRUCTURE_FILE)
	stages("VASP_", count, start)


def dftb(count):
	# Stage 1 starts from dftb.gen as written for the candidate, every later
	# stage from the geom.out.gen the stage before it wrote.
	def start(i):
		if i > 1:
			copy(DFTB_STRUCTURE_FILE, DFTB_STRUCTURE_INPUT)
	stages("DFTB_", count, start)


def main():
	userenviron()
	start = os.getcwd()
	os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
	method = ""
	if len(sys.argv) > 1:
		method = sys.argv[1].strip().upper()
	if method == "VASP":
		vasp(VASP_STAGES)
	elif method == "VASP1":
		# the single-point second stage: one stage with SD-1
		vasp(1)
	elif method == "DFTB+":
		dftb(DFTB_STAGES)
	elif method in ("GULP", "LAMMPS", "CP2K", "PWSCF"):
		run(["sh", "submit.sh"])
	else:
		print("Do nothing.")
		sys.stdout.flush()
	run(["touch", ".done."])
	os.chdir(start)


if __name__ == "__main__":
	main()
