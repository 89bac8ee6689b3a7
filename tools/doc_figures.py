#!/usr/bin/env python3
"""Prints every figure that the README, the manual and the tutorial give of
the example basin and of the tutorial's basin, computed from what the program
writes now, so that a change to the model can check them.

    doc_figures.py [--build DIR] [--work DIR] [--parts example,state,tutorial] [--jobs N] [--keep]

It runs from the repository's root. Each run goes into a copy of its inputs
and control files under the work directory (default build/doc_figures/,
emptied first, removed at the end unless --keep):

- half: the balance program on examples/basin/basin.ctl with the end of
  `[model_time]` at 30 June 2019 (the README's January to June table, and
  the balance from the outputs of that run);
- years: the balance program on the two years (the ledgers per year, the
  soil model's and the aquifer's yearly figures, the control point's heads,
  the balance from the outputs of 2019, 2020 and the run);
- amounts: the balance program with every tracer held as an amount;
- cold: `ruvex` on the two years from a cold start (`$set $warm = 0`), and
  the balance from its outputs;
- tutorial: step 1 (its progress line), steps 4 and 5 of docs/tutorial/ and
  the balance from their outputs; step 5 with its three storages written as
  daily means; step 4 with a negative kelsqlat and Q0 0.5 (the baseflow that
  drains the profile).

The example's four runs go --jobs at a time (default 4, two threads each);
on a quiet machine of four cores all four side by side take about ten
minutes, on a busy or small one give --jobs 1 or 2. Every figure is printed
on a line of its own, "<where it stands>: <what> = <value>", in the order of
the texts; a figure that the texts round is printed to one more digit.
"""

import argparse
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import balance_from_outputs as bfo  # noqa: E402

BASIN = os.path.join("examples", "basin")
TUTORIAL = os.path.join("docs", "tutorial")
END_2020 = ("24                         # end hour\n31                         # end day\n"
            "12                         # end month\n2020")
END_JUNE = ("24                         # end hour\n30                         # end day\n"
            "6                          # end month\n2019")


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    if old not in text:
        sys.exit("doc_figures.py: %s has no line %r" % (path, old.splitlines()[0]))
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


def basin_copy(work, name):
    directory = os.path.join(work, name)
    os.makedirs(os.path.join(directory, "output"))
    shutil.copyfile(os.path.join(BASIN, "basin.ctl"), os.path.join(directory, "basin.ctl"))
    shutil.copytree(os.path.join(BASIN, "input"), os.path.join(directory, "input"))
    return directory


def start(command, directory, threads=2):
    environment = dict(os.environ, OMP_NUM_THREADS=str(threads))
    environment.pop("RUVEX_START_PAUSE", None)
    log = open(os.path.join(directory, "console.txt"), "w")
    return subprocess.Popen(command, cwd=directory, stdout=log, stderr=subprocess.STDOUT, env=environment)


