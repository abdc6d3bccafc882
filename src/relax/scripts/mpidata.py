#!/usr/bin/env python
# -*- coding: utf-8 -*-
#
kgrid = [0.1, 0.06]
command = "sh submit.sh"
numopt = 3
maxtime = 10
numthread = 4
hosts = []
inputs = ()
outputs = ()
converted = ()
working = ()
species = ()
symbols = {}
# A member's stages as veltris.x declares them: the templates stage k reads
# ('#' standing for k), the outputs a stage before the last must leave,
# whether a stage runs under maxtime, whether a stage cut there is followed
# by the next, whether the working files go on to the next stage, and the
# line that says a stage was cut.
templates = ()
carried = ()
timed = True
cutgoeson = False
workinggoeson = False
killed = ""
