"""sonde-inventory: what an output tree of sonde granules holds, and what in it looks wrong.

For every day of the range, OUT/DAY is present, missing, unsettled, stale or
unreadable (:func:`sonde_granule.io.state.day_state`); with its number of
soundings, the share passing sonde_qc, plain or CF, and the version recorded in
product_version. --qc adds the report of suspect values
(:mod:`sonde_granule.calc.qc`), --html a self-contained page of both
(:mod:`.page`).
"""

import argparse
import csv
import datetime
import json
import os
import sys
import time
import warnings

from . import cli

PROGRAM = "sonde-inventory"
STATUSES = ("present", "missing", "unsettled", "stale", "unreadable")
NEEDED = ("missing", "stale")
EXIT_ALL_PRESENT, EXIT_NOT_ALL_PRESENT, EXIT_ERROR = 0, 1, 4
QC_VARIABLE = "sonde_qc"
POSITION_VARIABLES = ("latitude", "longitude")
CONVENTIONS, VERSION_ATTRIBUTE = "Conventions", "product_version"

HELP = """Usage: sonde-inventory [OPTION]... OUT

Lists what an output tree of sonde granules holds. For every day of the range,
OUT/DAY is present (sonde.nc and Collocation_Info.nc in place), missing,
unsettled (a commit or roll-back journal left in it: the next run of the day
settles it), stale (an input file newer than its sonde.nc, or a neighbouring
day's file that an empty stand-in replaced and that is there now) or
unreadable; with its soundings, the share passing sonde_qc, plain or CF, and
the version that made it (the global attribute product_version, else -). A
summary line follows. Only headers and small variables are read; on a
terminal, progress goes to standard error.

The inputs of a day are ARCHIVE's files of the day before, the day and the day
after (--archive, --pattern); without --archive, the links that
sonde-reprocess left in OUT/work/DAY.

Options (--name=value or --name value):
  --from DAY            the first day, yyyymmdd (default: OUT's first day directory)
  --to DAY              the last day (default: OUT's last day directory)
  --archive ARCHIVE     the unified sonde files, to find the stale days
  --pattern P           a day's file name in ARCHIVE, with the conversions of
                        date(1) (default raob_%Y%m%d.file)
  --format text|csv|json  a table and the summary line (default), one CSV line a
                        day, or one JSON document with the summary
  --qc                  add the report of suspect values: per day and over the
                        range, how many of each kind, and examples (day, row,
                        station, variable, level); reads the granules whole
  --examples N          examples of each kind in the report (default 5)
  --html FILE           also write the inventory and the report as one
                        self-contained HTML page, plots included (implies --qc)
  -h, --help            print this text and exit
  --version             print the version and exit

Suspect values: a word at the 16-bit limits (a value that the word 32767 or
-32767 gives by its variable's rule), a level of the merged profile more than
1 m higher than the level above it (pressures that do not fall with
height), a level with the pressure and kind of the level above (repeated), a
temperature outside 150 to 350 K, a mixing ratio outside 0 to 50 g/kg or a
relative humidity outside 0 to 105 %, a station whose launches of a day are
more than 100 km apart, and soundings of one station, date and time.

Exit status: 0 when every day of the range is present, 1 when a day is missing,
unsettled, stale or unreadable, 2 for a wrong command line, 3 when a Debian
package it needs is missing, 4 when the page cannot be written.
"""


# ---- Days ----

def parse_day(text):
    from ..io import days

    try:
        return days.parse_yyyymmdd(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text}: not a day (yyyymmdd)") from None


def day_directories(out):
    from ..io import days as day_names

    days = []
    for name in os.listdir(out):
        if os.path.isdir(os.path.join(out, name)):
            try:
                days.append(day_names.parse_yyyymmdd(name))
            except ValueError:
                pass
    return sorted(days)


def text_attribute(attrs, name):
    value = attrs.get(name)
    return value.rstrip("\0") if isinstance(value, str) else None


def pass_value():
    """The value of sonde_qc that means pass, from the table's flag meanings."""
    from ..io import table

    cf = table.variables().get(QC_VARIABLE, {}).get("cf_attributes", {})
    meanings = str(cf.get("flag_meanings", "pass fail")).split()
    values = cf.get("flag_values", [0, 1])
    values = values.split() if isinstance(values, str) else list(values)
    if "pass" in meanings and len(values) == len(meanings):
        return int(values[meanings.index("pass")])
    return 0


