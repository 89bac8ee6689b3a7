#!/usr/bin/env python3
"""The water balance of a run of the example basin from its outputs alone.

    balance_from_outputs.py [--limit FRACTION] [output directory] [control file]

The output directory defaults to examples/basin/output, the control file to
basin.ctl next to it (the file the run was started with, or one that names
the same inputs, model time and state directory). The run must start with
the first step of a day and end with the last step of a day.

It reads what the run wrote (the statistics files, the routing's discharge,
abstraction and reservoir files, the groundwater heads and grids) and, from
the control file, the model time, the time step, the routing network (the
outlet is the subbasin that flows into no other), the routing's inflow files
("ZL ... = extern <file>": m3/s in the first value column), the state
directory and the groundwater model's layers. It prints the inputs, the
outputs, the change of every storage the outputs hold and the residual, in mm
over the basin:

- for every calendar year the run covers whole, when the run wrote the yearly
  sums of the groundwater grids ("gw_balance_1_YY00.sum",
  "gw_balance_2_YY00.sum", "deltagw_YY00.sum": over the cells without a
  fixed head the balances of both layers and the water the groundwater model
  drew from the soil columns add up to the lower layer's change of storage;
  the balances of the cells with a fixed head are what the fixed heads took);
- for the whole run from the sums over the run of the same grids
  ("gw_balance_1.sum", ...: a write code 1x), or from the sums of its years
  when it is whole calendar years, at a cold start as at a warm one;
- else for the whole run, when the aquifer's start and end are in files: the
  lower layer's heads at the end ("gw_head_2.asc" in the output directory)
  and at the start (the same grid in the state directory a warm start reads
  it from), times the one storage coefficient of both layers, and no fixed
  heads, whose flows are in the yearly sums alone. Below its top the lower
  layer stores with the first layer's coefficient, which the soil model
  sets to the drainable pore space of each column's groundwater layer: the
  change from the heads is then near, not exact.

A statistic holds per row sums or means as its code in the control file
says (MNNN: kinds 1, 2, 5 means, 3, 4, 6 sums; a code that writes no file is
refused, naming it): a mean of a flux is multiplied by the steps the row
covers (counted from the run's start and the row before). A storage is taken at the row that ends a period and, at
the run's start, at its first row (the reservoir's less the change of its
first step): the example writes its storages every step, so these are the
storages at the end of the period and after the run's first step; with
daily means they would be the means of the first and the last day, and the
residual would carry the difference. A cold start begins with empty snow,
interception and surface stores and the soil at its start values; the first
rows hold them after the first step, as at a warm start.
Storages the outputs do not hold (the channels, the runoff storages of the
soil model and of surface routing, the glacier's runoff storages) are listed
as missing: the residual holds their change.

What the tool cannot read (a missing file or column, a statistic without a
file, a run that starts or ends inside a day, the aquifer of a cold start
without sums of its balance grids) it names and refuses, with exit code 2. With --limit it exits with 1 when a period's residual exceeds that
fraction of its precipitation.
"""

import argparse
import datetime
import math
import os
import sys


class Refusal(Exception):
    pass


# ----------------------------------------------------------------------------
# The control file
# ----------------------------------------------------------------------------

