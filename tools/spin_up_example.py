#!/usr/bin/env python3
"""Spins the example basin up and keeps its end state as the example's start.

The example starts from the state in examples/basin/input/ (basin.ctl reads
every state when `$warm` is 1). This script makes that state: a cold start of
the example's two years, then `--cycles` more runs of the same two years,
each starting from the state the run before it left (basin_continue.ctl with
its start moved to the first step of 2019 and its directories to the
cycle's own). The aquifer, the soil columns, the snow and the glacier's
runoff storages thus carry over from one cycle to the next until they no
longer drain or fill from year to year; the water balance of each cycle's
years, from its outputs alone (balance_from_outputs.py), shows how close
they came. The last cycle's state files are then copied into input/.

    spin_up_example.py [--cycles N] [--from DIRECTORY] [--ruvex build/ruvex] [--keep]

One command makes the whole state anew from the inputs and the control
files alone (nothing of the old state is read): about three minutes a run
on a quiet machine, ten for the default. At the end the example starts
warm from the new state for one hour (examples/basin/spinup_check/, then
removed), so that a state the model no longer reads is found at once, and
the aquifer's heads of the new state are checked: none more than 0.5 m
above the surface.

It runs from the repository's root and writes the cycles to
examples/basin/spinup_<k>/ (removed at the end unless --keep). Each cycle
takes as long as `make run`. --from DIRECTORY (seen from examples/basin/)
starts the first cycle from the state a run of the two years left there
instead of from a cold start, so that a spin-up can go on where another
ended.
"""

import argparse
import os
import shutil
import subprocess
import sys

import balance_from_outputs

BASIN = os.path.join("examples", "basin")

# What a warm start of the example reads from its state directory, and the
# record that lets it check that they all come from one run.
STATE_FILES = [
    "ruvex_end_state.txt", "storage_content.txt_0", "surfrout_state.txt_0",
    "theta.stk", "hh.stk", "hgeo.stk", "temper.stk",
    "gwstand.asc", "gwtheta.asc", "gwlevel.asc", "deltagw.asc",
    "gw_head_1.asc", "gw_head_1_old.asc", "gw_head_2.asc", "gw_head_2_old.asc", "gw_head_2_mixing_water.asc",
    "snowstorage_solid.asc", "snowstorage_liquid.asc", "snow_storage_total.asc", "snow_age.asc",
    "days_snow.asc", "snowtemp.asc", "surftemp.asc",
    "interception_storage.asc", "interception_storage_Layer_1.asc", "interception_storage_Layer_2.asc",
    "disposition.asc", "kinetic_energy.asc", "rainpause.asc", "surfstor.asc", "tst.asc",
] + ["tracer_%s%s.asc" % (t, s) for t in ("chl", "tri")
     for s in ("1grou", "2grou", "Silti", "Surfa", "inter", "snow_", "unsat")]


def replace_line(text, old, new):
    if old not in text:
        sys.exit("spin_up_example.py: the control file has no line %r" % old.strip())
    return text.replace(old, new, 1)


def cold_control():
    with open(os.path.join(BASIN, "basin.ctl")) as f:
        text = f.read()
    text = replace_line(text, "$set $warm = 1", "$set $warm = 0")
    return replace_line(text, "DefaultOutputDirectory = $out", "DefaultOutputDirectory = spinup_0/")


def warm_control(cycle, state=None):
    with open(os.path.join(BASIN, "basin_continue.ctl")) as f:
        text = f.read()
    state = state or "spinup_%d/" % (cycle - 1)
    text = replace_line(text, "InitialStateDirectory = output/", "InitialStateDirectory = %s" % state)
    text = replace_line(text, "DefaultOutputDirectory = output_continued/",
                        "DefaultOutputDirectory = spinup_%d/" % cycle)
    # The two years again from their first step.
    return replace_line(text, "1                          # start day\n4                          # start month",
                        "1                          # start day\n1                          # start month")


def run(ruvex, cycle, text):
    name = "spinup_%d.ctl" % cycle
    directory = os.path.join(BASIN, "spinup_%d" % cycle)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    with open(os.path.join(BASIN, name), "w") as f:
        f.write(text)
    print("cycle %d: %s" % (cycle, name), flush=True)
    with open(os.path.join(directory, "console.txt"), "w") as console:
        code = subprocess.call([os.path.abspath(ruvex), name, "-diagfile:spinup_%d/diag.xml" % cycle],
                               cwd=BASIN, stdout=console, stderr=subprocess.STDOUT)
    if code == 0:
        # The balance of the cycle's years from its outputs (the aquifer's
        # start of a cold cycle is in no file: its years alone are closed).
        balance_from_outputs.main(["", directory, os.path.join(BASIN, name)])
    for leftover in (name, name + "_0.$$$"):
        if os.path.exists(os.path.join(BASIN, leftover)):
            os.remove(os.path.join(BASIN, leftover))
    if code != 0:
        sys.exit("spin_up_example.py: cycle %d ended with code %d (see %s/console.txt)" % (cycle, code, directory))
    return directory