def wait(process, directory, codes=(0,)):
    """The run's console text, once it has ended with one of `codes`; its processor time [s] is
    kept in `process.cpu_seconds`."""
    _, status, usage = os.wait4(process.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    process.returncode = code
    process.cpu_seconds = usage.ru_utime + usage.ru_stime
    if code not in codes:
        with open(os.path.join(directory, "console.txt")) as f:
            tail = f.read()[-2000:]
        sys.exit("doc_figures.py: the run in %s ended with code %d:\n%s" % (directory, code, tail))
    with open(os.path.join(directory, "console.txt")) as f:
        return f.read()


def say(where, what, value, unit=""):
    print("%s: %s = %s%s" % (where, what, value, (" " + unit) if unit else ""))


# --- the balance program's tables -------------------------------------------------------------

def ledger_tables(text):
    """The balance program's tables: {title: {term: (kind, value)}}. A table is a title line
    ("basin, 2019 (...)", "tracer chl (non_evaporating), subbasin 1, ..."), a header line and
    one line a term, its columns two or more blanks apart: name, kind, value and, for a store,
    what it held at the start and the end; the residual lines have no kind."""
    tables, rows = {}, None
    for line in text.splitlines():
        if not line.strip():
            rows = None
            continue
        if rows is None:
            if line.startswith("the ledgers"):
                continue
            rows = tables.setdefault(line.strip(), {})
            continue
        fields = re.split(r"\s{2,}", line.strip())
        if fields[0].startswith("term ["):
            continue
        try:
            if len(fields) >= 3:
                rows[fields[0]] = (fields[1], float(fields[2]))
            elif len(fields) == 2:
                rows[fields[0]] = ("", float(fields[1]))
        except ValueError:
            pass
    return tables


def ledger_table(where, text):
    """The basin's water ledger of the run: every term with its kind and value [mm]."""
    tables = ledger_tables(text)
    basin = [title for title in tables if title.startswith("basin, ") and "the run" in title]
    basin = basin or [title for title in tables if title.startswith("basin, ")]
    for name, (kind, value) in tables[basin[-1]].items():
        say(where, "%s (%s)" % (name, kind or "-"), "%.4g" % value if "/" in name else "%.2f" % value, "mm")


def closing_lines(text):
    return [line for line in text.splitlines() if line.startswith("the ledgers")]


def worst_residuals(text):
    """The largest |residual| / precipitation of the basin's water ledgers and of the subbasins',
    and the largest |residual| / what moved of the tracer ledgers, over every table the balance
    program printed."""
    basin, subbasins, tracer = 0.0, 0.0, 0.0
    for title, rows in ledger_tables(text).items():
        if title.startswith("tracer "):
            tracer = max(tracer, abs(rows.get("residual / what moved", ("", 0.0))[1]))
        elif title.startswith("subbasin "):
            subbasins = max(subbasins, abs(rows.get("residual / precipitation", ("", 0.0))[1]))
        else:
            basin = max(basin, abs(rows.get("residual / precipitation", ("", 0.0))[1]))
    return basin, subbasins, tracer


# --- outputs ----------------------------------------------------------------------------------

def statistic(directory, name, control, begin, column="tot_average"):
    mean = control.statistic(name)[0]
    step_hours = control.step_minutes() / 60.0
    return bfo.Statistic(os.path.join(directory, "output", name), name, begin, step_hours, column=column,
                         mean=mean)


def year_span(year):
    return bfo.moment(year, 1, 1, 0), bfo.moment(year, 12, 31, 24)


def balance_from_outputs(directory, control_name="basin.ctl", output="output"):
    """The terms of balance_from_outputs.py per period: {period label: {term: value}}."""
    result = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "balance_from_outputs.py"),
                             os.path.join(directory, output), os.path.join(directory, control_name)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("doc_figures.py: balance_from_outputs.py on %s: %s%s" % (directory, result.stdout,
                                                                         result.stderr))
    periods, label = {}, None
    for line in result.stdout.splitlines():
        match = re.match(r"^basin, (.*), from the outputs alone", line)
        if match:
            label = match.group(1)
            periods[label] = {}
            continue
        match = re.match(r"^(.*?)\s+(in|out|change)?\s*(-?[0-9.]+)$", line)
        if match and label:
            periods[label][match.group(1).strip()] = float(match.group(3))
        match = re.match(r"^runoff storages .*: (-?[0-9.]+) mm at the start, (-?[0-9.]+) mm at the end", line)
        if match and label:
            periods[label]["runoff storages at the start"] = float(match.group(1))
            periods[label]["runoff storages at the end"] = float(match.group(2))
    return periods


def outputs_table(where, periods):
    """The README's table of the balance from the outputs."""
    for label, terms in periods.items():
        get = lambda *names: sum(v for k, v in terms.items() if any(k.startswith(n) for n in names))
        inputs = get("precipitation", "glacier ice melt", "glacier firn melt", "inflow from")
        say(where, "%s: precipitation + ice and firn melt + spring inflow" % label, "%.1f" % inputs, "mm")
        say(where, "%s: real evapotranspiration" % label, "%.1f" % get("real evapotranspiration"), "mm")
        say(where, "%s: outlet discharge + abstractions" % label, "%.1f" % get("outlet discharge", "abstractions"),
            "mm")
        say(where, "%s: change of snow, interception, soil, surface water, reservoir" % label,
            "%.1f" % get("snow", "interception", "soil columns", "water on the surface", "reservoir"), "mm")
        if "runoff storages (soil model, surface routing)" in terms:
            say(where, "%s: runoff storages (from the states)" % label,
                "%.2f" % terms["runoff storages (soil model, surface routing)"], "mm")
        aquifer = [v for k, v in terms.items() if k.startswith("aquifer")]
        if aquifer:
            say(where, "%s: aquifer (layer 2)" % label, "%.2f" % sum(aquifer), "mm")
        say(where, "%s: residual" % label, "%.2f" % terms.get("residual (in - out - change)", float("nan")), "mm")
        share = terms.get("residual / precipitation", float("nan"))
        say(where, "%s: residual / precipitation" % label, "%.3f" % (100 * share), "%")


