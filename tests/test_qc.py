#!/usr/bin/python3
"""The report of suspect values (sonde_granule.calc.qc, sonde-inventory --qc) blames the
right sounding, and the sample's days are what the docs say of them.

- Hand-built days, each worked out by hand: a station's outlying launch is blamed,
  never its clean ones; a height out of order at a level that shares its pressure
  with the standard level above is found; a standard and a significant level at
  one pressure are no repeat, two significant ones are.
- A `sonde-sample --with-faults` day: every fault the sample plants, found here
  in the record words of its input files by what tools/sample_day.cpp writes, is
  reported on its own row, and no other row is.
- Clean sample days: no finding; no station's profile the same on two days; the
  calculated tropopauses within the sounding (not above its highest level).

Usage: test_qc.py SONDE_GRANULE SONDE_SAMPLE
(PYTHONPATH=python, SONDE_VARIABLES_JSON=the build's variable table.) Exit status 77
when python3-netcdf4 or python3-numpy is missing.
"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    import netCDF4
    import numpy as np
except ImportError:
    print("python3-netcdf4 and python3-numpy are needed", file=sys.stderr)
    sys.exit(77)

from sonde_granule.calc import qc  # noqa: E402
from sonde_granule.io import granule as granule_io  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
INVENTORY = os.path.join(HERE, "..", "scripts", "inventory")
GRANULE_EXE = SAMPLE_EXE = None
DAY = 20240115
MISSING_WORD = -32768

# Record words, from the format's description of a type-3 record (the variable table's
# .word, .std_word and .sig_word; significant levels in runs of 100 words).
HEADER_LENGTH_OFFSET, RECORD_LENGTH_OFFSET = 8, 16  # bytes of the file header
STATION_WORDS, DATE_WORDS, TIME_WORD = (29, 30, 31), (35, 36, 37), 38
LATITUDE_WORD, LONGITUDE_WORD = 39, 40  # 1/128 degree
GFS_LATITUDE_WORD, GFS_LONGITUDE_WORD = 2757, 2758  # 1/128 degree, the true position's grid point
GFS_HEIGHT_10HPA_WORD = 2868 + 25  # the last of 26 GFS levels
GFS_TROPOPAUSE_U_WORD = 2840
SIGNIFICANT_COUNT_WORD = 536
SIG_PRESSURE, SIG_TEMPERATURE, SIG_MOISTURE, SIG_HEIGHT = 537, 637, 937, 1537


def run(*args, cwd=None):
    result = subprocess.run(list(args), cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{args} exited {result.returncode}: {result.stderr}")
    return result


def qc_report(out, first, last):
    result = subprocess.run([INVENTORY, "--qc", "--format", "json", "--examples", "100000",
                             "--from", str(first), "--to", str(last), out],
                            capture_output=True, text=True)
    if result.returncode not in (0, 1):
        raise AssertionError(result.stderr)
    return json.loads(result.stdout)["qc"]


def make_day(files, out, day):
    """The converter's granule of a day from the three files in `files`; its path."""
    work = tempfile.mkdtemp(dir=out)
    for name in os.listdir(files):
        os.symlink(os.path.join(files, name), os.path.join(work, name))
    os.symlink(out, os.path.join(work, "out.dir"))
    run(GRANULE_EXE, str(day - 1), str(day), str(day + 1), cwd=work)
    return os.path.join(out, str(day), "sonde.nc")


