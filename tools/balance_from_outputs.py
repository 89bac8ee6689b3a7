#!/usr/bin/env python3
"""The water balance of a run of the example basin from its outputs alone.

    balance_from_outputs.py [--limit FRACTION] [output directory] [control file]

The output directory defaults to examples/basin/output, the control file to
basin.ctl next to it (the file the run was started with, or one that names
the same inputs, model time and state directory). The run must start with
the first step of a day and end with the last step of a day.

It reads what the run wrote (the statistics files, the routing's discharge,
abstraction and reservoir files, the state files, the groundwater heads and
grids) and, from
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
The water on its way in the soil model's and surface routing's travel-time
zones and linear storages is in the state files a run leaves in its output
directory (the files that begin with a sub-model's section: the storage
content file, surface routing's own); for the whole run the balance takes
it from them and, at a warm start (read switch 1), from the same files in
the state directory; a cold start begins with them empty. A linear storage
whose outflow per step is q and which keeps m = exp(-dt/k) of its water per
step holds q m / (1 - m). Storages the outputs do not hold (the channels,
the glacier's runoff storages, and within a run's years the runoff
storages) are listed as missing: the residual holds their change.
Without routing the basin's outflow is the soil model's runoff ("qg.sta");
without the soil model the balance is refused.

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

    def reads_state(self, section, file_name):
        """Whether the run started from the section `section` of the state
        file `file_name`: the read switch of the sub-model (the soil model or
        surface routing) is 1. It stands before the line that names the
        file in the sub-model's section (surface routing may have its
        storage statistics between them)."""
        own = "unsatzon_model" if section == "unsatzon_model" else "SurfaceRoutingModel"
        lines = self.section(own)
        for k in range(1, len(lines)):
            words = lines[k].split()
            if not words or words[0] + "_0" != file_name:
                continue
            before = k - 1
            if before > 0 and lines[before].split()[0].endswith(".sta") and own == "SurfaceRoutingModel":
                before -= 1
            return lines[before].split()[0] == "1"
        raise Refusal("the section [%s] of %s names no state file %s"
                      % (own, self.path, file_name[:-2] if file_name.endswith("_0") else file_name))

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
# The runoff storages in the state files
# ----------------------------------------------------------------------------

STATE_SECTIONS = ("[routing_model]", "[unsatzon_model]", "[SurfaceRoutingModel]", "[snow_model]")


def state_files(directory):
    """The names of the state files in a directory: the files whose first
    line heads a sub-model's section of a state."""
    names = []
    if not os.path.isdir(directory):
        return names
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if not os.path.isfile(path) or name.endswith((".asc", ".sta", ".stk", ".sum", ".txt.tmp")):
            continue
        try:
            with open(path, errors="replace") as f:
                first = f.readline().strip()
        except OSError:
            continue
        if first in STATE_SECTIONS:
            names.append(name)
    return names


def state_sections(path):
    """The sections of a state file: name -> its lines up to the empty line
    that ends it."""
    sections, current = {}, None
    with open(path, errors="replace") as f:
        for raw in f:
            line = raw.strip()
            if line in STATE_SECTIONS or (line.startswith("[") and line.endswith("]") and current is None):
                current = line[1:-1]
                sections.setdefault(current, [])
                continue
            if current is None:
                continue
            if not line:
                current = None
                continue
            sections[current].append(line)
    return sections


def numbers(line, count, where):
    """The first `count` numbers of a line of a state section."""
    words = line.split()
    try:
        values = [float(w) for w in words[:count]]
    except ValueError:
        values = []
    if len(values) < count:
        raise Refusal("%s: the line \"%s\" does not begin with %d numbers" % (where, line, count))
    return values