# --- the parts --------------------------------------------------------------------------------

def example(args, work):
    ruvex = os.path.abspath(os.path.join(args.build, "ruvex"))
    balance = os.path.abspath(os.path.join(args.build, "ruvex_balance"))
    half, years, amounts, cold = (basin_copy(work, n) for n in ("half", "years", "amounts", "cold"))
    edit(os.path.join(half, "basin.ctl"), END_2020, END_JUNE)
    # Its tracers' statistics every step, for the loads at the outlet.
    for _ in range(2):
        edit(os.path.join(half, "basin.ctl"), "statcode = 2024 gridcode", "statcode = 2001 gridcode")
    edit(os.path.join(cold, "basin.ctl"), "$set $warm = 1", "$set $warm = 0")
    commands = [([balance, "basin.ctl"], half), ([balance, "basin.ctl"], years),
                ([balance, "-non_evaporating", "basin.ctl"], amounts),
                ([ruvex, "basin.ctl", "-diagfile:output/diag.xml"], cold)]
    # At most --jobs runs at once, each waited for in the order it was started.
    runs, texts, running = [], [None] * len(commands), []
    for k, (command, directory) in enumerate(commands):
        if len(running) >= args.jobs:
            j = running.pop(0)
            texts[j] = wait(runs[j][0], runs[j][1])
        runs.append((start(command, directory), directory))
        running.append(k)
    for j in running:
        texts[j] = wait(runs[j][0], runs[j][1])
    say("README, The example basin", "processor time of the two years (the cold start's run, two threads)",
        "%.0f" % runs[3][0].cpu_seconds, "s")
    half_text, years_text, amounts_text, _ = texts

    where = "README, Its water balance"
    ledger_table(where + ", January to June 2019", half_text)
    for title in closing_lines(half_text) + closing_lines(years_text) + closing_lines(amounts_text):
        say(where, "closing line", title)
    for name, text in (("January to June", half_text), ("two years", years_text),
                       ("two years, every tracer as an amount", amounts_text)):
        water, subbasins, tracer = worst_residuals(text)
        say(where, "%s: largest |residual| / precipitation of the basin's water ledgers" % name, "%.1e" % water)
        say(where, "%s: largest |residual| / precipitation of a subbasin's water ledger" % name,
            "%.1e" % subbasins)
        say(where, "%s: largest |residual| / what moved of a tracer ledger" % name, "%.1e" % tracer)

    control = bfo.Control(os.path.join(years, "basin.ctl"))
    begin = bfo.moment(2019, 1, 1, 0)
    flux = lambda name, year: statistic(years, name, control, begin).flux(*year_span(year))
    for year in (2019, 2020):
        recharge, baseflow = flux("gwn.sta", year), flux("qb.sta", year)
        total, interflow = flux("qgsr.sta", year), flux("qisr.sta", year)
        say(where, "%d: recharge of the aquifer (gwn.sta)" % year, "%.0f" % recharge, "mm")
        say(where, "%d: groundwater into the channels (qb.sta)" % year, "%.0f" % baseflow, "mm")
        say(where, "%d: runoff surface routing hands to the routing (qgsr.sta)" % year, "%.0f" % total, "mm")
        say(where, "%d: baseflow share of that runoff" % year, "%.1f" % (100 * baseflow / total), "%")
        say(where, "%d: interflow (qisr.sta)" % year, "%.0f" % interflow, "mm")
        say(where, "%d: interflow share of that runoff" % year, "%.1f" % (100 * interflow / total), "%")
        snow = statistic(years, "snow_storage.sta", control, begin)
        first, last = year_span(year)
        before = snow.at(first, year == 2019) if year == 2019 else snow.at(first, False)
        say(where, "%d: change of the snow (snow_storage.sta)" % year, "%.0f" % (snow.at(last, False) - before),
            "mm")
    control_point(where, years)
    outputs = balance_from_outputs(years)
    outputs.update(balance_from_outputs(half))
    outputs_table(where + ", from the outputs", outputs)
    cold_outputs = balance_from_outputs(cold)
    for label, terms in cold_outputs.items():
        say(where + ", from a cold start", "%s: residual" % label,
            "%.2f" % terms.get("residual (in - out - change)", float("nan")), "mm")
        say(where + ", from a cold start", "%s: residual / precipitation" % label,
            "%.3f" % (100 * terms.get("residual / precipitation", float("nan"))), "%")
    irrigation(where, half, control)
    loads("manual, Outputs, Tracers", half)