class Control:
    """The few things of a control file the balance needs."""

    def __init__(self, path):
        if not os.path.exists(path):
            raise Refusal("no control file %s" % path)
        self.path = path
        self.directory = os.path.dirname(os.path.abspath(path))
        symbols = {}
        self.sections = {}
        current = None
        with open(path) as f:
            for raw in f:
                line = raw.split("#")[0].rstrip("\n")
                words = line.split()
                if not words:
                    continue
                if words[0] == "$set" and len(words) >= 4 and words[2] == "=":
                    symbols[words[1]] = words[3]
                    continue
                for name in sorted(symbols, key=len, reverse=True):
                    line = line.replace(name, symbols[name])
                words = line.split()
                if words[0].startswith("[") and words[0].endswith("]"):
                    current = words[0][1:-1]
                    self.sections[current] = []
                    continue
                if current is not None:
                    self.sections[current].append(line.strip())

    def section(self, name):
        if name not in self.sections:
            raise Refusal("the control file %s has no section [%s]" % (self.path, name))
        return self.sections[name]

    def value(self, section, index):
        lines = self.section(section)
        if index >= len(lines) or not lines[index].split():
            raise Refusal("the section [%s] of %s has no line %d" % (section, self.path, index + 1))
        return lines[index].split()[0]

    def keyed(self, section, key):
        for line in self.section(section):
            words = line.replace("=", " = ").split()
            if len(words) >= 3 and words[0] == key and words[1] == "=":
                return words[2]
        return None

    def statistic(self, name):
        """(mean, steps per row) of the statistics file `name` by its code in
        the control file: a code MNNN, M the kind (1, 2, 5 means; 3, 4, 6
        sums), NNN the writing sub-model's steps per row."""
        found = None
        for section, lines in self.sections.items():
            for line in lines:
                words = line.split()
                if len(words) >= 2 and words[0] == name:
                    try:
                        code = int(words[1])
                    except ValueError:
                        continue
                    if found is not None and found[1] != code:
                        raise Refusal("the statistics file %s has two codes in %s: %d and %d"
                                      % (name, self.path, found[1], code))
                    found = (section, code)
        if found is None:
            raise Refusal("the control file %s names no statistics file %s" % (self.path, name))
        code = found[1]
        if code <= 1000 or code // 1000 not in (1, 2, 3, 4, 5, 6) or code % 1000 == 0:
            raise Refusal("the statistics file %s has the code %d in [%s] of %s: no file, or none that gives "
                          "values per interval" % (name, code, found[0], self.path))
        return code // 1000 in (1, 2, 5), code % 1000

    def model_time(self):
        try:
            v = [int(float(self.value("model_time", i))) for i in range(8)]
        except ValueError:
            raise Refusal("the section [model_time] of %s is not eight numbers" % self.path)
        return (v[3], v[2], v[1], v[0]), (v[7], v[6], v[5], v[4])

    def step_minutes(self):
        return float(self.value("unsatzon_model", 1))

    def routing(self):
        """The outlet's subbasin code and the inflow files of the routing."""
        lines = self.section("routing_model")
        outlets, tributaries, inflows = [], set(), []
        for line in lines:
            words = line.split()
            if len(words) >= 2 and words[0] == "TG":
                outlets.append(words[1])
            elif len(words) >= 2 and words[0] == "OL":
                tributaries.add(words[1])
            elif len(words) >= 5 and words[0] == "ZL" and words[2] == "=" and words[3] == "extern":
                inflows.append(self.input_path(words[4]))
        last = [code for code in outlets if code not in tributaries]
        if len(last) != 1:
            raise Refusal("the routing of %s has %s outlet (a description \"TG\" no \"OL\" takes further): %s"
                          % (self.path, "no" if not last else "more than one", " ".join(last) or "none"))
        return last[0], inflows

    def variable_grid(self, name):
        """(default value, read flag) of a variable grid, or None."""
        lines = self.section("variable_grids")
        for k, line in enumerate(lines):
            words = line.split()
            if len(words) >= 4 and words[1] == name:
                try:
                    return float(words[3]), int(lines[k + 2].split()[0])
                except (ValueError, IndexError):
                    raise Refusal("the variable grid %s of %s is not followed by its write code and read flag"
                                  % (name, self.path))
        return None

    def input_path(self, name):
        """A file named in the routing: an absolute name as it stands, any
        other in the input directory (the state directory), as the model
        takes it; an older control file's name from its own folder still
        counts when only that file exists."""
        if name.startswith("/") or name.startswith("~"):
            return os.path.expanduser(name)
        inside = os.path.join(self.state_directory(), name)
        beside = os.path.join(self.directory, name)
        return beside if not os.path.exists(inside) and os.path.exists(beside) else inside

    def state_directory(self):
        directory = self.keyed("output_interval", "InitialStateDirectory") or ""
        return os.path.join(self.directory, directory)

    def groundwater(self):
        """(layers, start heads read) of the groundwater model, or None when off."""
        if "groundwater_flow" not in self.sections or self.value("groundwater_flow", 0) == "0":
            return None
        return int(self.value("groundwater_flow", 8)), self.value("groundwater_flow", 7) == "1"


