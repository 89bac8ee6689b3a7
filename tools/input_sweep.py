#!/usr/bin/env python3
"""Sets every number of chosen sections of the example basin's control file
(and of chosen input series) in turn to nan, inf, -1, 0 and 1e300, runs a
short copy of the example for each, and counts how the runs end:

  fatal   the run ends with a FATAL entry and a non-zero exit code
  finite  exit code 0 and every number of the text outputs is finite
  other   exit code 0 with a non-finite output, a crash (signal), an exit
          code without a FATAL entry, or no end within the time limit

Usage (from the repository):
  tools/input_sweep.py build/ruvex [--sections coordinates snow_model ...]
                       [--series input/inflow_1.txt:3 ...]
                       [--days 2] [--jobs 3] [--timeout 120] [--values nan inf -1 0 1e300]
--series also sets every number of the first rows of an input series (here
the first 3 rows after the header line) in turn.
Every case that ends as "other" is listed with its section, line and value.

With --malformed the sweep makes every number of the whole control file,
and the header values and a few cells of every text grid of the input, no
number in six ways (trailing letters, a decimal comma, an exponent cut
short, the number doubled, hex, a pair of signs), and duplicates and
deletes every line of the control file in turn; the same for the numbers
of the example's series (station files, inflow, observed discharge: the
station header lines and the first, a middle and the last record of the
run), whose records are duplicated and deleted as well. Each case must end either
with a clean refusal (a FATAL entry and a non-zero exit code) or with
outputs identical to those of the unchanged run:

  fatal      refused with a FATAL entry
  warned     ended early with a WARNING and a distinct exit code (the data
             end before the end date: the steps up to the last record are
             written)
  identical  exit 0 and every output file equal to the unchanged run's
  changed    exit 0 with outputs that differ (a silent wrong result)
  other      a crash, an exit code without FATAL, or a timeout

  tools/input_sweep.py build/ruvex --malformed [--days 1] [--jobs 3]
                       [--kinds numbers lines grids series limits] [--every N]

The kinds reservoir_rules, siltingup and observed change the meaning rather
than the form of a block: the reservoir's rule table (a row count that does
not match the rows, negative releases, repeated volumes, week-day digits
and hours out of range, rows and keyed lines of the wrong length or order,
NUL bytes), the silting-up expressions (method 3 with an expression left
out, given twice, cut or holding a NUL byte; compared with the unchanged
method-3 run) and the observed discharge (hours of the other convention, a
longer step, two-digit years, a missing row, gauges beyond the file or on
no subbasin). Here a case may also end

  warned     exit 0 with a WARNING that the unchanged run does not write

The kind "limits" gives station series beyond the limits of the results
(kelvin, per cent with the scaling factor 1, -999 for a missing value) and
the values of "[output_interval]" lines 2 to 4; such a case is "warned" when
it ends normally with the WARNING that names it.

With --tables the sweep changes the keyed tables (the multilayer land use,
the land-use and soil tables and the tracer lines): every number made no
number in the six ways above, every key misspelt (its last letter dropped)
and given twice, the last value of every list of a fixed length dropped,
and each table's
count made one smaller and one larger. Each case must end as "fatal",
"identical", or "warned" (exit 0 with a WARNING that names the key changed).

  tools/input_sweep.py build/ruvex --tables [--days 1] [--jobs 3]
"""

import argparse
import concurrent.futures
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BASIN = os.path.join(HERE, "..", "examples", "basin")
NUMBER = re.compile(r"(?<![\w.$/])[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?(?![\w./])")
DEFAULT_SECTIONS = ["coordinates", "variable_grids", "soil_table", "substance_transport", "snow_model",
                    "ice_firn", "unsatzon_model", "heat_transfer"]


def shortened(control, days):
    pattern = re.compile(r"\[model_time\]\n((?:.*\n){4})24 .*\n31 .*\n12 .*\n2020 .*\n")
    replaced = pattern.sub("[model_time]\n1\n1\n1\n2019\n24\n%d\n1\n2019\n" % days, control)
    if replaced == control:
        sys.exit("the model time of the example has moved")
    return replaced


def targets(control, sections):
    """(section, line index, start, end) of every number of the sections."""
    lines = control.split("\n")
    found = []
    section = None
    for index, line in enumerate(lines):
        head = re.match(r"\s*\[([^\]]+)\]", line)
        if head:
            section = head.group(1)
            continue
        if section not in sections or line.lstrip().startswith("#"):
            continue
        body = line.split("#", 1)[0]
        for match in NUMBER.finditer(body):
            found.append((section, index, match.start(), match.end()))
    return lines, found


def series_targets(text, rows):
    """(line index, start, end) of every number of the first `rows` rows after the header."""
    lines = text.split("\n")
    found = []
    for index in range(1, min(rows + 1, len(lines))):
        for match in NUMBER.finditer(lines[index]):
            found.append((index, match.start(), match.end()))
    return lines, found


