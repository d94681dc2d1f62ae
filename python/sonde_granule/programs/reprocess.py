"""The decisions of sonde-reprocess, for its shell script.

sonde-reprocess (scripts/reprocess) runs the converter over a range of days;
what it decides is said here, in lines that the script reads with a strict
``read`` loop, never with eval:

``names``
    The file names the script lays out and checks, from the table, one
    ``NAME=value`` line each: ``GRANULE_FILE``, ``INDEX_FILE`` (the pair in
    OUT/DAY), ``OUTPUT_DIRECTORY`` (the link to OUT in a day's working
    directory), ``INPUT_BEFORE``, ``INPUT_DAY``, ``INPUT_AFTER`` (the
    converter's inputs there) and ``DEFAULT_PATTERN`` (a day's file in an
    archive of sonde-sample). Every value is checked to be a plain file name.

``days --archive A --pattern P --out O --from DAY --to DAY [--resume] [--stale] [--only-needed]``
    One line a day of the range, ``DAY STATE DONE RUN``: the day (yyyymmdd),
    its state (:func:`sonde_granule.io.state.day_state`: present, missing,
    unsettled, stale, unreadable), ``done`` or ``undone`` (its last run ended
    well and its pair is in place) and ``run`` or ``skip`` (whether the
    options pick it). Each field is one of those tokens: nothing read from a
    file reaches the output. With --only-needed and --resume the granules are
    read, as sonde-inventory reads them: a day whose granule cannot be read is
    unreadable and never done. --only-needed runs the missing, stale and
    unreadable days.

Exit status: 0, 2 for a wrong command line or a missing variable table.
"""

import argparse
import re
import sys

from . import cli

PROGRAM = "sonde-reprocess"
EXIT_USAGE = cli.EXIT_USAGE
NEEDED = ("missing", "stale", "unreadable")
# A value the script may use as a file name or pattern, with no blank, quote or
# character a shell or a line could read another way.
SAFE_VALUE = re.compile(r"[A-Za-z0-9_.%+-]+")
TOKEN = re.compile(r"[a-z]+")

HELP = """Usage: python3 -m sonde_granule.programs.reprocess names
  or:  python3 -m sonde_granule.programs.reprocess days --archive A --pattern P
         --out O --from DAY --to DAY [--resume] [--stale] [--only-needed]

The decisions of sonde-reprocess, for its script: the file names it lays out
(names: NAME=value lines) and, one line a day, each day's state, whether it is
done and whether the options pick it to run (days: DAY STATE DONE RUN).

Options (--name=value or --name value):
  --archive A      the unified sonde files
  --pattern P      a day's file name in the archive (the conversions of date(1))
  --out O          the output tree
  --from DAY, --to DAY  the range (yyyymmdd)
  --resume         pick the days not done (reads the granules)
  --stale          pick the stale days
  --only-needed    pick only the missing, stale and unreadable days (reads
                   the granules)
  -h, --help       print this text and exit
  --version        print the version and exit
"""


def names():
    """The NAME=value pairs of the ``names`` command, each value checked."""
    from ..io import state, table

    granule, index = table.output_files()
    found = {"GRANULE_FILE": granule, "INDEX_FILE": index,
             "OUTPUT_DIRECTORY": table.day_protocol()["output_directory"]}
    roles = {entry["day_offset"]: entry["name"] for entry in table.input_files()}
    for offset, key in ((-1, "INPUT_BEFORE"), (0, "INPUT_DAY"), (1, "INPUT_AFTER")):
        found[key] = roles[offset]
    found["DEFAULT_PATTERN"] = state.default_archive_pattern()
    for key, value in found.items():
        if not SAFE_VALUE.fullmatch(value) or value.startswith("-"):
            raise ValueError(f"the table's {key} {value!r} is not a plain file name")
    return found


def day_lines(options):
    """The ``DAY STATE DONE RUN`` lines of the range."""
    import datetime

    from ..io import state

    read = None
    if options.only_needed or options.resume:
        from ..io import granule

        def read(path):
            return granule.read_granule(path, [])

    day = options.first
    while day <= options.last:
        inputs = state.archive_inputs(options.archive, options.pattern, day)
        found = state.day_state(options.out, day, inputs=inputs, read=read)
        # A day whose granule cannot be read is never done, whatever its status says.
        done = found.done and found.state != "unreadable"
        run = True
        if options.only_needed and found.state not in NEEDED:
            run = False
        elif options.resume or options.stale:
            run = (options.resume and not done) or (options.stale and found.state == "stale")
        fields = (found.day, found.state, "done" if done else "undone", "run" if run else "skip")
        if not (re.fullmatch(r"[0-9]{8}", fields[0]) and all(TOKEN.fullmatch(f) for f in fields[1:])):
            raise ValueError(f"{fields!r}: not a day's line")
        yield " ".join(fields)
        day += datetime.timedelta(days=1)


def parse_arguments(argv):
    from ..io import days as day_names

    def day(text):
        try:
            return day_names.parse_yyyymmdd(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text}: not a day (yyyymmdd)") from None

    parser = cli.ArgumentParser(PROGRAM, HELP)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("names", help_text=HELP)
    days = commands.add_parser("days", help_text=HELP)
    days.error = parser.error
    for option in ("--archive", "--pattern", "--out"):
        days.add_argument(option, required=True)
    days.add_argument("--from", dest="first", type=day, required=True)
    days.add_argument("--to", dest="last", type=day, required=True)
    for option in ("--resume", "--stale", "--only-needed"):
        days.add_argument(option, action="store_true")
    return parser.parse_args(argv)


def main(argv=None):
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    if options.command == "days" and (options.only_needed or options.resume):
        cli.require(PROGRAM, [("netCDF4", "python3-netcdf4"), ("numpy", "python3-numpy")])
    from ..io import table

    try:
        if options.command == "names":
            lines = [f"{key}={value}" for key, value in names().items()]
        else:
            lines = list(day_lines(options))
    except (table.TableMissingError, ValueError) as error:
        return cli.fail(PROGRAM, str(error), EXIT_USAGE)
    sys.stdout.write("".join(f"{line}\n" for line in lines))
    return cli.EXIT_OK


if __name__ == "__main__":
    cli.run(main)