def irrigation(where, directory, control):
    begin = bfo.moment(2019, 1, 1, 0)
    finish = bfo.moment(2019, 6, 30, 24)
    total = 0.0
    for name in ("irrigation_sw.sta",):
        total += statistic(directory, name, control, begin).flux(begin, finish)
    say(where + ", January to June 2019", "irrigation from the rivers and the reservoir", "%.2f" % total, "mm")


def loads(where, directory):
    """The load at the outlet from hourly concentrations and discharges, against the product of
    their daily means, January to June 2019."""
    control = bfo.Control(os.path.join(directory, "basin.ctl"))
    outlet, _ = control.routing()
    discharge, _ = bfo.read_table(os.path.join(directory, "output", "Qrouted.sta"), "routed discharge")
    names = bfo.read_table(os.path.join(directory, "output", "Qrouted.sta"), "routed discharge")[1]
    q = {tuple(r[:4]): r[4 + names.index(outlet)] for r in discharge}
    for tracer in ("chl", "tri"):
        rows, columns = bfo.read_table(os.path.join(directory, "output", "tracer_%srouti.sta" % tracer),
                                       "the routed water's concentration")
        column = columns.index(outlet)
        hourly, days = 0.0, {}
        for r in rows:
            flow = q[tuple(r[:4])]
            hourly += r[4 + column] * flow
            day = days.setdefault((r[0], r[1], r[2]), [[], []])
            day[0].append(r[4 + column])
            day[1].append(flow)
        daily = sum(statistics.mean(c) * statistics.mean(f) * len(c) for c, f in days.values())
        say(where, "%s at the outlet, January to June 2019: load from daily means / load from hourly values - 1"
            % tracer, "%.2f" % (100 * (daily / hourly - 1)), "%")


def control_point(where, directory):
    """The lower layer's head at the control point, month by month."""
    path = os.path.join(directory, "output", "gw_control_point.txt")
    rows, names = bfo.read_table(path, "the groundwater control point")
    # The columns give each layer's heads as "[lr: <layer>, <k>]", the control cell first.
    column = [i for i, name in enumerate(names) if name.endswith("[lr: 2, 1]")]
    if not column:
        sys.exit("doc_figures.py: %s has no column of the lower layer's head" % path)
    column = column[0]
    months = {}
    for r in rows:
        if r[0] == 2019:
            months.setdefault(r[1], []).append(r[4 + column])
    for month in sorted(months):
        values = months[month]
        say(where, "control point, lower layer, 2019-%02d: mean, lowest, highest head" % month,
            "%.2f, %.2f, %.2f" % (statistics.mean(values), min(values), max(values)), "m")


def read_grid(path):
    with open(path) as f:
        lines = f.read().splitlines()
    header = {}
    for line in lines[:6]:
        key, value = line.split()[:2]
        header[key.lower()] = float(value)
    values = [float(v) for line in lines[6:] for v in line.split()]
    return header, values