def non_finite_outputs(directory):
    bad = []
    token = re.compile(r"(?i)(?<![\w.])[-+]?(nan|inf|infinity)(?![\w])")
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            if name.endswith((".flt", ".bin", ".stk")) and not name.endswith(".stk"):
                continue
            try:
                with open(path, "r", errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            if token.search(text):
                bad.append(os.path.relpath(path, directory))
    return bad


def run_case(binary, base, lines, case, value, timeout, control):
    """Runs one case: a number of the control file (`lines` are its lines) or,
    when the case's section names an input series, of that series (`lines`
    are then the series' lines and `control` the control file's)."""
    section, index, start, end = case
    work = tempfile.mkdtemp(prefix="sweep_")
    try:
        changed = list(lines)
        changed[index] = lines[index][:start] + value + lines[index][end:]
        if section.startswith("input/"):
            # The input folder of links, the changed series a file of its own.
            os.makedirs(os.path.join(work, "input"))
            for name in os.listdir(os.path.join(base, "input")):
                if "input/" + name != section:
                    os.symlink(os.path.join(base, "input", name), os.path.join(work, "input", name))
            with open(os.path.join(work, section), "w") as f:
                f.write("\n".join(changed))
            with open(os.path.join(work, "basin.ctl"), "w") as f:
                f.write(control)
        else:
            os.symlink(os.path.join(base, "input"), os.path.join(work, "input"))
            with open(os.path.join(work, "basin.ctl"), "w") as f:
                f.write("\n".join(changed))
        os.makedirs(os.path.join(work, "output"))
        try:
            proc = subprocess.run([binary, "basin.ctl"], cwd=work, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            return "other", "timeout"
        diag = ""
        try:
            with open(os.path.join(work, "Ruvex_Diag.xml"), errors="replace") as f:
                diag = f.read()
        except OSError:
            pass
        if proc.returncode < 0:
            return "other", "signal %d" % -proc.returncode
        if proc.returncode != 0:
            if "Program aborted with exit code" in diag:
                return "fatal", ""
            return "other", "exit %d without FATAL" % proc.returncode
        bad = non_finite_outputs(os.path.join(work, "output"))
        if bad:
            return "other", "exit 0, non-finite in " + ", ".join(sorted(bad)[:3])
        return "finite", ""
    finally:
        shutil.rmtree(work, ignore_errors=True)


MALFORMED = {
    "letters": lambda v: v + "abc",
    "comma": lambda v: v.replace(".", ",", 1) if "." in v else v + ",5",
    "cut": lambda v: v + "e",
    "doubled": lambda v: v + v if not re.fullmatch(r"[-+]?\d+", v + v) else v + "+" + v,
    "hex": lambda v: "0x" + v.lstrip("+-"),
    "signs": lambda v: "+-" + v.lstrip("+-"),
    "nul": lambda v: v[:1] + "\0" + v[1:],
}


def outputs_of(directory):
    """Every file under `directory` with its bytes (the diagnostics aside)."""
    found = {}
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


def run_malformed(binary, base, control, grids, timeout):
    """Runs one control file (and grids: name -> text of changed grids) in a
    fresh directory; returns (exit code, diagnostics text, outputs)."""
    work = tempfile.mkdtemp(prefix="sweep_")
    try:
        os.makedirs(os.path.join(work, "input"))
        for name in os.listdir(os.path.join(base, "input")):
            if name not in grids:
                os.symlink(os.path.join(base, "input", name), os.path.join(work, "input", name))
        for name, text in grids.items():
            with open(os.path.join(work, "input", name), "w") as f:
                f.write(text)
        with open(os.path.join(work, "basin.ctl"), "w") as f:
            f.write(control)
        os.makedirs(os.path.join(work, "output"))
        try:
            proc = subprocess.run([binary, "basin.ctl"], cwd=work, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, "timeout", {}
        diag = ""
        try:
            with open(os.path.join(work, "Ruvex_Diag.xml"), errors="replace") as f:
                diag = f.read()
        except OSError:
            pass
        return proc.returncode, diag, outputs_of(os.path.join(work, "output"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


# A WARNING entry of the diagnostics file.
WARNING = re.compile(r'level="2" description= ?"([^"]*)"')


def judge(result, reference, reference_diag=""):
    code, diag, outputs = result
    if code is None:
        return "other", "timeout"
    if code < 0:
        return "other", "signal %d" % -code
    if code != 0:
        fatal = 'level="0"' in diag and "Program aborted with exit code" in diag
        if fatal:
            return "fatal", ""
        if code == 55 and "WARNING: the data of " in diag:
            return "warned", ""
        return "other", "exit %d without FATAL" % code
    if outputs == reference:
        return "identical", ""
    if set(WARNING.findall(diag)) - set(WARNING.findall(reference_diag)):
        return "warned", ""
    differing = sorted(k for k in set(outputs) | set(reference) if outputs.get(k) != reference.get(k))
    return "changed", ", ".join(differing[:3])


def malformed_cases(control, base, kinds, every=1):
    """(kind, label, control text, changed grids) of every case (with
    `every` above 1, of every so many numbers of the control file and of
    the grids, each in all six ways)."""
    cases = []
    lines = control.split("\n")
    counter = [0]

    def chosen():
        counter[0] += 1
        return (counter[0] - 1) % every == 0

    if "numbers" in kinds:
        for index, line in enumerate(lines):
            if line.lstrip().startswith("#"):
                continue
            body = line.split("#", 1)[0]
            for match in NUMBER.finditer(body):
                if not chosen():
                    continue
                for name, mutate in MALFORMED.items():
                    changed = list(lines)
                    value = match.group(0)
                    changed[index] = line[:match.start()] + mutate(value) + line[match.end():]
                    cases.append(("control " + name, "line %d (%s -> %s)" % (index + 1, value, mutate(value)),
                                  "\n".join(changed), {}))
    if "lines" in kinds:
        for index, line in enumerate(lines):
            if line.lstrip().startswith("#") or index == len(lines) - 1:
                continue
            twice = lines[:index + 1] + [line] + lines[index + 1:]
            cases.append(("control duplicated", "line %d (%s)" % (index + 1, line[:40]), "\n".join(twice), {}))
            gone = lines[:index] + lines[index + 1:]
            cases.append(("control deleted", "line %d (%s)" % (index + 1, line[:40]), "\n".join(gone), {}))
    if "grids" in kinds:
        for name in sorted(os.listdir(os.path.join(base, "input"))):
            # The grids the control file names (the others are not read).
            if not name.endswith(".asc") or name not in control:
                continue
            with open(os.path.join(base, "input", name)) as f:
                text = f.read()
            glines = text.split("\n")
            # The six header values, the first and last cell and one in the middle.
            spots = []
            for index in range(min(6, len(glines))):
                match = NUMBER.search(glines[index])
                if match:
                    spots.append((index, match))
            body = [i for i in range(6, len(glines)) if glines[i].strip()]
            for index in ([body[0], body[len(body) // 2], body[-1]] if body else []):
                found = list(NUMBER.finditer(glines[index]))
                if found:
                    spots.append((index, found[0]))
                    spots.append((index, found[-1]))
            for index, match in spots:
                if not chosen():
                    continue
                for kind, mutate in MALFORMED.items():
                    changed = list(glines)
                    value = match.group(0)
                    changed[index] = glines[index][:match.start()] + mutate(value) + glines[index][match.end():]
                    cases.append(("grid " + kind, "%s line %d (%s -> %s)" % (name, index + 1, value, mutate(value)),
                                  control, {name: "\n".join(changed)}))
            # Cut inside the last number, a row with a value too many, a value
            # beyond the header's count on the last line.
            stripped = text.rstrip()
            cases.append(("grid cut", name + " cut inside its last number", control, {name: stripped[:-1]
                          if not stripped[-1].isdigit() or len(stripped.split()[-1]) > 1 else stripped[:-2]}))
            if body:
                changed = list(glines)
                changed[body[0]] = changed[body[0]] + " 1"
                cases.append(("grid extra", name + " one value more in the first row", control,
                              {name: "\n".join(changed)}))
    if "series" in kinds:
        cases += series_cases(control, base)
    if "reservoir_rules" in kinds:
        cases += reservoir_rule_cases(control)
    if "siltingup" in kinds:
        cases += siltingup_cases(control)
    if "observed" in kinds:
        cases += observed_cases(control, base)
    if "limits" in kinds:
        cases += limit_cases(control, base)
    return cases


def replaced_once(text, old, new):
    if old not in text:
        sys.exit("the example has changed: %r is gone" % old)
    return text.replace(old, new, 1)


def reservoir_rule_cases(control):
    """(kind, label, control text, {}) of the reservoir's rule section with
    one meaning changed: the row count, a volume, a release, a day key, a
    week-day mask, an hour, the length or order of a row or keyed line, a
    NUL byte, the section given twice."""
    head = "[abstraction_rule_reservoir_1]\n"
    start = control.index(head) + len(head)
    end = control.index("\n\n", start) + 1
    lines = control[start:end].split("\n")[:-1]
    rows = int(lines[0].split()[0])
    cases = []

    def case(label, changed):
        cases.append(("block reservoir_rules", label, control[:start] + "\n".join(changed) + "\n" + control[end:], {}))

    def numbers(index):
        return list(NUMBER.finditer(lines[index].split("#", 1)[0]))

    def with_number(index, match, value):
        changed = list(lines)
        changed[index] = lines[index][:match.start()] + value + lines[index][match.end():]
        return changed

    first = numbers(0)
    for count in (rows - 1, rows + 1, 0):
        case("row count %d with %d rows" % (count, rows), with_number(0, first[0], str(count)))
    case("a day key left out", with_number(0, first[-1], ""))
    case("a day key more", with_number(0, first[-1], first[-1].group(0) + " 366"))
    case("day keys descending", with_number(0, first[1], "300"))
    for i in range(1, rows + 1):
        found = numbers(i)
        case("row %d: volume -1" % i, with_number(i, found[0], "-1"))
        if i > 1:
            case("row %d: the volume of the row before" % i, with_number(i, found[0], numbers(i - 1)[0].group(0)))
        for match in found[1:]:
            case("row %d: release %s -> -0.4" % (i, match.group(0)), with_number(i, match, "-0.4"))
        for match in found:
            case("row %d: NUL byte after %s" % (i, match.group(0)), with_number(i, match, match.group(0) + "\0" + "0"))
        case("row %d: a number more" % i, with_number(i, found[-1], found[-1].group(0) + " 0.5"))
        case("row %d: a number fewer" % i, with_number(i, found[-1], ""))
    keyed = {key: rows + 1 + k for k, key in enumerate(("WeekDays", "start_hour", "stop_hour"))}
    for key, index in keyed.items():
        found = numbers(index)
        values = (["8", "0", "123456789", "-2"] if key == "WeekDays" else ["25", "-1", "1e300"])
        for match in found:
            for value in values:
                case("%s %s -> %s" % (key, match.group(0), value), with_number(index, match, value))
            case("%s: NUL byte after %s" % (key, match.group(0)), with_number(index, match, match.group(0) + "\0"))
        case("%s: a value more" % key, with_number(index, found[-1], found[-1].group(0) + " 1"))
        case("%s: a value fewer" % key, with_number(index, found[-1], ""))
        case("%s line deleted" % key, lines[:index] + lines[index + 1:])
        case("%s misspelt" % key, [l.replace(key, key.lower().capitalize() + "s") if i == index else l
                                   for i, l in enumerate(lines)])
    start_hours, stop_hours = numbers(keyed["start_hour"]), numbers(keyed["stop_hour"])
    swapped = with_number(keyed["start_hour"], start_hours[-1], stop_hours[-1].group(0))
    swapped[keyed["stop_hour"]] = lines[keyed["stop_hour"]][:stop_hours[-1].start()] + start_hours[-1].group(0) + \
        lines[keyed["stop_hour"]][stop_hours[-1].end():]
    if start_hours[-1].group(0) != stop_hours[-1].group(0):
        case("start and stop hour exchanged", swapped)
    order = list(lines)
    order[keyed["WeekDays"]], order[keyed["start_hour"]] = order[keyed["start_hour"]], order[keyed["WeekDays"]]
    case("WeekDays and start_hour exchanged", order)
    case("the section given twice", lines + [""] + [head.strip()] + lines)
    return cases


# The built-in laws as method-3 expressions: the reference of the silting-up
# cases, which change one expression of it.
SILTING_METHOD_LINE = "sdisp.sta 2024             # method 1"
SILTING_WARM_LINE = "$warm                      # silting-up state grids: read at a warm start\n"
SILTING_EXPRESSIONS = [
    "Z = (O>0) * E * (100*L)^F * K^G * (O + (O<=0))^H;",
    "W = (P>0.05) * ((P<76.2) * (11.89 + 8.73*log10(P + (P<=0.05))) + (P>=76.2)*28.33);",
    "Y = B * K^C * (100*L)^D;",
    "V = (exp(-Z*Q) * (A - Y) + Y) * R / 60;",
]


def silting_method3(control, expressions, opening="{", closing="}", after=""):
    block = "SiltingUpExpressions\n" + opening + "\n" + "".join("  " + e + "\n" for e in expressions) + closing + "\n"
    text = replaced_once(control, SILTING_METHOD_LINE, "3\n" + SILTING_METHOD_LINE)
    return replaced_once(text, SILTING_WARM_LINE, SILTING_WARM_LINE + block + after)


def siltingup_cases(control):
    """(kind, label, control text, {}, reference control) of the silting-up
    section run with method 3 and its expressions changed one at a time,
    judged against the unchanged method-3 run; and of method 1 with a
    method number none of 1 to 3 and a negative rain pause."""
    reference = silting_method3(control, SILTING_EXPRESSIONS)
    cases = []

    def case(label, text, ref=reference):
        cases.append(("block siltingup", label, text, {}, ref))

    for k, e in enumerate(SILTING_EXPRESSIONS):
        name = e.split("=", 1)[0].strip()
        rest = SILTING_EXPRESSIONS[:k] + SILTING_EXPRESSIONS[k + 1:]
        case("%s left out" % name, silting_method3(control, rest))
        case("%s given twice" % name, silting_method3(control, SILTING_EXPRESSIONS[:k + 1] + [e] +
                                                        SILTING_EXPRESSIONS[k + 1:]))
        case("%s without its ;" % name, silting_method3(control, SILTING_EXPRESSIONS[:k] + [e.rstrip(";")] +
                                                         SILTING_EXPRESSIONS[k + 1:]))
        case("%s with a NUL byte" % name, silting_method3(control, SILTING_EXPRESSIONS[:k] +
                                                           [e.replace("=", "=\0", 1)] + SILTING_EXPRESSIONS[k + 1:]))
        case("%s reading an unknown variable" % name,
             silting_method3(control, SILTING_EXPRESSIONS[:k] + [e.replace(";", " + UNKNOWN;")] +
                             SILTING_EXPRESSIONS[k + 1:]))
        case("%s moved behind V" % name, silting_method3(control, rest + [e]))
    case("an empty expression", silting_method3(control, SILTING_EXPRESSIONS[:2] + [";"] + SILTING_EXPRESSIONS[2:]))
    case("no {", silting_method3(control, SILTING_EXPRESSIONS, opening=""))
    case("no }", silting_method3(control, SILTING_EXPRESSIONS, closing=""))
    case("the block given twice", silting_method3(control, SILTING_EXPRESSIONS,
                                                  after="SiltingUpExpressions\n{\n  V = 1;\n}\n"))
    for method in ("0", "4", "-3"):
        case("method %s" % method, replaced_once(control, SILTING_METHOD_LINE, method + "\n" + SILTING_METHOD_LINE),
             None)
    pauses = "20 20                      # [d]"
    for value in ("-1 20", "20 -0.5"):
        case("minimum rain pause %s" % value, replaced_once(control, pauses, value + "                      # [d]"),
             None)
    return cases


def observed_cases(control, base):
    """(kind, label, control text, changed files) of the observed discharge:
    the file with its hours of the other convention, every other row, its
    years in two digits, a row of the run left out or a value with a NUL
    byte; the gauge descriptor beyond the file's columns, on no subbasin,
    with a negative column or given twice."""
    name = "observed_discharge.txt"
    with open(os.path.join(base, "input", name)) as f:
        text = f.read()
    lines = text.split("\n")
    header, rows = lines[:1], [l for l in lines[1:] if l.strip()]
    cases = []

    def series(label, changed_rows):
        cases.append(("block observed", label, control, {name: "\n".join(header + changed_rows) + "\n"}))

    def hour_before(row):
        y, m, d, h, rest = row.split(None, 4)
        return " ".join([y, m, d, str(int(h) - 1), rest])

    series("hours 0 to 23", [hour_before(r) for r in rows])
    series("every other row", rows[::2])
    series("two-digit years", [r[2:] if r.startswith("20") else r for r in rows])
    series("a row of the run left out", rows[:5] + rows[6:])
    series("a value with a NUL byte", rows[:3] + [rows[3] + "\0"] + rows[4:])
    descriptor = "1 1                        # subbasin 1 (the outlet): column 1"
    count = "1                          # gauge descriptors"
    for label, changed in (("gauge column 2 of a one-column file", "1 2"), ("gauge on subbasin 9", "9 1"),
                           ("gauge column -1", "1 -1")):
        cases.append(("block observed", label, replaced_once(control, descriptor, changed + descriptor[3:]), {}))
    twice = replaced_once(replaced_once(control, count, "2" + count[1:]), descriptor, descriptor + "\n" + descriptor)
    cases.append(("block observed", "a subbasin gauged twice", twice, {}))
    return cases


# Cases whose run may end normally with changed outputs when the diagnostics
# hold the WARNING that names the change: label -> text of the WARNING.
EXPECTED_WARNINGS = {}


def station_values(text, change):
    """A station file's text with every value of its records turned by `change`."""
    out = []
    for line in text.split("\n"):
        fields = line.split()
        if len(fields) > 4 and re.match(r"\d{4}$", fields[0]):
            line = " ".join(fields[:4] + ["%.2f" % change(float(v)) for v in fields[4:]])
        out.append(line)
    return "\n".join(out)


def limit_cases(control, base):
    """(kind, label, control text, changed files) of station values beyond the
    limits of the results (kelvin, per cent with the scaling factor 1, a
    missing-value marker within the station nodata bound) and of the values
    of "[output_interval]" that are no number of their line or are taken as
    another; each must be refused or named in a WARNING."""
    cases = []

    def station(name, label, change, warning):
        with open(os.path.join(base, "input", name)) as f:
            text = f.read()
        cases.append(("limits station", label, control, {name: station_values(text, change)}))
        EXPECTED_WARNINGS[label] = warning

    station("temperature.dat", "temperature.dat in kelvin", lambda v: v + 273.15,
            "lay above the upper limit 60 of the results")
    station("temperature.dat", "temperature.dat with -999 for a missing value", lambda v: -999.0,
            "looks like a missing-value marker")
    station("wind_speed.dat", "wind_speed.dat in km/h times 100", lambda v: v * 360,
            "lay above the upper limit")
    scaled = control.replace("0.01                       # scaling factor: % to 1/1",
                             "1                          # scaling factor", 1)
    if scaled != control:
        label = "air_humidity in per cent with the scaling factor 1"
        cases.append(("limits scaling", label, scaled, {}))
        EXPECTED_WARNINGS[label] = "lay above the upper limit 1 of the results"
    interval = re.search(r"\[output_interval\]\n(?:.*\n){3}", control)
    if interval:
        at = interval.end()
        end = control.index("\n", at)
        for value, warning in (("nan", None), ("inf", None), ("-inf", None), ("-1", "-1 is taken as 0"),
                               ("1e300", None), ("0x1", None)):
            label = "[output_interval] line 4 -> %s" % value
            cases.append(("limits interval", label, control[:at] + value + control[end:], {}))
            if warning:
                EXPECTED_WARNINGS[label] = warning
        for line, value, warning in ((2, "5", "5 is taken as 1"), (3, "7", "7 is taken as 0"), (2, "nan", None),
                                     (3, "1.5", None)):
            head = re.search(r"\[output_interval\]\n(?:.*\n){%d}" % (line - 1), control).end()
            stop = control.index("\n", head)
            label = "[output_interval] line %d -> %s" % (line, value)
            cases.append(("limits interval", label, control[:head] + value + control[stop:], {}))
            if warning:
                EXPECTED_WARNINGS[label] = warning
    return cases


SERIES = ["temperature.dat", "precipitation.dat", "air_humidity.dat", "wind_speed.dat", "global_radiation.dat",
          "inflow_1.txt", "observed_discharge.txt"]


def series_cases(control, base):
    """(kind, label, control text, changed files) of the example's series:
    the numbers of the station header lines (altitudes, x, y: the first and
    the last of each), and of the first, a middle and the last record of the
    one-day run (each number of the inflow and observed files, the year, the
    hour and the first and last value of a station file) made malformed in
    the six ways; those records and the first record after the run
    duplicated and deleted."""
    cases = []
    for name in SERIES:
        with open(os.path.join(base, "input", name)) as f:
            text = f.read()
        slines = text.split("\n")
        records = [i for i, line in enumerate(slines) if re.match(r"\s*\d{4}\s", line)]
        header = [i for i in range(records[0]) if NUMBER.search(slines[i])] if records else []
        station = name.endswith(".dat")
        spots = []
        for index in header:
            found = list(NUMBER.finditer(slines[index]))
            spots += [(index, found[0]), (index, found[-1])]
        rows = [records[0], records[11], records[23]] if len(records) > 24 else records[:1]
        for index in rows:
            found = list(NUMBER.finditer(slines[index]))
            chosen = [found[0], found[3], found[4], found[-1]] if station else found
            spots += [(index, match) for match in chosen]
        for index, match in spots:
            for kind, mutate in MALFORMED.items():
                changed = list(slines)
                value = match.group(0)
                changed[index] = slines[index][:match.start()] + mutate(value) + slines[index][match.end():]
                cases.append(("series " + kind, "%s line %d (%s -> %s)" % (name, index + 1, value, mutate(value)),
                              control, {name: "\n".join(changed)}))
        for index in rows + ([records[24]] if len(records) > 24 else []):
            twice = slines[:index + 1] + [slines[index]] + slines[index + 1:]
            cases.append(("series duplicated", "%s line %d (%s)" % (name, index + 1, slines[index][:40]), control,
                          {name: "\n".join(twice)}))
            gone = slines[:index] + slines[index + 1:]
            cases.append(("series deleted", "%s line %d (%s)" % (name, index + 1, slines[index][:40]), control,
                          {name: "\n".join(gone)}))
    return cases


def main_malformed(args, binary):
    base = tempfile.mkdtemp(prefix="sweep_base_")
    try:
        shutil.copytree(os.path.join(BASIN, "input"), os.path.join(base, "input"))
        with open(os.path.join(BASIN, "basin.ctl")) as f:
            control = shortened(f.read(), args.days)
        code, diag, reference = run_malformed(binary, base, control, {}, args.timeout)
        if code != 0:
            sys.exit("the unchanged run fails (exit %s)" % code)
        cases = malformed_cases(control, base, set(args.kinds), args.every)
        # A case may name its own unchanged run (the silting-up cases run
        # method 3); it is run once.
        references = {None: (reference, diag)}
        for case in cases:
            own = case[4] if len(case) > 4 else None
            if own not in references:
                code, own_diag, own_outputs = run_malformed(binary, base, own, {}, args.timeout)
                if code != 0:
                    sys.exit("the unchanged run of a block fails (exit %s)" % code)
                references[own] = (own_outputs, own_diag)
        counts = {}
        others = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(run_malformed, binary, base, case[2], case[3], args.timeout):
                       (case[0], case[1], case[4] if len(case) > 4 else None) for case in cases}
            for future in concurrent.futures.as_completed(futures):
                kind, label, own = futures[future]
                verdict, detail = judge(future.result(), *references[own])
                if verdict == "changed" and EXPECTED_WARNINGS.get(label, "\0") in future.result()[1]:
                    verdict, detail = "warned", ""
                counts.setdefault(kind, {"fatal": 0, "warned": 0, "identical": 0, "changed": 0, "other": 0})[verdict] += 1
                if verdict in ("changed", "other"):
                    others.append("[%s] %s -> %s %s" % (kind, label, verdict, detail))
                    print(others[-1], flush=True)
        total = {"fatal": 0, "warned": 0, "identical": 0, "changed": 0, "other": 0}
        for kind in sorted(counts):
            c = counts[kind]
            for k in total:
                total[k] += c[k]
            print("%-22s fatal %5d  warned %3d  identical %5d  changed %4d  other %4d" %
                  (kind, c["fatal"], c["warned"], c["identical"], c["changed"], c["other"]))
        print("%-22s fatal %5d  warned %3d  identical %5d  changed %4d  other %4d" %
              ("all", total["fatal"], total["warned"], total["identical"], total["changed"], total["other"]))
        for line in sorted(others):
            print("  " + line)
        return 1 if total["changed"] or total["other"] else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


TABLE_SECTIONS = ["multilayer_landuse", "landuse_table", "soil_table", "substance_transport"]
TABLE_KEY = re.compile(r"([A-Za-z_][\w*-]*)\s*=")
TABLE_PAIR = re.compile(r"([A-Za-z_][\w*-]*)\s*=\s*([^;{}=]*?)\s*;")


def table_spans(lines):
    """Section name -> (index of its count line, index after its last line)."""
    spans = {}
    for index, line in enumerate(lines):
        name = line.strip()[1:-1] if line.strip().startswith("[") and line.strip().endswith("]") else None
        if name not in TABLE_SECTIONS:
            continue
        end = index + 1
        while end < len(lines) and not lines[end].strip().startswith("["):
            end += 1
        spans[name] = (index + 1, end)
    return spans


def table_cases(control):
    """(kind, label, control text, key) of every change of the keyed tables;
    `key` is the key a WARNING must name when the run goes on."""
    lines = control.split("\n")
    cases = []

    def changed(index, text):
        copy = list(lines)
        copy[index] = text
        return "\n".join(copy)

    for section, (count_index, end) in sorted(table_spans(lines).items()):
        count = NUMBER.search(lines[count_index])
        for delta in (-1, 1):
            value = str(int(count.group(0)) + delta)
            text = lines[count_index][:count.start()] + value + lines[count_index][count.end():]
            cases.append(("tables count", "%s count %s -> %s" % (section, count.group(0), value),
                          changed(count_index, text), None))
        loose = section == "substance_transport"
        for index in range(count_index + 1, end):
            line = lines[index]
            body = line.split("#", 1)[0]
            if not body.strip():
                continue
            where = "%s line %d" % (section, index + 1)
            for match in NUMBER.finditer(body):
                for name, mutate in MALFORMED.items():
                    value = match.group(0)
                    cases.append(("tables malformed", "%s (%s -> %s)" % (where, value, mutate(value)),
                                  changed(index, line[:match.start()] + mutate(value) + line[match.end():]), None))
            for match in TABLE_KEY.finditer(body):
                key = match.group(1)
                cases.append(("tables misspelt", "%s (%s -> %s)" % (where, key, key[:-1]),
                              changed(index, line[:match.start(1)] + key[:-1] + line[match.end(1):]), key[:-1]))
            if loose:
                # A key with the word after its "=" once more at the line's end.
                for match in re.finditer(r"([A-Za-z_]\w*) = (\S+)", body):
                    cases.append(("tables repeated", "%s (%s twice)" % (where, match.group(1)),
                                  changed(index, line.rstrip() + " " + match.group(0)), match.group(1)))
                continue
            for match in TABLE_PAIR.finditer(body):
                key, value = match.group(1), match.group(2)
                cases.append(("tables repeated", "%s (%s twice)" % (where, key),
                              changed(index, line[:match.end()] + " " + match.group(0) + line[match.end():]), key))
                words = value.replace(",", " ").split()
                # Tillage days are a list of any length: one day less is another input.
                if len(words) > 1 and key != "SoilTillage":
                    cut = value[:value.rstrip().rfind(words[-1])].rstrip().rstrip(",").rstrip()
                    cases.append(("tables short list", "%s (%s: %s -> %s)" % (where, key, value, cut),
                                  changed(index, line[:match.start(2)] + cut + line[match.end(2):]), None))
    return cases


def judge_table(result, reference, key):
    """As judge, and "warned" for a run that went on with a changed result
    and a WARNING naming the changed key."""
    verdict, detail = judge(result, reference)
    warning = r'level="2" description= "[^"]*&quot;%s&quot;' % re.escape(key or "")
    if verdict in ("changed", "identical") and key and re.search(warning, result[1]):
        return "warned", ""
    return verdict, detail


def main_tables(args, binary):
    base = tempfile.mkdtemp(prefix="sweep_base_")
    try:
        shutil.copytree(os.path.join(BASIN, "input"), os.path.join(base, "input"))
        with open(os.path.join(BASIN, "basin.ctl")) as f:
            control = shortened(f.read(), args.days)
        code, _, reference = run_malformed(binary, base, control, {}, args.timeout)
        if code != 0:
            sys.exit("the unchanged run fails (exit %s)" % code)
        cases = table_cases(control)
        verdicts = ("fatal", "warned", "identical", "changed", "other")
        counts = {}
        others = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(run_malformed, binary, base, text, {}, args.timeout): (kind, label, key)
                       for kind, label, text, key in cases}
            for future in concurrent.futures.as_completed(futures):
                kind, label, key = futures[future]
                verdict, detail = judge_table(future.result(), reference, key)
                counts.setdefault(kind, dict.fromkeys(verdicts, 0))[verdict] += 1
                if verdict in ("changed", "other"):
                    others.append("[%s] %s -> %s %s" % (kind, label, verdict, detail))
                    print(others[-1], flush=True)
        total = dict.fromkeys(verdicts, 0)
        for kind in sorted(counts):
            c = counts[kind]
            for k in total:
                total[k] += c[k]
            print("%-22s fatal %5d  warned %3d  identical %5d  changed %4d  other %4d" %
                  ((kind,) + tuple(c[v] for v in verdicts)))
        print("%-22s fatal %5d  warned %3d  identical %5d  changed %4d  other %4d" %
              (("all",) + tuple(total[v] for v in verdicts)))
        for line in sorted(others):
            print("  " + line)
        return 1 if total["changed"] or total["other"] else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--sections", nargs="*", default=DEFAULT_SECTIONS)
    parser.add_argument("--series", nargs="*", default=[])
    parser.add_argument("--values", nargs="*", default=["nan", "inf", "-1", "0", "1e300"])
    parser.add_argument("--days", type=int, default=2)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--malformed", action="store_true")
    parser.add_argument("--tables", action="store_true",
                        help="change the keys, lists, numbers and counts of the keyed tables")
    parser.add_argument("--kinds", nargs="*", default=["numbers", "lines", "grids", "series", "limits"],
                        help="with --malformed: numbers lines grids series, and the blocks reservoir_rules "
                             "siltingup observed, and limits")
    parser.add_argument("--every", type=int, default=1,
                        help="with --malformed: only every so many numbers of the control file and the grids")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if args.malformed:
        return main_malformed(args, binary)
    if args.tables:
        return main_tables(args, binary)

    base = tempfile.mkdtemp(prefix="sweep_base_")
    try:
        shutil.copytree(os.path.join(BASIN, "input"), os.path.join(base, "input"))
        with open(os.path.join(BASIN, "basin.ctl")) as f:
            control = shortened(f.read(), args.days)
        lines, cases = targets(control, set(args.sections))
        jobs = [(lines, case, value) for case in cases for value in args.values]
        for series in args.series:
            name, _, rows = series.partition(":")
            with open(os.path.join(BASIN, name)) as f:
                series_lines, found = series_targets(f.read(), int(rows or 1))
            jobs += [(series_lines, (name, index, start, end), value) for index, start, end in found
                     for value in args.values]
        counts = {}
        others = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(run_case, binary, base, case_lines, case, value, args.timeout, control):
                       (case_lines, case, value) for case_lines, case, value in jobs}
            for future in concurrent.futures.as_completed(futures):
                case_lines, (section, index, start, end), value = futures[future]
                kind, detail = future.result()
                print("%s line %d %s -> %s %s" % (section, index + 1, value, kind, detail), flush=True)
                counts.setdefault(section, {"fatal": 0, "finite": 0, "other": 0})[kind] += 1
                if kind == "other":
                    others.append("[%s] line %d (%s): %s -> %s" % (section, index + 1, case_lines[index][start:end],
                                                                    value, detail))
        total = {"fatal": 0, "finite": 0, "other": 0}
        for section in sorted(counts):
            c = counts[section]
            for k in total:
                total[k] += c[k]
            print("%-22s fatal %4d  finite %4d  other %4d" % (section, c["fatal"], c["finite"], c["other"]))
        print("%-22s fatal %4d  finite %4d  other %4d" % ("all", total["fatal"], total["finite"], total["other"]))
        for line in sorted(others):
            print("  " + line)
        return 1 if total["other"] else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
