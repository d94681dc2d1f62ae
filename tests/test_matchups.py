"""sonde_granule.matchups as a tidy Dataset, and a day it cannot read.

Usage: test_matchups.py SONDE_GRANULE SONDE_SAMPLE SONDE_MATCH
       (with PYTHONPATH=python and SONDE_VARIABLES_JSON=BUILD/sonde_variables.json)
Exits 77 (skipped) when python3-xarray, python3-netcdf4, python3-pandas or
python3-dask is missing.

The track is made by hand from the granules read with netCDF4-python: each
observation lies on a sounding's launch point, 20 seconds after its launch, so
that with a radius of 1 km and a window of 1 minute the match of every
observation is known before sonde-match runs.
"""

import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

try:
    import dask  # noqa: F401
    import netCDF4
    import numpy as np
    import pandas as pd
    import xarray  # noqa: F401
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-xarray, python3-netcdf4, python3-pandas, python3-dask)")
    sys.exit(77)

import sonde_granule

GRANULE_EXE = SAMPLE_EXE = MATCH_EXE = None
DAYS = (20240115, 20240116, 20240117)
PER_DAY = 4  # observations planted on each day's soundings
DELAY = np.timedelta64(20, "s")  # observation after launch


def make_archive(work, cf=False):
    archive = os.path.join(work, "archive")
    os.makedirs(archive)
    for day in DAYS:
        make = os.path.join(work, f"make{day}")
        os.makedirs(os.path.join(make, "out.dir"))
        subprocess.run([SAMPLE_EXE, "--day", str(day), "--soundings", "40", "--seed", str(day % 97)],
                       cwd=make, check=True, stdout=subprocess.DEVNULL)
        d = datetime.datetime.strptime(str(day), "%Y%m%d")
        neighbours = [f"{d + datetime.timedelta(days=k):%Y%m%d}" for k in (-1, 0, 1)]
        subprocess.run([GRANULE_EXE, *(["--cf"] if cf else []), *neighbours], cwd=make, check=True,
                       stdout=subprocess.DEVNULL)
        shutil.move(os.path.join(make, "out.dir", str(day)), os.path.join(archive, str(day)))
        shutil.rmtree(make)
    return archive


def planted_soundings(archive):
    """PER_DAY soundings of each day, of different stations, with their launch times
    worked out from the granule's date (yyyymmdd) and time (hhmmss) integers."""
    planted = []
    for day in DAYS:
        with netCDF4.Dataset(os.path.join(archive, str(day), "sonde.nc")) as nc:
            nc.set_auto_mask(False)
            date, time = nc["date"][:], nc["time"][:]
            lat, lon = nc["latitude"][:], nc["longitude"][:]
            temperature = nc["temperature"][:]
            stations = [str(s).strip() for s in nc["sonde_station_id"][:]]
        seen = set()
        for row in range(len(date)):
            if date[row] != day or stations[row] in seen or not -90 <= lat[row] <= 90:
                continue
            seen.add(stations[row])
            launch = np.datetime64(datetime.datetime.strptime(f"{date[row]:08d}{time[row]:06d}",
                                                              "%Y%m%d%H%M%S"), "ns")
            planted.append({"day": day, "row": row, "launch": launch, "latitude": float(lat[row]),
                            "longitude": float(lon[row]), "temperature": temperature[row]})
            if len(seen) == PER_DAY:
                break
        assert len(seen) == PER_DAY, day
    return planted


