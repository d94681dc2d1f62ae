"""sonde-inventory: what an output tree of sonde granules holds, and what in it looks wrong.

For every day of the range, OUT/DAY is present, missing, unsettled, stale,
unreadable or unknown (:func:`sonde_granule.io.state.day_state`); with its number of
soundings, the share passing sonde_qc, plain or CF, and the version recorded in
product_version. --qc adds the report of suspect values
(:mod:`sonde_granule.calc.qc`), --html a self-contained page of both
(:mod:`.page`).
"""

import argparse
import csv
import datetime
import json
import math
import os
import sys
import time
import warnings

from . import cli

PROGRAM = "sonde-inventory"
STATUSES = ("present", "missing", "unsettled", "stale", "unreadable", "unknown")
NEEDED = ("missing", "stale")
EXIT_ALL_PRESENT, EXIT_NOT_ALL_PRESENT, EXIT_ERROR = 0, 1, 4
QC_VARIABLE = "sonde_qc"
POSITION_VARIABLES = ("latitude", "longitude")
CONVENTIONS, VERSION_ATTRIBUTE = "Conventions", "product_version"

HELP = """Usage: sonde-inventory [OPTION]... OUT

Lists what an output tree of sonde granules holds. For every day of the range,
OUT/DAY is present (sonde.nc and Collocation_Info.nc in place, no input newer),
missing (no directory, or not both files), unsettled (a commit or roll-back
journal left in it: the next run of the day settles it), stale (an input file
newer than its sonde.nc, or a neighbouring day's file that an empty stand-in
replaced and that is there now), unreadable (no permission, a file where the
directory should be, a granule that cannot be read) or unknown (no input known
to compare with); with a note saying why, the leftover staging temporaries
and their sizes, its soundings, the share passing sonde_qc, plain or CF, and
the version that made it (the global attribute product_version, else -). A
summary line follows. Only headers and small variables are read; on a
terminal, progress goes to standard error.

The inputs of a day are ARCHIVE's files of the day before, the day and the day
after (--archive, --pattern); without --archive, the links in OUT/work/DAY, else
the input= lines that sonde-reprocess records in OUT/logs/DAY.status.

The range costs the days OUT holds: missing days are listed one a line in gaps
of up to 31 days, a longer gap as one line "A to B missing (N days)". Texts
read from files are data: control characters escaped in the text output, CSV
text fields beginning with = + - @ quoted with a leading ', JSON strict (NaN
and infinities as null).

Options (--name=value or --name value):
  --from DAY            the first day, yyyymmdd, a year from 1000 to 9999
                        (default: OUT's first day directory)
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
unsettled, stale, unreadable or unknown, 2 for a wrong command line, 3 when a Debian
package it needs is missing, 4 when the page cannot be written.
"""


# ---- Days ----