def zone_queues(lines, at, subbasins, where):
    """The water of the travel-time zones and linear storages of one
    section's runoff (tracer 0), from line `at` on: per subbasin rank the
    water still on its way in zones 2 and beyond [mm over the subbasin]
    and the outflows of the direct-runoff and interflow storages [mm per
    step]."""
    if at >= len(lines) or numbers(lines[at], 1, where)[0] != 0:
        raise Refusal("%s: no runoff block (tracer 0) at line %d" % (where, at + 1))
    at += 1
    result = []
    for rank in range(1, subbasins + 1):
        if at >= len(lines):
            raise Refusal("%s: the runoff block ends before subbasin %d" % (where, rank))
        s, zones = numbers(lines[at], 2, where)
        if int(s) != rank or zones < 1:
            raise Refusal("%s: the line \"%s\" is not the zone line of subbasin %d" % (where, lines[at], rank))
        at += 1
        records = []
        for _ in range(int(zones)):
            if at + 1 >= len(lines):
                raise Refusal("%s: the zones of subbasin %d are cut" % (where, rank))
            records.append((numbers(lines[at], 5, where), numbers(lines[at + 1], 5, where)))
            at += 2
        if at + 1 >= len(lines):
            raise Refusal("%s: the storages of subbasin %d are missing" % (where, rank))
        direct, inter = numbers(lines[at], 1, where)[0], numbers(lines[at + 1], 1, where)[0]
        at += 2
        # A zone's sum of weighted runoff becomes mm over the subbasin when
        # divided by the weights a record gathers on its way to the outlet,
        # those of zone 1 after a step.
        transit = 0.0
        for queue in (0, 1):
            whole = records[0][queue][4]
            if whole > 0:
                transit += sum(r[queue][1] for r in records[1:]) / whole
        result.append((transit, direct, inter))
    return result


def linear_store(outflow, retention):
    """The water a linear storage holds [mm] whose outflow per step is
    `outflow` and which keeps `retention` (exp(-dt/k)) of it per step."""
    return outflow * retention / (1.0 - retention) if retention < 1.0 else 0.0


def storage_constants(sections, where):
    """Subbasin codes and the recession constants kelsqd and kelsqi [min]
    from the soil model's section of a state."""
    lines = sections["unsatzon_model"]
    if len(lines) < 9:
        raise Refusal("%s: the section [unsatzon_model] is cut" % where)
    n = int(numbers(lines[0], 1, where)[0])
    return [int(v) for v in numbers(lines[1], n, where)], numbers(lines[2], n, where), numbers(lines[3], n, where)


def runoff_storages(sections, constants, dt_soil, dt_surface, surface_on, fractions, where):
    """The water [mm over the basin] in the soil model's and surface
    routing's travel-time zones and linear storages of the sections of a
    state (a section that is not there holds nothing: a cold start)."""
    codes, kelsqd, kelsqi = constants
    total = 0.0
    for name, first, dt, own in (("unsatzon_model", 9, dt_soil, not surface_on),
                                 ("SurfaceRoutingModel", 2, dt_surface, True)):
        if name not in sections:
            continue
        lines, here = sections[name], "%s [%s]" % (where, name)
        n = int(numbers(lines[0], 1, here)[0]) if lines else 0
        if n != len(codes):
            raise Refusal("%s: %d subbasins, the soil model %d" % (here, n, len(codes)))
        for rank, (transit, direct, inter) in enumerate(zone_queues(lines, first, n, here)):
            held = transit
            # With surface routing on, the soil model's storages pass their input through.
            if own:
                held += linear_store(direct, math.exp(-dt / kelsqd[rank]))
                held += linear_store(inter, math.exp(-dt / kelsqi[rank]))
            total += held * subbasin_fraction(fractions, codes[rank], here)
    return total