def read_day(options, day):
    """One day's line of the inventory, its suspect values when --qc asks, and its
    launch positions when --html does."""
    import numpy as np

    from ..calc import qc
    from ..io import granule, state

    if options.archive is not None:
        inputs = state.archive_inputs(options.archive, options.pattern, day)
    else:
        inputs = state.work_inputs(options.out, day)
    names = [QC_VARIABLE, *qc.needed_variables()] if options.qc else [QC_VARIABLE]

    def read(path):
        return granule.read_granule(path, names)

    found = state.day_state(options.out, day, inputs=inputs, read=read)
    entry = {"day": found.day, "status": found.state, "soundings": None, "qc_pass": None,
             "qc_share": None, "view": None, "version": None, "note": found.note}
    if found.read is None:
        return entry, None, None
    data = found.read
    entry["soundings"] = data.rows
    entry["view"] = "cf" if "CF" in (text_attribute(data.attrs, CONVENTIONS) or "") else "plain"
    entry["version"] = text_attribute(data.attrs, VERSION_ATTRIBUTE) or "-"
    flags = data.values[QC_VARIABLE]
    entry["qc_pass"] = int(np.count_nonzero(flags == options.pass_value))
    entry["qc_share"] = entry["qc_pass"] / data.rows if data.rows else None
    positions = suspects = None
    if options.qc:
        positions = {name: data.values[name].astype("f8") for name in POSITION_VARIABLES}
        positions["qc"] = flags
        suspects = qc.suspects(data)
    return entry, suspects, positions


# ---- The whole range ----

class Progress:
    """A count of days on standard error, only on a terminal, at most five times a second."""

    def __init__(self, total):
        self.total = total
        self.shown = 0.0
        self.active = sys.stderr.isatty() and total > 1

    def update(self, done):
        now = time.monotonic()
        if self.active and (now - self.shown > 0.2 or done == self.total):
            self.shown = now
            print(f"\r{PROGRAM}: {done}/{self.total} days", end="", file=sys.stderr, flush=True)

    def end(self):
        if self.active:
            print("\r\033[K", end="", file=sys.stderr, flush=True)


def take_inventory(options):
    days = []
    day = options.first
    while day <= options.last:
        days.append(day)
        day += datetime.timedelta(days=1)
    progress = Progress(len(days))
    entries, suspects, positions = [], {}, {}
    for done, day in enumerate(days, 1):
        entry, found, where = read_day(options, day)
        entries.append(entry)
        if found is not None:
            suspects[entry["day"]] = found
        if where is not None:
            positions[entry["day"]] = where
        progress.update(done)
    progress.end()
    return entries, suspects, positions


def summary_of(entries):
    counts = {status: sum(1 for e in entries if e["status"] == status) for status in STATUSES}
    soundings = sum(e["soundings"] or 0 for e in entries)
    passing = sum(e["qc_pass"] or 0 for e in entries)
    return {"days": len(entries), "from": entries[0]["day"], "to": entries[-1]["day"],
            **counts, "soundings": soundings, "qc_pass": passing,
            "qc_share": passing / soundings if soundings else None,
            "needed": [e["day"] for e in entries if e["status"] in NEEDED]}


def qc_summary(suspects):
    """Per day and over the range: the count of each kind."""
    from ..calc.qc import KINDS

    per_day = {day: {kind: len(found[kind]) for kind, _ in KINDS}
               for day, found in sorted(suspects.items())}
    total = {kind: sum(counts[kind] for counts in per_day.values()) for kind, _ in KINDS}
    return per_day, total


def share_text(share):
    return "-" if share is None else f"{100 * share:.1f}%"


def summary_line(summary):
    parts = ", ".join(f"{summary[s]} {s}" for s in STATUSES if summary[s] or s == "present")
    return (f"{summary['days']} day{'s' if summary['days'] != 1 else ''}, {summary['from']} to "
            f"{summary['to']}: {parts}; {summary['soundings']:,} soundings, "
            f"{share_text(summary['qc_share'])} pass {QC_VARIABLE}")


def example_text(example):
    level = "" if example["level"] is None else f" level {example['level']}"
    value = "" if example["value"] is None else f" = {example['value']:g}"
    note = f" ({example['note']})" if example["note"] else ""
    return (f"{example['day']} row {example['row']} station {example['station'] or '-'} "
            f"{example['variable']}{level}{value}{note}")


def write_text(entries, summary, suspects, examples, stream):
    from ..calc.qc import KINDS

    stream.write(f"{'day':<9} {'status':<10} {'soundings':>9} {'pass_qc':>8}  {'view':<5}  version\n")
    for e in entries:
        soundings = "-" if e["soundings"] is None else str(e["soundings"])
        stream.write(f"{e['day']:<9} {e['status']:<10} {soundings:>9} {share_text(e['qc_share']):>8}"
                     f"  {e['view'] or '-':<5}  {e['version'] or '-'}"
                     f"{'  ' + e['note'] if e['note'] else ''}\n")
    stream.write(summary_line(summary) + "\n")
    if suspects is None:
        return
    per_day, total = qc_summary(suspects)
    stream.write("\nSuspect values (days that could be read):\n")
    stream.write(f"{'day':<9}" + "".join(f" {kind:>18}" for kind, _ in KINDS) + "\n")
    for day, counts in per_day.items():
        stream.write(f"{day:<9}" + "".join(f" {counts[kind]:>18}" for kind, _ in KINDS) + "\n")
    stream.write(f"{'total':<9}" + "".join(f" {total[kind]:>18}" for kind, _ in KINDS) + "\n")
    for kind, meaning in KINDS:
        found = [ex for day in per_day for ex in suspects[day][kind]]
        stream.write(f"\n{kind}: {meaning}: {len(found)}\n")
        for ex in found[:examples]:
            stream.write(f"  {example_text(ex)}\n")


