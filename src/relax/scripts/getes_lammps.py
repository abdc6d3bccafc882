#!/usr/bin/env python
# -*- coding: utf-8 -*-
#@parsing
#@memberfiles


if __name__ == "__main__":
    print(lammps_energy(ENERGY_FILE, STRUCTURE_FILE, STRUCTURE_INPUT))
