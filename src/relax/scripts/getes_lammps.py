#!/usr/bin/env python
# -*- coding: utf-8 -*-
#@parsing


if __name__ == "__main__":
    print(lammps_energy())