def state(args, work):
    """The spun-up state kept in examples/basin/input/."""
    where = "README, The example basin (the spun-up state)"
    inputs = os.path.join(BASIN, "input")
    _, dem = read_grid(os.path.join(inputs, "dem.asc"))
    _, zones = read_grid(os.path.join(inputs, "zones.asc"))
    _, heads = read_grid(os.path.join(inputs, "gw_head_2.asc"))
    _, heads1 = read_grid(os.path.join(inputs, "gw_head_1.asc"))
    _, depth = read_grid(os.path.join(inputs, "river_depth.asc"))
    control = bfo.Control(os.path.join(BASIN, "basin.ctl"))
    thickness = aquifer_thickness(control)
    cells = [i for i, z in enumerate(zones) if z != -9999]
    # The lower layer's top lies `thickness` below the soil's bottom; its saturated height is the
    # head above its bottom, at most its thickness.
    bottom = aquifer_bottom(inputs, control, dem)
    saturated = {i: max(0.0, min(thickness, heads[i] - bottom[i])) for i in cells}
    channel = [i for i in cells if depth[i] > 0]
    low = [i for i in channel if dem[i] < 700]
    middle = [i for i in channel if 700 <= dem[i] < 1000]
    if low:
        say(where, "channel cells below 700 m: median saturated height of the aquifer",
            "%.2f of %g" % (statistics.median(saturated[i] for i in low), thickness), "m")
        say(where, "channel cells below 700 m holding more than 5 cm", "%d of %d" %
            (sum(1 for i in low if saturated[i] > 0.05), len(low)))
    if middle:
        say(where, "channel cells between 700 and 1000 m: median saturated height",
            "%.2f" % statistics.median(saturated[i] for i in middle), "m")
    water = [saturated[i] * storage_coefficient(control) for i in cells]
    say(where, "cells whose aquifer holds less than 1 cm of water", "%.1f" %
        (100.0 * sum(1 for w in water if w < 0.01) / len(cells)), "%")
    for layer, h in ((1, heads1), (2, heads)):
        highest = max(h[i] - dem[i] for i in cells)
        say(where, "layer %d: highest head above the surface" % layer, "%.3f" % highest, "m")


def storage_coefficient(control):
    for section in control.sections.values():
        for line in section:
            words = line.split()
            if len(words) >= 4 and words[1] == "gw_storage_coeff_2":
                return float(words[3])
    return 0.2


def layer_thickness(control, layer):
    """The thickness of groundwater layer `layer` [m], the value of its grid line in the control
    file ("aquifer_thickness_2.asc aquifer_thickness_2 0 5": read 0, created with 5)."""
    for section in control.sections.values():
        for line in section:
            words = line.split()
            if len(words) >= 4 and words[1] == "aquifer_thickness_%d" % layer:
                return float(words[3])
    sys.exit("doc_figures.py: the control file gives no thickness of groundwater layer %d" % layer)


def aquifer_thickness(control):
    return layer_thickness(control, 2)


def soil_depths(control):
    """The depth of each soil type's profile [m] by its code: the sum over its horizons of their
    layer counts times their layers' thickness ("layers = 2 2 2; thickness = 0.1 0.3 0.5;")."""
    depths, code, keys = {}, None, {}
    for line in control.section("soil_table"):
        words = line.replace("{", " { ").split()
        if "{" in words and words[0].lstrip("-").isdigit():
            code, keys = int(words[0]), {}
        for key, value in re.findall(r"(\w+)\s*=\s*([^;]*);", line):
            if key in ("layers", "thickness"):
                keys[key] = [float(v) for v in value.split()]
        if "}" in words and code is not None:
            depths[code] = sum(n * d for n, d in zip(keys["layers"], keys["thickness"]))
            code = None
    return depths


def aquifer_bottom(inputs, control, dem):
    """The lower layer's bottom: the soil (groundwater layer 1, as deep as the soil's profile) and
    the aquifer (layer 2) below the surface."""
    _, soils = read_grid(os.path.join(inputs, "soils.asc"))
    depth = soil_depths(control)
    below = layer_thickness(control, 2)
    return [z - (depth[int(s)] if int(s) in depth else 0.0) - below for z, s in zip(dem, soils)]