# ----------------------------------------------------------------------------
# Output files
# ----------------------------------------------------------------------------

def moment(year, month, day, hour):
    """The end of a step: hour 1 to 24 of its day."""
    return datetime.datetime(year, month, day) + datetime.timedelta(hours=hour)


def read_table(path, what):
    """Rows (year, month, day, hour, values...) and the column names."""
    if not os.path.exists(path):
        raise Refusal("cannot read %s (%s): there is no such file; give the statistic a write code" % (path, what))
    rows = []
    with open(path) as f:
        lines = f.read().splitlines()
    if not lines:
        raise Refusal("%s (%s) is empty" % (path, what))
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    for line in lines[1:]:
        parts = line.split()
        if len(parts) < 5 or not parts[0].lstrip("-").isdigit():
            continue
        try:
            rows.append([int(parts[0]), int(parts[1]), int(parts[2]), int(parts[3])] + [float(v) for v in parts[4:]])
        except ValueError:
            continue
    if not rows:
        raise Refusal("%s (%s) holds no rows" % (path, what))
    return rows, names


class Statistic:
    """One column of a statistics file, row by row with the steps each row
    covers."""

    def __init__(self, path, what, start, step_hours, column="tot_average", index=None, mean=False):
        self.mean = mean
        rows, names = read_table(path, what)
        if index is None:
            if column not in names:
                raise Refusal("%s (%s) has no column %s" % (path, what, column))
            index = names.index(column)
        self.rows = []
        before = start
        for r in rows:
            if len(r) <= 4 + index:
                raise Refusal("%s (%s): a row of %d-%02d-%02d hour %d has no column %d"
                              % (path, what, r[0], r[1], r[2], r[3], index + 1))
            at = moment(*r[:4])
            steps = (at - before).total_seconds() / 3600.0 / step_hours
            before = at
            self.rows.append((at, r[4 + index], steps))

    def flux(self, begin, end):
        """Sum over the rows that end after `begin` and not after `end` [the file's unit per step]:
        a row of means counts once for every step it covers."""
        return sum(v * (steps if self.mean else 1.0) for at, v, steps in self.rows if begin < at <= end)

    def per_step(self):
        """True when every row covers one step: a storage is then known at the end of every step."""
        return all(abs(steps - 1.0) < 1e-9 for _, _, steps in self.rows[1:])

    def at(self, when, first):
        """The value of the row that ends at `when`, or the first row's."""
        if first:
            return self.rows[0][1]
        for at, v, _ in self.rows:
            if at == when:
                return v
        raise Refusal("no row ends at %s" % when)


def read_grid(path, what):
    """Values of an ESRI ASCII grid (row by row), its cell size and nodata."""
    if not os.path.exists(path):
        raise Refusal("cannot read %s (%s): there is no such file" % (path, what))
    with open(path) as f:
        header = {}
        for _ in range(6):
            words = f.readline().split()
            if len(words) != 2:
                raise Refusal("%s (%s) is not an ESRI ASCII grid" % (path, what))
            header[words[0].lower()] = float(words[1])
        values = [float(v) for v in f.read().split()]
    if len(values) != int(header["ncols"]) * int(header["nrows"]):
        raise Refusal("%s (%s) has %d values for %d x %d cells" % (path, what, len(values), header["ncols"],
                                                                     header["nrows"]))
    return values, header["cellsize"], header.get("nodata_value", -9999)


# ----------------------------------------------------------------------------
# The aquifer
# ----------------------------------------------------------------------------

def aquifer_year(directory, fixed_path, year, step_seconds):
    """(lower layer's change of storage, water through the fixed heads) [m3]
    of a calendar year from its yearly grid sums, or None without them."""
    return aquifer_sums(directory, fixed_path, "_%02d00.sum" % (year % 100), step_seconds)


