"""Timing of sonde_granule.matchups for bench/match.

One timed call, in a fresh process:
    matchups_week.py ARCHIVE TRACK.csv SONDE_MATCH file|frame RADIUS MINUTES [KEY=VALUE...]
file: the track file as it is; frame: the track read by pandas first, times as
datetimes (not timed). Prints: seconds of the call, peak RSS (MiB), RSS before the
call (MiB), matches.

Paired against sonde-match, in one run:
    matchups_week.py ARCHIVE TRACK.csv SONDE_MATCH paired RUNS RADIUS MINUTES [KEY=VALUE...]
Each of RUNS rounds times once sonde-match on TRACK.csv (the same search options, its
output to a file; bench/paired_runs.py's timing) and once a fresh process making the
call from a DataFrame (the mode frame above), in an order that alternates from round
to round. Prints each round's pair and ratio, the medians, and the load average
before and after.

KEY=VALUE: per_sounding=nearest, at_pressure=P, pressure_levels=standard (the 18
standard levels, 1000 to 5 hPa) or P1,P2,...
The libraries matchups uses (dask for the soundings' arrays) are imported before
the timing, as in a Python process that has used them once."""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

STANDARD_LEVELS = "1000,925,850,700,500,400,300,250,200,150,100,70,50,30,20,10,7,5"


def rss_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def keywords(items):
    options = {}
    for item in items:
        key, value = item.split("=", 1)
        if key == "per_sounding":
            options[key] = value
        elif key == "pressure_levels":
            text = STANDARD_LEVELS if value == "standard" else value
            options[key] = [float(p) for p in text.split(",")]
        else:
            options[key] = float(value)
    return options


def match_options(options):
    """sonde-match's options for the same search as the keywords."""
    out = []
    if "per_sounding" in options:
        out += ["--per-sounding", options["per_sounding"]]
    if "at_pressure" in options:
        out += ["--at-pressure", repr(options["at_pressure"])]
    return out


def one_call(archive, track, program, mode, radius, minutes, items):
    import dask.array  # noqa: F401
    import pandas as pd

    import sonde_granule

    options = keywords(items)
    source = pd.read_csv(track, parse_dates=["time"]) if mode == "frame" else track
    before = rss_mib()
    start = time.perf_counter()
    found = sonde_granule.matchups(archive, source, radius_km=float(radius),
                                   window_minutes=float(minutes), sonde_match=program, **options)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{seconds:.3f} {peak:.1f} {before:.1f} {found.sizes['match']}")


def paired(archive, track, program, runs, radius, minutes, items):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from paired_runs import timeOnce

    options = keywords(items)
    with tempfile.TemporaryDirectory(prefix="matchups-bench.") as work:
        match = {"name": "sonde-match", "argv": [
            program, "--archive", archive, "--track", track, "--radius-km", radius,
            "--window-minutes", minutes, *match_options(options),
            "--output", os.path.join(work, "matches.csv")]}
        call = [sys.executable, os.path.abspath(__file__), archive, track, program, "frame",
                radius, minutes, *items]

        def time_call():
            run = subprocess.run(call, check=True, stdout=subprocess.PIPE, text=True)
            return float(run.stdout.split()[0]), int(run.stdout.split()[3])

        load_before = os.getloadavg()
        pairs = []
        for k in range(runs):
            if k % 2 == 0:
                match_seconds, _ = timeOnce(match)
                call_seconds, matches = time_call()
            else:
                call_seconds, matches = time_call()
                match_seconds, _ = timeOnce(match)
            pairs.append((match_seconds, call_seconds))
            print(f"round {k + 1}: sonde-match {match_seconds:.2f} s, matchups(frame) "
                  f"{call_seconds:.2f} s: {call_seconds / match_seconds:.2f} x ({matches} matches)")
        load_after = os.getloadavg()
    ratios = [c / m for m, c in pairs]
    print(f"medians: sonde-match {statistics.median(m for m, _ in pairs):.2f} s, "
          f"matchups(frame {' '.join(items)}) {statistics.median(c for _, c in pairs):.2f} s, "
          f"ratio {statistics.median(ratios):.2f} x (target <= 2 x); "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after "
          f"on {os.cpu_count()} cores")


if __name__ == "__main__":
    if sys.argv[4] == "paired":
        archive, track, program, _, runs, radius, minutes = sys.argv[1:8]
        paired(archive, track, program, int(runs), radius, minutes, sys.argv[8:])
    else:
        one_call(*sys.argv[1:7], sys.argv[7:])