class TidyMatchups(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-matchups-")
        cls.archive = make_archive(cls.work)
        cls.planted = planted_soundings(cls.archive)
        cls.times = np.array([p["launch"] + DELAY for p in cls.planted])
        cls.track = pd.DataFrame({
            "time": cls.times,  # datetimes without a zone: UTC
            "lat": [p["latitude"] for p in cls.planted],
            "lon": [p["longitude"] for p in cls.planted],
            "scan": np.arange(len(cls.planted)) * 10,
        })
        cls.m = cls.matchups(cls.track)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @classmethod
    def matchups(cls, track, archive=None):
        return sonde_granule.matchups(archive or cls.archive, track, radius_km=1, window_minutes=1,
                                      sonde_match=MATCH_EXE)

    def expected_rows(self, planted):
        return [(p["day"], p["row"]) for p in planted]

    def rows_of(self, m):
        return list(zip(m["day"].values.tolist(), m["row"].values.tolist()))

    def test_each_observation_finds_its_sounding(self):
        self.assertEqual(self.rows_of(self.m), self.expected_rows(self.planted))
        np.testing.assert_array_equal(self.m["track_index"].values, np.arange(len(self.planted)))
        np.testing.assert_array_equal(self.m["scan"].values, self.track["scan"].to_numpy())

    def test_each_match_is_numbered_once_from_zero(self):
        self.assertIn("match", self.m.indexes)
        np.testing.assert_array_equal(self.m["match"].values, np.arange(len(self.planted)))
        self.assertTrue(self.m.indexes["match"].is_unique)
        self.assertEqual(self.m["match"].dims, ("match",))

    def test_launch_and_observation_times_are_datetimes(self):
        for name, expected in (("launch_time", [p["launch"] for p in self.planted]),
                               ("observation_time", self.times)):
            with self.subTest(variable=name):
                self.assertEqual(self.m[name].dtype, np.dtype("datetime64[ns]"))
                np.testing.assert_array_equal(self.m[name].values, np.array(expected))
        self.assertIn("launch_time", self.m.coords)
        # 20 s after the launch: the sounding minus the observation, in minutes.
        np.testing.assert_allclose(self.m["time_difference_minutes"].values, -0.33, atol=1e-9)

    def test_a_day_is_selected_by_launch_time_as_the_documentation_shows(self):
        day = self.m.set_xindex("launch_time").sel(launch_time="2024-01-16")
        self.assertEqual(self.rows_of(day), self.expected_rows([p for p in self.planted
                                                                if p["day"] == 20240116]))
        # The match numbers go with them: the 5th to the 8th match.
        np.testing.assert_array_equal(day["match"].values, np.arange(PER_DAY, 2 * PER_DAY))

    def test_arithmetic_aligns_match_ups_by_their_number(self):
        sonde = self.m["temperature"].compute()
        warm = sonde + 0.5
        difference = warm - sonde
        finite = np.isfinite(sonde.values)
        self.assertGreater(int(finite.sum()), 20)
        np.testing.assert_allclose(difference.values[finite], 0.5, atol=1e-4)
        # A subset aligns with the whole by match number: the 1st, 3rd and 6th.
        some = sonde.isel(match=[0, 2, 5])
        joined = some - sonde
        np.testing.assert_array_equal(joined["match"].values, [0, 2, 5])
        # The values are each planted sounding's own, masked where missing.
        for k, p in enumerate(self.planted):
            raw = p["temperature"]
            expected = np.where(raw == -32768.0, np.nan, raw)
            np.testing.assert_array_equal(sonde.values[k], expected.astype(sonde.dtype))

    def test_times_with_a_zone_as_text_and_fractions_of_a_second(self):
        # The same moments in +05:30, and as ISO text in -03:00; then half a second
        # after the launch instead of 20 s.
        aware = self.track.assign(time=pd.to_datetime(self.times).tz_localize("UTC")
                                  .tz_convert("Asia/Kolkata"))
        text = self.track.assign(time=[(pd.Timestamp(t) - pd.Timedelta(hours=3)).strftime(
            "%Y-%m-%dT%H:%M:%S-03:00") for t in self.times])
        for label, track in (("+05:30", aware), ("text in -03:00", text)):
            with self.subTest(track=label):
                m = self.matchups(track)
                self.assertEqual(self.rows_of(m), self.expected_rows(self.planted))
                np.testing.assert_array_equal(m["observation_time"].values, self.times)
        half = self.track.assign(time=self.times - DELAY + np.timedelta64(500, "ms"))
        m = self.matchups(half)
        self.assertEqual(self.rows_of(m), self.expected_rows(self.planted))
        np.testing.assert_array_equal(m["observation_time"].values, half["time"].to_numpy())
        # 0.5 s is 0.00833 minutes: -0.01 as sonde-match writes it.
        np.testing.assert_array_equal(m["time_difference_minutes"].values, -0.01)


class UnreadableDay(unittest.TestCase):
    """One granule cut short in the archive: the other days' matches, a warning and an
    attribute naming the day, from a DataFrame and from a track file."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-matchups-cut-")
        cls.archive = make_archive(cls.work)
        cls.planted = planted_soundings(cls.archive)
        times = np.array([p["launch"] + DELAY for p in cls.planted])
        cls.track = pd.DataFrame({"time": times, "lat": [p["latitude"] for p in cls.planted],
                                  "lon": [p["longitude"] for p in cls.planted]})
        cls.track_file = os.path.join(cls.work, "track.csv")
        with open(cls.track_file, "w") as f:
            f.write("time,lat,lon\n")
            for t, p in zip(times, cls.planted):
                f.write(f"{np.datetime_as_string(t, unit='s')}Z,{p['latitude']!r},{p['longitude']!r}\n")
        cls.cut = os.path.join(cls.work, "cut")
        shutil.copytree(cls.archive, cls.cut)
        granule = os.path.join(cls.cut, "20240116", "sonde.nc")
        os.truncate(granule, os.path.getsize(granule) // 2)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def run_matchups(self, archive, track):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            m = sonde_granule.matchups(archive, track, radius_km=1, window_minutes=1,
                                       sonde_match=MATCH_EXE)
        return m, [w for w in caught if issubclass(w.category, sonde_granule.UnreadableDaysWarning)]

    def test_the_whole_archive_warns_nothing(self):
        m, caught = self.run_matchups(self.archive, self.track)
        self.assertEqual(caught, [])
        self.assertNotIn("unreadable_days", m.attrs)
        self.assertEqual(m.sizes["match"], len(self.planted))

    def test_a_cut_granule_leaves_out_its_day_only(self):
        kept = [(p["day"], p["row"]) for p in self.planted if p["day"] != 20240116]
        for label, track in (("DataFrame", self.track), ("track file", self.track_file)):
            with self.subTest(track=label):
                m, caught = self.run_matchups(self.cut, track)
                self.assertEqual(len(caught), 1)
                self.assertEqual(caught[0].message.days, [20240116])
                self.assertIn("20240116", str(caught[0].message))
                self.assertIn("sonde.nc", str(caught[0].message))
                self.assertEqual(m.attrs["unreadable_days"].tolist(), [20240116])
                self.assertEqual(list(zip(m["day"].values.tolist(), m["row"].values.tolist())), kept)
                np.testing.assert_array_equal(m["match"].values, np.arange(len(kept)))
                # The other days' soundings read whole.
                first = m["temperature"].values[0]
                raw = self.planted[0]["temperature"]
                np.testing.assert_array_equal(first, np.where(raw == -32768.0, np.nan, raw)
                                              .astype(first.dtype))


class DocumentedExamples(unittest.TestCase):
    """The blocks of docs/using-the-granule.md and docs/tools.md marked as run here, in
    a directory whose archive out/ holds --cf granules of three days and whose
    track.csv is planted on their soundings, with sonde-match on PATH."""

    MARK = "<!-- run by tests/test_matchups.py -->"
    SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

    def blocks(self, name):
        with open(os.path.join(self.SOURCE, "docs", name), encoding="utf-8") as f:
            lines = f.read().split("\n")
        found = []
        for k, line in enumerate(lines):
            if line.strip() == self.MARK:
                self.assertEqual(lines[k + 1].strip(), "```python", name)
                end = lines.index("```", k + 2)
                found.append("\n".join(lines[k + 2:end]))
        return found

    def run_block(self, code, name):
        namespace = {}
        exec(compile(code, name, "exec"), namespace)
        return namespace

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-matchups-docs-")
        archive = make_archive(cls.work, cf=True)
        os.rename(archive, os.path.join(cls.work, "out"))
        cls.planted = planted_soundings(os.path.join(cls.work, "out"))
        with open(os.path.join(cls.work, "track.csv"), "w") as f:
            f.write("time,lat,lon,scan\n")
            for k, p in enumerate(cls.planted):
                t = np.datetime_as_string(p["launch"] + DELAY, unit="s")
                f.write(f"{t}Z,{p['latitude']!r},{p['longitude']!r},{k}\n")
        cls.bin = os.path.join(cls.work, "bin")
        os.makedirs(cls.bin)
        os.symlink(MATCH_EXE, os.path.join(cls.bin, "sonde-match"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        self.here, self.path = os.getcwd(), os.environ["PATH"]
        os.chdir(self.work)
        os.environ["PATH"] = self.bin + os.pathsep + self.path

    def tearDown(self):
        os.chdir(self.here)
        os.environ["PATH"] = self.path

    def raw_days(self):
        """date, time and temperature of every row of every day, as stored."""
        out = {}
        for day in DAYS:
            with netCDF4.Dataset(os.path.join("out", str(day), "sonde.nc")) as nc:
                nc.set_auto_maskandscale(False)
                out[day] = (nc["date"][:], nc["time"][:], nc["temperature"][:])
        return out

    def test_the_match_up_example_runs(self):
        blocks = self.blocks("using-the-granule.md")
        self.assertEqual(len(blocks), 2)
        ns = self.run_block(blocks[0], "using-the-granule.md")
        m, day, later = ns["m"], ns["day"], ns["later"]
        np.testing.assert_array_equal(ns["numbers"], np.arange(m.sizes["match"]))
        self.assertEqual(ns["kind"], np.dtype("datetime64[ns]"))
        self.assertEqual(ns["skipped"], [])
        self.assertEqual(ns["caught"], [])
        # Every planted observation finds its sounding (others may be near too).
        rows = set(zip(m["day"].values.tolist(), m["row"].values.tolist()))
        self.assertTrue({(p["day"], p["row"]) for p in self.planted} <= rows)
        self.assertTrue(set(day["day"].values.tolist()) == {20240116})
        np.testing.assert_array_equal(
            day["launch_time"].values.astype("datetime64[D]"), np.datetime64("2024-01-16"))
        expected = [k for k in range(m.sizes["match"])
                    if m["launch_time"].values[k].astype("datetime64[D]") == np.datetime64("2024-01-16")]
        np.testing.assert_array_equal(day["match"].values, expected)
        self.assertTrue(np.all(later["launch_time"].values >= np.datetime64("2024-01-16")))

    def test_the_cf_view_example_runs(self):
        ns = self.run_block(self.blocks("using-the-granule.md")[1], "using-the-granule.md")
        raw = self.raw_days()
        # By hand: the rows dated 20240116, in any day's granule.
        on_day = sum(int((date == 20240116).sum()) for date, _, _ in raw.values())
        self.assertGreater(on_day, 10)
        self.assertEqual(ns["day"].sizes["Num_Collocations"], on_day)
        date, time, stored = raw[20240116]
        morning = int(((date == 20240116) & (time >= 0) & (time < 120000)).sum())
        self.assertEqual(ns["morning"].sizes["Num_Collocations"], morning)
        mask = np.ma.getmaskarray(ns["temperature"])
        np.testing.assert_array_equal(mask, (stored == -32768.0) | (stored < 150) | (stored > 350))

    def test_the_binary_track_example_runs(self):
        ns = self.run_block(self.blocks("tools.md")[0], "tools.md")
        self.assertEqual(ns["status"], 0)
        by_csv = subprocess.run([MATCH_EXE, "--archive", "out", "--track", "track.csv",
                                 "--radius-km", "100", "--window-minutes", "60"], check=True,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        # The same records, without the CSV track's scan column.
        want = "".join(",".join(line.split(",")[:12]) + "\n" for line in by_csv.splitlines())
        with open("matches.csv") as f:
            got = f.read()
        self.assertGreater(got.count("\n"), len(self.planted))
        self.assertEqual(got, want)


if __name__ == "__main__":
    GRANULE_EXE, SAMPLE_EXE, MATCH_EXE = (os.path.realpath(p) for p in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