def records(path):
    """The record words of a unified sonde file, read from its bytes."""
    with open(path, "rb") as f:
        data = f.read()
    header = int.from_bytes(data[HEADER_LENGTH_OFFSET:HEADER_LENGTH_OFFSET + 4], "little")
    length = int.from_bytes(data[RECORD_LENGTH_OFFSET:RECORD_LENGTH_OFFSET + 4], "little")
    count = (len(data) - header) // length
    return np.frombuffer(data[header:header + count * length], "<i2").reshape(count, length // 2)


def key_of(words):
    """A record's station id, yyyymmdd and hhmmss, as the granule holds them."""
    chars = []
    for word in (int(words[w]) for w in STATION_WORDS):
        chars += [word // 100, word % 100]
    station = bytes(chars).decode("latin-1").rstrip(" \0")
    date = int(words[DATE_WORDS[0]]) * 10000 + int(words[DATE_WORDS[1]]) * 100 + int(words[DATE_WORDS[2]])
    return station, date, int(words[TIME_WORD]) * 100


def planted(words):
    """The fault tools/sample_day.cpp planted in a record, told by what it writes, or None
    (duplicates are told apart by the caller: the same record twice)."""
    count = max(0, min(int(words[SIGNIFICANT_COUNT_WORD]), 100))
    levels = np.arange(count)
    pressure = words[SIG_PRESSURE + levels].astype(int)
    height = words[SIG_HEIGHT + levels].astype(int)
    if words[GFS_HEIGHT_10HPA_WORD] == 32767 or words[GFS_TROPOPAUSE_U_WORD] == -32767:
        return "limit_word"
    # 3.2 km (32000 tenths) at a significant level below 860 hPa, or two levels' pressures
    # exchanged: the pressures of the significant levels no longer fall level by level.
    given = pressure[pressure != MISSING_WORD]
    if np.any((levels >= 1) & (height == 32000) & (pressure > 8600)) or np.any(np.diff(given) > 0):
        return "pressure_order"
    if count > 1 and np.any((pressure[1:] == pressure[:-1]) & (pressure[1:] != MISSING_WORD)):
        return "repeated_level"
    if np.any(words[SIG_TEMPERATURE + levels] == 1270) or np.any(words[SIG_MOISTURE + levels] == 600):
        return "out_of_bounds"
    # The position's words moved to the far side; the GFS grid point kept the true one.
    lat, gfs_lat = words[LATITUDE_WORD] / 128, words[GFS_LATITUDE_WORD] / 128
    lon, gfs_lon = words[LONGITUDE_WORD] / 128, words[GFS_LONGITUDE_WORD] / 128
    if abs(lat - gfs_lat) > 1 or abs((lon - gfs_lon + 180) % 360 - 180) > 1:
        return "two_positions"
    return None


def rows_of_kinds(report):
    """{kind: set of rows} of a day's report."""
    return {kind: {example["row"] for example in report["examples"][kind]}
            for kind in report["kinds"]}


def fake_granule(stations, latitude, longitude, levels=None):
    """A Granule of len(stations) soundings (dated DAY, hours 0, 1, ...); `levels`: for
    each row a list of (pressure hPa, height m, 1 standard or 0 significant), from the top."""
    rows = len(stations)
    depth = max([len(profile) for profile in levels or []] + [1])
    pressure, height, kind = (np.full((rows, depth), np.nan, np.float32) for _ in range(3))
    for row, profile in enumerate(levels or []):
        for k, (p, z, flag) in enumerate(profile):
            pressure[row, k], height[row, k], kind[row, k] = p, z, flag
    values = {qc.STATION: np.array(stations, dtype=object),
              qc.DATE: np.full(rows, DAY, np.float64), qc.TIME: np.arange(rows) * 10000.0,
              qc.LATITUDE: np.asarray(latitude, np.float32),
              qc.LONGITUDE: np.asarray(longitude, np.float32),
              qc.PRESSURE: pressure, qc.HEIGHT: height, qc.LEVEL_KIND: kind}
    return granule_io.Granule("fake.nc", DAY, rows, {}, {}, values)


def found(granule):
    """{kind: [(row, level), ...]} of the kinds that found anything."""
    return {kind: [(e["row"], e["level"]) for e in examples]
            for kind, examples in qc.suspects(granule).items() if examples}


class HandBuiltDays(unittest.TestCase):
    def test_the_outlying_launch_is_blamed_not_the_station(self):
        home, far = (52.0, 13.0), (-52.0, -167.0)
        # A ship 0.3 degrees of latitude (33 km) on between launches: its usual place is
        # its second launch, within 100 km of every other (the first and last are 100.1 km apart).
        ship = [(40.0 + 0.3 * k, -30.0) for k in range(4)]
        cases = (
            # (places of station A's launches in row order, the rows blamed)
            ("first of six far", [far] + [home] * 5, [0]),
            ("fourth of six far", [home] * 3 + [far] + [home] * 2, [3]),
            ("first of three far", [far, home, home], [0]),
            ("two of five far", [home, far, home, far, home], [1, 3]),
            # Two launches that disagree do not say which is right: the later one is blamed.
            ("one of two far", [home, far], [1]),
            ("a ship moving 33 km between launches", ship, []),
            ("three places, two launches at the first", [home, home, far, (0.0, 100.0)], [2, 3]),
        )
        for name, places, blamed in cases:
            with self.subTest(name):
                # Station B, clean, interleaved: rows of A are 0, 2, 4, ...; B at 1, 3, ...
                stations, lat, lon = [], [], []
                for place in places:
                    stations += ["A", "B"]
                    lat += [place[0], 10.0]
                    lon += [place[1], 20.0]
                got = found(fake_granule(stations, lat, lon))
                self.assertEqual(got.get("two_positions", []), [(2 * r, None) for r in blamed])
                self.assertEqual(set(got) - {"two_positions"}, set())

    def test_heights_out_of_order_and_repeated_levels(self):
        top = [(500.0, 5570.0, 1), (700.0, 3010.0, 1), (850.0, 1457.0, 1)]
        cases = (
            # (levels below 850 hPa, {kind: [level index blamed]})
            ("3.2 km at a significant level of 925 hPa, after the standard one",
             [(925.0, 762.0, 1), (925.0, 3200.0, 0), (1000.0, 110.0, 1)], {"pressure_order": [4]}),
            ("3.2 km at a significant level of 925 hPa, before the standard one",
             [(925.0, 3200.0, 0), (925.0, 762.0, 1), (1000.0, 110.0, 1)], {"pressure_order": [3]}),
            ("3.2 km at a level of 900 hPa of its own",
             [(900.0, 3200.0, 0), (925.0, 762.0, 1), (1000.0, 110.0, 1)], {"pressure_order": [3]}),
            ("a standard and a significant level at 925 hPa, heights 0.5 m apart",
             [(925.0, 762.0, 1), (925.0, 762.5, 0), (1000.0, 110.0, 1)], {}),
            ("the surface at 1000 hPa: a standard and a significant level",
             [(925.0, 762.0, 1), (1000.0, 110.0, 1), (1000.0, 110.0, 0)], {}),
            ("two significant levels at 1000 hPa",
             [(925.0, 762.0, 1), (1000.0, 110.0, 0), (1000.0, 110.0, 0)], {"repeated_level": [5]}),
            ("a height 2 m above the level above's, beyond the slack of 1 m",
             [(925.0, 1459.0, 0), (1000.0, 110.0, 1)], {"pressure_order": [3]}),
            ("a height equal to the level above's",
             [(925.0, 1457.0, 0), (1000.0, 110.0, 1)], {}),
        )
        for name, below, expected in cases:
            with self.subTest(name):
                got = found(fake_granule(["A"], [52.0], [13.0], [top + below]))
                self.assertEqual(got, {kind: [(0, level) for level in levels]
                                       for kind, levels in expected.items()})


class SampleWithFaults(unittest.TestCase):
    """A day of 2,400 soundings with every kind of fault: each found on its row."""

    def test_each_planted_fault_is_reported_on_its_row_and_no_other(self):
        tmp = tempfile.mkdtemp(prefix="qc-faults-")
        self.addCleanup(shutil.rmtree, tmp, True)
        files = os.path.join(tmp, "files")
        os.makedirs(files)
        run(SAMPLE_EXE, "--day", str(DAY), "--soundings", "2400", "--with-faults", "--seed", "7",
            cwd=files)
        out = os.path.join(tmp, "out")
        os.makedirs(out)
        path = make_day(files, out, DAY)
        with netCDF4.Dataset(path) as nc:
            nc.set_auto_mask(False)
            row_of = {}
            for row, key in enumerate(zip([str(s).rstrip() for s in nc["sonde_station_id"][:]],
                                          nc["date"][:].tolist(), nc["time"][:].tolist())):
                row_of.setdefault(key, []).append(row)
        expected = {kind: set() for kind, _ in qc.KINDS}
        seen = set()
        for name in sorted(os.listdir(files)):
            for words in records(os.path.join(files, name)):
                key = key_of(words)
                if key[1] != DAY:
                    continue
                if words.tobytes() in seen:
                    expected["duplicate_sounding"].add(row_of[key][1])  # the second copy
                    continue
                seen.add(words.tobytes())
                kind = planted(words)
                if kind is not None:
                    expected[kind].add(row_of[key][0])
        # One sounding in a hundred for each kind (2400 / 100), but a sounding of a high
        # station may have no level that a height of 3.2 km puts out of order and no two
        # levels with heights to exchange: then nothing was planted there.
        for kind, rows in expected.items():
            self.assertGreaterEqual(len(rows), 24 if kind != "pressure_order" else 12, kind)
        report = qc_report(out, DAY, DAY)
        got = rows_of_kinds(report)
        for kind, _ in qc.KINDS:
            with self.subTest(kind):
                self.assertEqual(sorted(got[kind]), sorted(expected[kind]))
        # Each station at two positions is blamed once: its one outlying launch.
        self.assertEqual(report["total"]["two_positions"], len(expected["two_positions"]))


class CleanSampleDays(unittest.TestCase):
    """Two consecutive days of an archive of clean sample days."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qc-clean-")
        cls.archive = archive = os.path.join(cls.tmp, "archive")
        run(SAMPLE_EXE, "--archive", archive, "--from", str(DAY - 1), "--to", str(DAY + 2),
            "--soundings", "2400")
        cls.out = os.path.join(cls.tmp, "out")
        os.makedirs(cls.out)
        cls.paths = []
        for day in (DAY, DAY + 1):
            files = os.path.join(cls.tmp, f"files-{day}")
            os.makedirs(files)
            for role, other in (("before", day - 1), ("baseday", day), ("after", day + 1)):
                os.symlink(os.path.join(archive, f"raob_{other}.file"),
                           os.path.join(files, f"raob_{role}.file"))
            cls.paths.append(make_day(files, cls.out, day))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_no_finding_on_clean_days(self):
        report = qc_report(self.out, DAY, DAY + 1)
        self.assertEqual(report["total"], {kind: 0 for kind in report["kinds"]})

    def test_no_two_significant_levels_at_one_pressure(self):
        # Every record of the archive, the neighbouring days' too: the significant levels'
        # pressures fall level by level (a pressure twice is a repeated level).
        repeated = []
        for name in sorted(os.listdir(self.archive)):
            for words in records(os.path.join(self.archive, name)):
                count = max(0, min(int(words[SIGNIFICANT_COUNT_WORD]), 100))
                pressure = words[SIG_PRESSURE:SIG_PRESSURE + count]
                if np.any(np.diff(pressure[pressure != MISSING_WORD].astype(int)) >= 0):
                    repeated.append((name, key_of(words)))
        self.assertEqual(repeated, [])

    def test_two_consecutive_days_share_no_profile(self):
        profiles = []
        for path in self.paths:
            with netCDF4.Dataset(path) as nc:
                nc.set_auto_mask(False)
                ids = [str(s).rstrip() for s in nc["sonde_station_id"][:]]
                hours = (nc["time"][:] // 10000).tolist()
                temperature = nc["temperature"][:]
                profiles.append({(s, h): temperature[r].tobytes()
                                 for r, (s, h) in enumerate(zip(ids, hours))})
        same_hour = profiles[0].keys() & profiles[1].keys()
        self.assertGreater(len(same_hour), 1000)  # the stations launch at their hours every day
        identical = [key for key in same_hour if profiles[0][key] == profiles[1][key]]
        self.assertEqual(identical, [])

    def test_calculated_tropopauses_lie_within_the_sounding(self):
        for path in self.paths:
            data = granule_io.read_granule(path, ["pressure", "calculated_tropopause_pressure",
                                                  "tropopause_pressure_(calculated)"])
            top = np.nanmin(data.values["pressure"], axis=1)
            calculated = np.column_stack([data.values["calculated_tropopause_pressure"],
                                          data.values["tropopause_pressure_(calculated)"]])
            rows, _ = np.nonzero(calculated < top[:, None])
            self.assertEqual(sorted(set(rows.tolist())), [], path)
            # Soundings that burst below the tropopause (a few in a hundred) have none.
            short = top > 400
            self.assertTrue(short.any())
            self.assertTrue(np.isnan(data.values["calculated_tropopause_pressure"][short, 0]).all())
            # The others keep theirs.
            self.assertGreater(np.count_nonzero(~np.isnan(calculated[:, 0])), 0.9 * data.rows)


if __name__ == "__main__":
    GRANULE_EXE, SAMPLE_EXE = (os.path.abspath(p) for p in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