def aquifer_sums(directory, fixed_path, suffix, step_seconds):
    """The same from the grid sums named with `suffix` ("_YY00.sum" of a
    year, ".sum" of the whole run), or None without them."""
    paths = [os.path.join(directory, n + suffix) for n in ("gw_balance_1", "gw_balance_2", "deltagw")]
    if not all(os.path.exists(p) for p in paths):
        return None
    (b1, cell, nodata), (b2, _, _), (drawn, _, drawn_nodata) = [read_grid(p, "yearly sum") for p in paths]
    heads = read_grid(fixed_path, "fixed heads")[0] if fixed_path else [NOFIXED] * len(b1)
    heads_nodata = read_grid(fixed_path, "fixed heads")[2] if fixed_path else NOFIXED
    area = cell * cell
    fixed = rest = taken = 0.0
    for i, v in enumerate(b1):
        if v == nodata:
            continue
        rest += v / 1000 * area
        if heads[i] != heads_nodata:
            fixed += b2[i] / 1000 * area
        else:
            rest += b2[i] / 1000 * area
        if drawn[i] != drawn_nodata:
            taken += drawn[i] * step_seconds * area
    return fixed + rest + taken, fixed


NOFIXED = -1.0e300


def aquifer_run(directory, control, storage):
    """The lower layer's change of storage over the run [m3] from its heads
    at the start and at the end."""
    start_path = os.path.join(control.state_directory(), "gw_head_2.asc")
    end, cell, nodata = read_grid(os.path.join(directory, "gw_head_2.asc"), "heads of the lower layer at the end")
    begin, _, begin_nodata = read_grid(start_path, "heads of the lower layer at the start")
    if len(begin) != len(end):
        raise Refusal("%s and %s differ in size" % (start_path, os.path.join(directory, "gw_head_2.asc")))
    change = 0.0
    for a, b in zip(begin, end):
        if a == begin_nodata or b == nodata:
            continue
        change += (b - a) * storage * cell * cell
    return change


def aquifer_terms(directory, control, groundwater, fixed_path, begin, finish, whole_run, step_hours, mm):
    """The aquifer's terms [mm] of a period: a calendar year from its yearly
    sums; the run from the sums of its years when it is whole calendar years
    (at a cold start as at a warm one), else from its start and end heads."""
    years = []
    last_year = (finish - datetime.timedelta(hours=1)).year
    whole_years = begin == moment(begin.year, 1, 1, 0) and finish == moment(last_year, 12, 31, 24)
    if not whole_run or whole_years:
        for year in range(begin.year, last_year + 1):
            sums = aquifer_year(directory, fixed_path, year, step_hours * 3600)
            if sums is None:
                if not whole_run:
                    raise Refusal("no yearly sums of the groundwater grids (gw_balance_1_%02d00.sum, "
                                  "gw_balance_2_%02d00.sum, deltagw_%02d00.sum)" % ((year % 100,) * 3))
                years = []
                break
            years.append(sums)
    if whole_run and not years:
        sums = aquifer_sums(directory, fixed_path, ".sum", step_hours * 3600)
        years = [sums] if sums else []
    terms = []
    if years:
        if fixed_path:
            terms.append(("groundwater through the fixed heads", "in", sum(y[1] for y in years) * mm))
        terms.append(("aquifer (layer 2)", "change", sum(y[0] for y in years) * mm))
        return terms
    if fixed_path:
        raise Refusal("the lower layer has fixed heads (%s): what they took is only in the yearly "
                      "sums of gw_balance_2" % fixed_path)
    if not groundwater[1]:
        raise Refusal("a cold start of the groundwater model: its start heads are in no output; give the grids "
                      "gw_balance_1, gw_balance_2 and deltagw a write code with sums over the run (1x, e.g. 13), "
                      "or run whole calendar years with yearly sums (2x)")
    s1, s2 = control.variable_grid("gw_storage_coeff_1"), control.variable_grid("gw_storage_coeff_2")
    if not s1 or not s2 or s1[1] != 0 or s2[1] != 0 or s1[0] != s2[0]:
        raise Refusal("the aquifer's storage coefficients are not one value for both layers in "
                      "[variable_grids]: its change of storage cannot be taken from its heads")
    terms.append(("aquifer (layer 2)", "change", aquifer_run(directory, control, s1[0]) * mm))
    return terms


# ----------------------------------------------------------------------------
# The balance
# ----------------------------------------------------------------------------