def runoff_terms(directory, control, fractions):
    """(change, start, end) [mm over the basin] of the runoff storages of
    the soil model and of surface routing over the run, from the state the
    run wrote at its end and, at a warm start, the state it started from;
    None when the run wrote no such state."""
    end, start = {}, {}
    surface_on = "SurfaceRoutingModel" in control.sections and control.value("SurfaceRoutingModel", 0) != "0"
    # A state of surface routing that a run with surface routing off finds is an older run's.
    counted = ("unsatzon_model", "SurfaceRoutingModel") if surface_on else ("unsatzon_model",)
    for name in state_files(directory):
        sections = state_sections(os.path.join(directory, name))
        for section in counted:
            if section not in sections or section in end:
                continue
            end[section] = sections[section]
            if control.reads_state(section, name):
                path = os.path.join(control.state_directory(), name)
                if not os.path.exists(path):
                    raise Refusal("cannot read %s: the state the run started from (its section [%s])"
                                  % (path, section))
                begun = state_sections(path)
                if section not in begun:
                    raise Refusal("%s has no section [%s]: the state the run started from" % (path, section))
                start[section] = begun[section]
    if "unsatzon_model" not in end:
        return None
    where = os.path.join(directory, "the state at the end")
    constants = storage_constants(end, where)
    dt_soil = control.step_minutes()
    dt_surface = float(control.value("SurfaceRoutingModel", 1)) if surface_on else dt_soil
    held_end = runoff_storages(end, constants, dt_soil, dt_surface, surface_on, fractions, where)
    held_start = runoff_storages(start, constants, dt_soil, dt_surface, surface_on, fractions,
                                 os.path.join(control.state_directory(), "the state at the start"))
    return held_end - held_start, held_start, held_end


def subbasin_fraction(fractions, code, where):
    if code not in fractions:
        raise Refusal("%s: the subbasin %d is in no column of the soil model's statistics" % (where, code))
    return fractions[code]


def area_fractions(path):
    """Subbasin code -> its share of the basin, from the head of a
    statistics file (codes in the first line, shares in the third)."""
    with open(path) as f:
        head = [f.readline() for _ in range(3)]
    codes = [w.strip('"') for w in head[0].split("\t")[4:]]
    shares = head[2].split()[4:]
    fractions = {}
    for code, share in zip(codes, shares):
        try:
            fractions[int(code)] = float(share)
        except ValueError:
            continue
    return fractions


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
    if "unsatzon_model" not in control.sections or control.value("unsatzon_model", 0) == "0":
        raise Refusal("the soil model is off in %s: the balance needs its soil water (sb2.sta) and its "
                      "runoff" % control.path)
    routed = "routing_model" in control.sections and control.value("routing_model", 0) != "0"
    outlet, inflow_names = control.routing() if routed else (None, [])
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
    fluxes_out = [("real evapotranspiration", stat("etr.sta", "real evapotranspiration"), 1.0)]
    if routed:
        fluxes_out.append(("outlet discharge", stat("Qrouted.sta", "routed discharge", column=outlet),
                           step_hours * 3600 * mm))
    else:
        # Without routing the basin's runoff leaves it as the soil model hands it on.
        fluxes_out.append(("runoff (no routing)", stat("qg.sta", "total runoff of the soil model"), 1.0))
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

    runoff = runoff_terms(directory, control, area_fractions(path("sb2.sta")))

    worst = 0.0
    # A storage written as means over several steps is known only as the
    # mean of a period's first and last rows, not at its ends.
    averaged = [entry[0] for entry in storages if not entry[1].per_step()]
    for label, begin, finish in periods:
        whole_run = (begin, finish) == (run_begin, run_end)
        missing = ["channels", "glacier runoff storages"]
        if not whole_run or runoff is None:
            missing.insert(1, "runoff storages of the soil model and of surface routing")
        if averaged:
            missing.append("the difference between the storages at the ends of a period and their means over its "
                           "first and last rows (%s: write them every step, statistics code x001, to close)"
                           % ", ".join(averaged))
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
        if whole_run and runoff is not None:
            # The state at the end of the run holds them, and at a warm start the state it began with.
            terms.append(("runoff storages (soil model, surface routing)", "change", runoff[0]))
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
        print("%-46s %6s %12s" % ("term [mm]", "kind", "value"))
        for name, kind, value in terms:
            print("%-46s %6s %12.3f" % (name, kind, value))
        print("%-46s %6s %12.3f" % ("residual (in - out - change)", "", residual))
        if precipitation > 0:
            print("%-46s %6s %12.5f" % ("residual / precipitation", "", residual / precipitation))
            worst = max(worst, abs(residual) / precipitation)
        if whole_run and runoff is not None:
            print("runoff storages of the soil model and of surface routing (from the states): %.3f mm at the "
                  "start, %.3f mm at the end" % (runoff[1], runoff[2]))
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
