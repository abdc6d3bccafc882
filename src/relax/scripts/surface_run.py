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


def run(args):
	try:
		subprocess.call(args)
	except OSError as e:
		print(args[0] + ": " + str(e))


def merge(i):
	# POSCAR from CONTCAR, the position rows after "Direct" carrying the
	# flags of SD-<i>.
	files = []
	try:
		poscar = open("POSCAR", "w")
		files.append(poscar)
		contcar = open("CONTCAR", "r")
		files.append(contcar)
		sd = open("SD-" + str(i), "r")
		files.append(sd)
		lines = contcar.readlines()
		flags = sd.readlines()
		k = 0
		while k < len(lines):
			poscar.write(lines[k])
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
			poscar.write("    ".join(fields[:3]) + "   " + flag)
			k = k + 1
		while k < len(lines):
			poscar.write(lines[k])
			k = k + 1
	except (IOError, OSError) as e:
		print("File error: " + str(e))
	for f in files:
		f.close()


def vasp(stages):
	print("vasp run")
	sys.stdout.flush()
	run(["cp", "POSCAR", "CONTCAR"])
	for i in stages:
		merge(i)
		run(["cp", "INCAR-" + str(i), "INCAR"])
		run(["cp", "KPOINTS-" + str(i), "KPOINTS"])
		run(["sh", "submit.sh"])


def dftb():
	for i in (1, 2):
		run(["cp", "dftb_in.hsd-" + str(i), "dftb_in.hsd"])
		run(["sh", "submit.sh"])
		if os.path.exists("geom.out.gen"):
			run(["cp", "geom.out.gen", "dftb.gen"])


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