def balance(directory, control_path, limit=None):
    control = Control(control_path)
    start, end = control.model_time()
    if start[3] != 1 or end[3] != 24:
        raise Refusal("the run goes from hour %d of %d-%02d-%02d to hour %d of %d-%02d-%02d: only a run from the "
                      "first step of a day to the last step of a day can be closed from daily statistics"
                      % (start[3], start[0], start[1], start[2], end[3], end[0], end[1], end[2]))
    step_hours = control.step_minutes() / 60.0
    if step_hours <= 0 or 24 % step_hours:
        raise Refusal("the time step of %g minutes does not divide a day" % control.step_minutes())
    run_begin = moment(start[0], start[1], start[2], 0)
    run_end = moment(*end)
    outlet, inflow_names = control.routing()
    path = lambda name: os.path.join(directory, name)

    gwstand, cell, nodata = read_grid(path("gwstand.asc"), "the soil model's groundwater table, for the basin's area")
    area = sum(1 for v in gwstand if v != nodata) * cell ** 2
    mm = 1000.0 / area  # mm per m3 over the basin

    # A statistic holds sums or means by its code in the control file.
    stat = lambda name, what, **k: Statistic(path(name), what, run_begin, step_hours,
                                             mean=control.statistic(name)[0], **k)
    # The routing's own files hold a value per step.
    table = lambda name, what, **k: Statistic(path(name), what, run_begin, step_hours, **k)
    fluxes_in = [("precipitation", stat("precipitation.sta", "precipitation"), 1.0)]
    for name, what in (("qice.sta", "glacier ice melt"), ("qfirn.sta", "glacier firn melt")):
        if os.path.exists(path(name)):
            fluxes_in.append((what, stat(name, what), 1.0))
    fluxes_out = [("real evapotranspiration", stat("etr.sta", "real evapotranspiration"), 1.0),
                  ("outlet discharge", stat("Qrouted.sta", "routed discharge", column=outlet),
                   step_hours * 3600 * mm)]
    if os.path.exists(path("abstraction_1.txt")):
        fluxes_out.append(("abstractions", table("abstraction_1.txt", "abstraction", index=0),
                           step_hours * 3600 * mm))
    storages = [("snow", stat("snow_storage.sta", "snow storage")),
                ("interception", stat("interception_storage.sta", "interception storage")),
                ("soil columns", stat("sb2.sta", "soil water"))]
    if os.path.exists(path("sr_storage.sta")):
        storages.append(("water on the surface", stat("sr_storage.sta", "surface routing's storage")))
    if os.path.exists(path("reservoir_1.txt")):
        rows, names = read_table(path("reservoir_1.txt"), "reservoir")
        for name in ("V[m3]", "dV[m3]", "ETR[m3]", "PREC[m3]"):
            if name not in names:
                raise Refusal("%s has no column %s" % (path("reservoir_1.txt"), name))
        reservoir = lambda column: table("reservoir_1.txt", "reservoir", index=names.index(column))
        # Its volume at the start: that after the first step less the step's change.
        storages.append(("reservoir", reservoir("V[m3]"), mm, reservoir("dV[m3]")))
        fluxes_out.append(("reservoir evaporation", reservoir("ETR[m3]"), mm))
        fluxes_in.append(("precipitation on the reservoir", reservoir("PREC[m3]"), mm))
    inflows = []
    for name in inflow_names:
        if not os.path.exists(name):
            raise Refusal("cannot read the routing's inflow file %s" % name)
        series = []
        with open(name) as f:
            for line in f:
                words = line.split()
                if len(words) >= 5 and all(w.isdigit() for w in words[:4]):
                    series.append((moment(*(int(w) for w in words[:4])), float(words[4])))
        inflows.append(("inflow from " + os.path.basename(name), series))

    # The periods: each calendar year the run covers whole, then the run.
    periods = []
    for year in range(start[0], end[0] + 1):
        begin, finish = moment(year, 1, 1, 0), moment(year, 12, 31, 24)
        if begin >= run_begin and finish <= run_end and (begin, finish) != (run_begin, run_end):
            periods.append((str(year), begin, finish))
    periods.append(("the run, %s to %s" % (run_begin.date(), (run_end - datetime.timedelta(hours=1)).date()),
                    run_begin, run_end))

    groundwater = control.groundwater()
    fixed_path = None
    if groundwater:
        fixed = control.variable_grid("gw_boundary_fix_h_2")
        if fixed and fixed[1] == 1:
            fixed_path = os.path.join(control.directory, "input", "gw_fixed_head_2.asc")
            if os.path.exists(path("gw_fixed_head_2.asc")):
                fixed_path = path("gw_fixed_head_2.asc")

    worst = 0.0
    missing = ["channels", "runoff storages of the soil model and of surface routing", "glacier runoff storages"]
    # A storage written as means over several steps is known only as the
    # mean of a period's first and last rows, not at its ends.
    averaged = [entry[0] for entry in storages if not entry[1].per_step()]
    if averaged:
        missing.append("the difference between the storages at the ends of a period and their means over its "
                       "first and last rows (%s: write them every step, statistics code x001, to close)"
                       % ", ".join(averaged))
    for label, begin, finish in periods:
        whole_run = (begin, finish) == (run_begin, run_end)
        terms = []
        for name, s, factor in fluxes_in:
            terms.append((name, "in", s.flux(begin, finish) * factor))
        for name, series in inflows:
            terms.append((name, "in", sum(q for at, q in series if begin < at <= finish) * step_hours * 3600 * mm))
        for name, s, factor in fluxes_out:
            terms.append((name, "out", s.flux(begin, finish) * factor))
        for entry in storages:
            name, s = entry[0], entry[1]
            factor = entry[2] if len(entry) > 2 else 1.0
            before = s.at(begin, begin == run_begin) * factor
            if begin == run_begin and len(entry) > 3:
                before -= entry[3].rows[0][1] * factor
            after = s.at(finish, False) * factor
            terms.append((name, "change", after - before))
        note = ""
        if groundwater:
            try:
                terms += aquifer_terms(directory, control, groundwater, fixed_path, begin, finish, whole_run,
                                       step_hours, mm)
            except Refusal as refusal:
                if len(periods) > 1:
                    print("%s: not closed, %s\n" % (label, refusal))
                    continue
                raise
        precipitation = terms[0][2]
        residual = sum(v if kind == "in" else -v for name, kind, v in terms)
        print("basin, %s, from the outputs alone (%.4g km2)" % (label, area / 1e6))
        print("%-40s %6s %12s" % ("term [mm]", "kind", "value"))
        for name, kind, value in terms:
            print("%-40s %6s %12.3f" % (name, kind, value))
        print("%-40s %6s %12.3f" % ("residual (in - out - change)", "", residual))
        if precipitation > 0:
            print("%-40s %6s %12.5f" % ("residual / precipitation", "", residual / precipitation))
            worst = max(worst, abs(residual) / precipitation)
        print("not in the outputs: " + ", ".join(missing) + note + "\n")
    if limit is not None and worst > limit:
        print("a residual exceeds %g of the precipitation" % limit)
        return 1
    return 0


def main(argv):
    parser = argparse.ArgumentParser(
        prog="balance_from_outputs.py",
        description="The water balance of a run of the example basin from its outputs alone: for every "
                    "calendar year the run covers whole and for the whole run, inputs, outputs, changes of "
                    "storage and the residual in mm over the basin.")
    parser.add_argument("directory", nargs="?", default=os.path.join("examples", "basin", "output"),
                        help="the run's output directory (default examples/basin/output)")
    parser.add_argument("control", nargs="?", help="the run's control file (default basin.ctl next to the "
                                                   "output directory)")
    parser.add_argument("--limit", type=float, help="exit with 1 when a residual exceeds this fraction of "
                                                    "the precipitation (0.005: 0.5 %%)")
    args = parser.parse_args(argv[1:])
    if not os.path.isdir(args.directory):
        print("balance_from_outputs.py: %s is not a directory" % args.directory, file=sys.stderr)
        return 2
    control = args.control or os.path.join(os.path.dirname(os.path.abspath(args.directory)), "basin.ctl")
    try:
        return balance(args.directory, control, args.limit)
    except Refusal as refusal:
        print("balance_from_outputs.py: %s" % refusal, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