FIELDS = ("day", "status", "soundings", "qc_pass", "qc_share", "view", "version", "note")


def write_csv(entries, stream):
    writer = csv.writer(stream, lineterminator="\n")
    writer.writerow(FIELDS)
    for e in entries:
        writer.writerow(["" if e[f] is None else (f"{e[f]:.6f}" if f == "qc_share" else e[f])
                         for f in FIELDS])


def report_json(entries, summary, suspects, examples):
    from ..calc.qc import KINDS

    document = {"days": entries, "summary": summary}
    if suspects is not None:
        per_day, total = qc_summary(suspects)
        document["qc"] = {
            "kinds": {kind: meaning for kind, meaning in KINDS},
            "per_day": per_day, "total": total,
            "examples": {kind: [ex for day in per_day for ex in suspects[day][kind]][:examples]
                         for kind, _ in KINDS}}
    return document


# ---- Command line ----

def parse_arguments(argv):
    parser = cli.ArgumentParser(PROGRAM, HELP)
    parser.add_argument("out", metavar="OUT")
    parser.add_argument("--from", dest="first", type=parse_day, metavar="DAY")
    parser.add_argument("--to", dest="last", type=parse_day, metavar="DAY")
    parser.add_argument("--archive", metavar="DIR")
    parser.add_argument("--pattern", metavar="P")
    parser.add_argument("--format", choices=("text", "csv", "json"), default="text")
    parser.add_argument("--qc", action="store_true")
    parser.add_argument("--examples", type=int, default=5, metavar="N")
    parser.add_argument("--html", metavar="FILE")
    options = parser.parse_args(argv)
    if not os.path.isdir(options.out):
        parser.error(f"OUT {options.out} is not a directory")
    if options.archive is not None and not os.path.isdir(options.archive):
        parser.error(f"--archive {options.archive} is not a directory")
    if options.pattern is not None and "%" not in options.pattern:
        parser.error(f"--pattern {options.pattern} holds no date conversion")
    if options.examples < 0:
        parser.error("--examples needs a number from 0")
    if options.first is None or options.last is None:
        days = day_directories(options.out)
        if not days:
            parser.error(f"OUT {options.out} holds no day directory; give --from and --to")
        options.first = options.first or days[0]
        options.last = options.last or days[-1]
    if options.first > options.last:
        parser.error(f"--from {options.first:%Y%m%d} is after --to {options.last:%Y%m%d}")
    options.qc = options.qc or options.html is not None
    return options


def show_warning(message, category, filename, lineno, file=None, line=None):
    sys.stderr.write(f"{PROGRAM}: {message}\n")


def main(argv=None):
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    modules = [("netCDF4", "python3-netcdf4"), ("numpy", "python3-numpy")]
    if options.html is not None:
        modules.append(("matplotlib", "python3-matplotlib"))
    cli.require(PROGRAM, modules)
    from ..io import state, table

    warnings.showwarning = show_warning
    try:
        options.pattern = options.pattern or state.default_archive_pattern()
        options.pass_value = pass_value()
        entries, suspects, positions = take_inventory(options)
    except (table.TableMissingError, ValueError) as error:
        return cli.fail(PROGRAM, str(error), EXIT_ERROR)
    summary = summary_of(entries)
    if not options.qc:
        suspects = None
    try:
        if options.format == "text":
            write_text(entries, summary, suspects, options.examples, sys.stdout)
        elif options.format == "csv":
            write_csv(entries, sys.stdout)
        else:
            json.dump(report_json(entries, summary, suspects, options.examples), sys.stdout, indent=1)
            sys.stdout.write("\n")
        sys.stdout.flush()
    except BrokenPipeError:
        # A closed standard output (| head): nothing more to say, and no complaint at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_NOT_ALL_PRESENT
    if options.html is not None:
        from . import page

        from ..io import output

        try:
            page.write_page(options.html, entries, summary, suspects, positions, options.examples)
        except output.Interrupted as interruption:
            return cli.fail(PROGRAM, str(interruption), interruption.status)
        except OSError as error:
            return cli.fail(PROGRAM, str(output.failure(options.html, error)), EXIT_ERROR)
    return EXIT_ALL_PRESENT if summary["present"] == summary["days"] else EXIT_NOT_ALL_PRESENT
