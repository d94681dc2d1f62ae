"""One timed call of sonde_granule.matchups for bench/match, in a fresh process:
    matchups_week.py ARCHIVE TRACK.csv SONDE_MATCH file|frame RADIUS MINUTES [KEY=VALUE...]
file: the track file as it is; frame: the track read by pandas first, times as
datetimes (not timed).
The libraries matchups uses (dask for the soundings' arrays) are imported before
the timing, as in a Python process that has used them once.
Prints: seconds of the call, peak RSS (MiB), RSS before the call (MiB), matches."""
import resource
import sys
import time

import dask.array  # noqa: F401
import pandas as pd

import sonde_granule


def rss_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


archive, track, program, mode, radius, minutes = sys.argv[1:7]
options = {}
for item in sys.argv[7:]:
    key, value = item.split("=", 1)
    options[key] = value if key == "per_sounding" else float(value)
source = pd.read_csv(track, parse_dates=["time"]) if mode == "frame" else track
before = rss_mib()
start = time.perf_counter()
found = sonde_granule.matchups(archive, source, radius_km=float(radius), window_minutes=float(minutes),
                               sonde_match=program, **options)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"{seconds:.3f} {peak:.1f} {before:.1f} {found.sizes['match']}")