def tutorial(args, work):
    where = "tutorial"
    ruvex = os.path.abspath(os.path.join(args.build, "ruvex"))
    directory = os.path.join(work, "tutorial")
    shutil.copytree(TUTORIAL, directory)
    os.makedirs(os.path.join(directory, "output"), exist_ok=True)
    # Step 5 once more with its three storages written as daily means (code 2024).
    averaged = "step5_daily_storages.ctl"
    shutil.copyfile(os.path.join(directory, "step5_routing.ctl"), os.path.join(directory, averaged))
    for name in ("snow_storage.sta", "interception_storage.sta", "sb2.sta"):
        with open(os.path.join(directory, averaged)) as f:
            text = f.read()
        text = re.sub(r"^(%s\s+)2001" % re.escape(name), r"\g<1>2024", text, count=1, flags=re.M)
        with open(os.path.join(directory, averaged), "w") as f:
            f.write(text)
    # Step 1: the progress line after the first day.
    console = wait(start([ruvex, "step1_grids.ctl", "-diagfile:output/diag.xml"], directory, threads=1), directory)
    first_day = [line for line in console.splitlines() if line.startswith("run 1.3.2020 24. h: ")]
    say(where, "step1_grids.ctl: progress line after the first day", first_day[0] if first_day else "none")
    for step in ("step4_soil.ctl", "step5_routing.ctl", averaged):
        wait(start([ruvex, step, "-diagfile:output/diag.xml"], directory, threads=1), directory)
        periods = balance_from_outputs(directory, step)
        for label, terms in periods.items():
            for name in ("precipitation", "real evapotranspiration", "outlet discharge", "runoff (no routing)",
                         "residual (in - out - change)", "residual / precipitation"):
                if name in terms:
                    value = terms[name] * (100 if "/" in name else 1)
                    say(where, "%s, %s: %s" % (step, label, name), "%.3f" % value, "%" if "/" in name else "mm")
            if "runoff storages at the end" in terms:
                say(where, "%s: the soil model's interflow storages at the end" % step,
                    "%.2f" % terms["runoff storages at the end"], "mm")
        if step == "step4_soil.ctl":
            control = bfo.Control(os.path.join(directory, step))
            begin = bfo.moment(*control.model_time()[0][:3], 0)
            for name, what, unit in (("gwstand.sta", "groundwater table (daily means)", "m"),
                                     ("qb.sta", "baseflow (daily means)", "mm per hour"),
                                     ("sb2.sta", "water in the profile", "mm")):
                rows = statistic(directory, name, control, begin).rows
                values = [v for _, v, _ in rows]
                say(where, "%s: %s, lowest and highest" % (step, what),
                    "%.3f to %.3f" % (min(values), max(values)), unit)
    draining(where, ruvex, directory)


def draining(where, ruvex, directory):
    """Step 4 with a negative kelsqlat and Q0 0.5 mm per hour: the baseflow of every step whatever
    the water table, and how far the table falls in the ten days."""
    drained = os.path.join(directory, "drained")
    shutil.copytree(os.path.join(directory, "input"), os.path.join(drained, "input"))
    os.makedirs(os.path.join(drained, "output"))
    shutil.copyfile(os.path.join(directory, "step4_soil.ctl"), os.path.join(drained, "step4_soil.ctl"))
    control_path = os.path.join(drained, "step4_soil.ctl")
    edit(control_path, "0.5 0.5                    # kelsqlat", "-0.5 -0.5                  # kelsqlat")
    edit(control_path, "0.2 0.2                    # QB-Red.Faktor", "0.5 0.5                    # QB-Red.Faktor")
    wait(start([ruvex, "step4_soil.ctl", "-diagfile:output/diag.xml"], drained, threads=1), drained)
    control = bfo.Control(control_path)
    begin = bfo.moment(*control.model_time()[0][:3], 0)
    baseflow = [v for _, v, _ in statistic(drained, "qb.sta", control, begin).rows]
    table = [v for _, v, _ in statistic(drained, "gwstand.sta", control, begin).rows]
    say(where, "step4_soil.ctl with kelsqlat -0.5 m and Q0 0.5: baseflow (daily means x 24)",
        "%.2f to %.2f" % (24 * min(baseflow), 24 * max(baseflow)), "mm a day")
    say(where, "step4_soil.ctl with kelsqlat -0.5 m and Q0 0.5: the table's fall from the first day's mean to "
        "the last day's", "%.3f" % (table[0] - table[-1]), "m")


def main():
    parser = argparse.ArgumentParser(description="Prints every figure the README, the manual and the tutorial "
                                                 "give, from what the program writes now.")
    parser.add_argument("--build", default="build", help="the build directory with ruvex and ruvex_balance")
    parser.add_argument("--work", default=os.path.join("build", "doc_figures"))
    parser.add_argument("--parts", default="example,state,tutorial")
    parser.add_argument("--keep", action="store_true", help="keep the runs' directories")
    parser.add_argument("--jobs", type=int, default=4, help="how many of the example's runs go at once (1 to 4)")
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    if not os.path.isdir(BASIN):
        sys.exit("doc_figures.py: run it from the repository's root")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    parts = args.parts.split(",")
    for name, part in (("state", state), ("tutorial", tutorial), ("example", example)):
        if name in parts:
            part(args, args.work)
    if not args.keep:
        shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