def parse_day(text):
    from ..io import days

    try:
        return days.parse_yyyymmdd(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def day_directories(out):
    """The days that have an entry in OUT (a day directory, or a file in its place)."""
    from ..io import days as day_names

    return day_names.day_entries(out)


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
        inputs = state.known_inputs(options.out, day)
    names = [QC_VARIABLE, *qc.needed_variables()] if options.qc else [QC_VARIABLE]
    granule.keep_freed_memory()

    def read(path):
        return granule.read_granule(path, names)

    found = state.day_state(options.out, day, inputs=inputs, read=read)
    entry = {"day": found.day, "status": found.state, "soundings": None, "qc_pass": None,
             "qc_share": None, "view": None, "version": None, "note": found.note,
             "last_day": found.day, "days": 1}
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


def range_items(out, first, last):
    """What the inventory of first to last looks at, in order: each day that has an
    entry in OUT, each day of a run of at most 31 days without one, and each
    longer run as one (start, end, count). As many items as OUT holds days, at
    most 32 times over, whatever the span."""
    from ..io import days

    existing = days.day_entries(out, first, last)
    items = [day for day in existing]
    for start, end, count in days.missing_runs(existing, first, last):
        if count <= days.LISTED_RUN:
            items.extend(start + datetime.timedelta(days=k) for k in range(count))
        else:
            items.append((start, end, count))
    return sorted(items, key=lambda item: item[0] if isinstance(item, tuple) else item)


def run_entry(out, start, end, count):
    from ..io.days import day_text

    first, last = day_text(start), day_text(end)
    return {"day": first, "status": "missing", "soundings": None, "qc_pass": None,
            "qc_share": None, "view": None, "version": None,
            "note": f"no day directory in {out} from {first} to {last} ({count:,} days)",
            "last_day": last, "days": count}


def take_inventory(options):
    items = range_items(options.out, options.first, options.last)
    progress = Progress(len(items))
    entries, suspects, positions = [], {}, {}
    for done, item in enumerate(items, 1):
        if isinstance(item, tuple):
            entries.append(run_entry(options.out, *item))
            continue
        entry, found, where = read_day(options, item)
        entries.append(entry)
        if found is not None:
            suspects[entry["day"]] = found
        if where is not None:
            positions[entry["day"]] = where
        progress.update(done)
    progress.end()
    return entries, suspects, positions


def summary_of(entries):
    counts = {status: sum(e["days"] for e in entries if e["status"] == status)
              for status in STATUSES}
    soundings = sum(e["soundings"] or 0 for e in entries)
    passing = sum(e["qc_pass"] or 0 for e in entries)
    return {"days": sum(e["days"] for e in entries), "from": entries[0]["day"],
            "to": entries[-1]["last_day"], **counts, "soundings": soundings, "qc_pass": passing,
            "qc_share": passing / soundings if soundings else None,
            "needed": [e["day"] for e in entries if e["status"] in NEEDED and e["days"] == 1],
            "missing_runs": [[e["day"], e["last_day"], e["days"]] for e in entries if e["days"] > 1]}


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
    parts = ", ".join(f"{summary[s]:,} {s}" for s in STATUSES if summary[s] or s == "present")
    return (f"{summary['days']:,} day{'s' if summary['days'] != 1 else ''}, {summary['from']} to "
            f"{summary['to']}: {parts}; {summary['soundings']:,} soundings, "
            f"{share_text(summary['qc_share'])} pass {QC_VARIABLE}")


def example_text(example):
    """An example of the report as one line, its texts from the granule escaped."""
    from ..io.text import printable

    level = "" if example["level"] is None else f" level {example['level']}"
    value = "" if example["value"] is None else f" = {example['value']:g}"
    note = f" ({printable(example['note'])})" if example["note"] else ""
    return (f"{example['day']} row {example['row']} station {printable(example['station']) or '-'} "
            f"{printable(example['variable'])}{level}{value}{note}")


def entry_line(e):
    """A day's line of the text output: texts read from files (the version, the
    note with its paths) with their control characters escaped."""
    from ..io.text import printable

    if e["days"] > 1:
        return f"{e['day']} to {e['last_day']} {e['status']} ({e['days']:,} days)"
    soundings = "-" if e["soundings"] is None else str(e["soundings"])
    return (f"{e['day']:<9} {e['status']:<10} {soundings:>9} {share_text(e['qc_share']):>8}"
            f"  {e['view'] or '-':<5}  {printable(e['version'] or '-')}"
            f"{'  ' + printable(e['note']) if e['note'] else ''}")


def write_text(entries, summary, suspects, examples, stream):
    from ..calc.qc import KINDS

    stream.write(f"{'day':<9} {'status':<10} {'soundings':>9} {'pass_qc':>8}  {'view':<5}  version\n")
    for e in entries:
        stream.write(entry_line(e) + "\n")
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


FIELDS = ("day", "status", "soundings", "qc_pass", "qc_share", "view", "version", "note",
          "last_day", "days")
# The fields that hold text (read from files, or words): neutralised for spreadsheets.
TEXT_FIELDS = ("status", "view", "version", "note")


def csv_value(entry, field):
    from ..io.text import spreadsheet_safe

    value = entry[field]
    if value is None:
        return ""
    if field == "qc_share":
        return f"{value:.6f}"
    return spreadsheet_safe(value) if field in TEXT_FIELDS else value


def write_csv(entries, stream):
    """One line a day (a long run of missing days: one line, its first day, last day
    and count). Text fields are kept whole (CSV quotes line breaks), with a quote
    before a leading =, +, -, @, TAB or CR; numbers are written as they are."""
    writer = csv.writer(stream, lineterminator="\n")
    writer.writerow(FIELDS)
    for e in entries:
        writer.writerow([csv_value(e, f) for f in FIELDS])


def strict(value):
    """A document fit for strict JSON: NaN and infinities as null, numpy numbers as
    Python's."""
    if isinstance(value, dict):
        return {key: strict(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [strict(item) for item in value]
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, int):
        return value
    try:
        number = float(value)
    except (TypeError, ValueError):
        return str(value)
    if hasattr(value, "dtype") and getattr(value.dtype, "kind", "f") in "iu":
        return int(value)
    return number if math.isfinite(number) else None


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
    # Text read from files is written as UTF-8 whatever the locale; a lone surrogate
    # as an escape.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors="backslashreplace")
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
            json.dump(strict(report_json(entries, summary, suspects, options.examples)),
                      sys.stdout, indent=1, allow_nan=False, ensure_ascii=False)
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
            page.write_page(options.html, entries, summary, suspects, positions, options.examples,
                            out=options.out)
        except output.Interrupted as interruption:
            return cli.fail(PROGRAM, str(interruption), interruption.status)
        except OSError as error:
            return cli.fail(PROGRAM, str(output.failure(options.html, error)), EXIT_ERROR)
    return EXIT_ALL_PRESENT if summary["present"] == summary["days"] else EXIT_NOT_ALL_PRESENT