def read_grid(path):
    with open(path) as f:
        for _ in range(6):
            f.readline()
        return [float(v) for v in f.read().split()]


def check_state(ruvex):
    """One hour of the example from the new state; its heads against the surface."""
    with open(os.path.join(BASIN, "basin.ctl")) as f:
        text = f.read()
    text = replace_line(text, "DefaultOutputDirectory = $out", "DefaultOutputDirectory = spinup_check/")
    text = replace_line(text, "24                         # end hour\n31                         # end day\n"
                              "12                         # end month\n2020",
                        "1                          # end hour\n1                          # end day\n"
                        "1                          # end month\n2019")
    directory = os.path.join(BASIN, "spinup_check")
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    name = "spinup_check.ctl"
    with open(os.path.join(BASIN, name), "w") as f:
        f.write(text)
    with open(os.path.join(directory, "console.txt"), "w") as console:
        code = subprocess.call([os.path.abspath(ruvex), name, "-diagfile:spinup_check/diag.xml"],
                               cwd=BASIN, stdout=console, stderr=subprocess.STDOUT)
    for leftover in (name, name + "_0.$$$"):
        if os.path.exists(os.path.join(BASIN, leftover)):
            os.remove(os.path.join(BASIN, leftover))
    if code != 0:
        sys.exit("spin_up_example.py: a warm start from the new state ended with code %d (see %s/console.txt)"
                 % (code, directory))
    shutil.rmtree(directory, ignore_errors=True)
    dem = read_grid(os.path.join(BASIN, "input", "dem.asc"))
    zones = read_grid(os.path.join(BASIN, "input", "zones.asc"))
    for layer in (1, 2):
        heads = read_grid(os.path.join(BASIN, "input", "gw_head_%d.asc" % layer))
        cells = [(h - z) for h, z, zone in zip(heads, dem, zones) if zone != -9999]
        above = sum(1 for d in cells if d > 0.5)
        print("layer %d: highest head %.2f m above the surface, %d of %d cells more than 0.5 m above"
              % (layer, max(cells), above, len(cells)))
        if above:
            sys.exit("spin_up_example.py: the new state's heads of layer %d stand more than 0.5 m above the "
                     "surface in %d cells" % (layer, above))


def main():
    parser = argparse.ArgumentParser(description="Spins the example basin up and keeps its end state.")
    parser.add_argument("--cycles", type=int, default=2, help="warm runs of the two years after the cold one")
    parser.add_argument("--ruvex", default=os.path.join("build", "ruvex"))
    parser.add_argument("--keep", action="store_true", help="keep the cycles' output directories")
    parser.add_argument("--from", dest="start", help="start from the state in this directory (seen from "
                                                    "examples/basin/) instead of a cold start")
    args = parser.parse_args()
    if args.cycles < 0:
        sys.exit("spin_up_example.py: --cycles must be 0 or more")

    if args.start:
        if not os.path.isdir(os.path.join(BASIN, args.start)):
            sys.exit("spin_up_example.py: no directory %s in %s" % (args.start, BASIN))
        state = args.start.rstrip("/") + "/"
        last = run(args.ruvex, 0, warm_control(0, state))
    else:
        last = run(args.ruvex, 0, cold_control())
    for cycle in range(1, args.cycles + 1):
        last = run(args.ruvex, cycle, warm_control(cycle))
    for name in STATE_FILES:
        source = os.path.join(last, name)
        if not os.path.exists(source):
            sys.exit("spin_up_example.py: the last cycle wrote no %s" % name)
        shutil.copyfile(source, os.path.join(BASIN, "input", name))
    print("the state of %s is now the example's start (examples/basin/input/)" % last)
    if not args.keep:
        for cycle in range(0, args.cycles + 1):
            shutil.rmtree(os.path.join(BASIN, "spinup_%d" % cycle), ignore_errors=True)
    check_state(args.ruvex)
    return 0


if __name__ == "__main__":
    sys.exit(main())
