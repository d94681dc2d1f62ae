"""sonde-levels: a multi-day CF file of profiles on pressure levels, read by xarray and NCO.

Usage: test_sonde_levels.py SONDE_GRANULE SONDE_SAMPLE SONDE_LEVELS VERSION
       (with SONDE_VARIABLES_JSON=BUILD/sonde_variables.json)
Exits 77 (skipped) when python3-xarray, python3-netcdf4 or NCO is missing.

The expected values come from the granules read with netCDF4-python without the
reader: a standard level is the slot whose standard_or_significant_level_flag is
1 and whose pressure is that standard pressure; a missing value is -32768 (or the
library's fill value) in the granule and the file's _FillValue, -32768, in the output.
"""

import contextlib
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import sample_archive

try:
    import netCDF4
    import numpy as np
    import xarray as xr
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-xarray, python3-netcdf4)")
    sys.exit(77)
for tool in ("ncra", "ncwa", "ncrcat", "ncks"):
    if shutil.which(tool) is None:
        print(f"SKIPPED: {tool} not found (Debian nco)")
        sys.exit(77)

GRANULE_EXE = SAMPLE_EXE = LEVELS = VERSION = SOURCE_DIR = None
DAYS = [20240115, 20240116, 20240117]
STANDARD = [1000, 925, 850, 700, 500, 400, 300, 250, 200, 150, 100, 70, 50, 30, 20, 10, 7, 5]
FILL = -32768.0


def make_archive(work, days, soundings):
    return sample_archive.make_archive(work, days, soundings, SAMPLE_EXE, GRANULE_EXE, 40)


def run_levels(*arguments, cwd):
    return subprocess.run([sys.executable, LEVELS, *arguments], cwd=cwd, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def granule_rows(path):
    """The granule's soundings read with netCDF4-python, unmasked: per row its station id,
    launch (datetime or None), latitude, longitude and level arrays."""
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        get = {name: nc.variables[name][:] for name in
               ("sonde_station_id", "date", "time", "latitude", "longitude", "pressure",
                "standard_or_significant_level_flag", "temperature", "wind_speed")}
    rows = []
    for r in range(len(get["date"])):
        try:
            launch = datetime.datetime.strptime(f"{int(get['date'][r]):08d}{int(get['time'][r]):06d}",
                                                "%Y%m%d%H%M%S")
        except ValueError:
            launch = None
        rows.append({name: values[r] for name, values in get.items()} | {"launch": launch})
    return rows


def at_standard(row, name):
    """The row's value of name at each standard pressure, FILL where none is reported."""
    values = []
    for p in STANDARD:
        slots = np.flatnonzero((row["standard_or_significant_level_flag"] == 1) & (row["pressure"] == p))
        value = row[name][slots[0]] if slots.size else FILL
        values.append(FILL if value == FILL or abs(value) > 1e30 else value)
    return np.array(values, dtype=np.float32)


class SondeLevels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-levels-")
        cls.archive = make_archive(cls.work, DAYS, 60)
        cls.rows = {day: granule_rows(os.path.join(cls.archive, str(day), "sonde.nc")) for day in DAYS}
        run = run_levels("--output", "all.nc", cls.archive, str(DAYS[0]), str(DAYS[-1]), cwd=cls.work)
        assert run.returncode == 0, run.stderr
        cls.path = os.path.join(cls.work, "all.nc")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def raw(self, path=None):
        with netCDF4.Dataset(path or self.path) as nc:
            nc.set_auto_maskandscale(False)
            return ({name: v[:] for name, v in nc.variables.items() if v.dtype != "S1"},
                    {name: list(v[:]) for name, v in nc.variables.items()
                     if v.dtype == "S1"},
                    {name: nc.getncattr(name) for name in nc.ncattrs()},
                    nc.dimensions["profile"].isunlimited())

    def test_every_sounding_once_in_order_of_launch_with_its_standard_levels(self):
        values, texts, _, unlimited = self.raw()
        self.assertTrue(unlimited)
        expected = []
        for day in DAYS:
            day_rows = [(row["launch"], r, row) for r, row in enumerate(self.rows[day]) if row["launch"]]
            expected += [(day, r, row) for _, r, row in sorted(day_rows, key=lambda x: (x[0], x[1]))]
        self.assertEqual(len(values["day"]), len(expected))
        self.assertGreater(len(expected), 150)
        np.testing.assert_array_equal(values["pressure"], STANDARD)
        for k, (day, r, row) in enumerate(expected):
            self.assertEqual((values["day"][k], values["row"][k]), (day, r))
            self.assertEqual(texts["sonde_station_id"][k], str(row["sonde_station_id"]).rstrip(" "))
            self.assertEqual(datetime.datetime(1970, 1, 1) + datetime.timedelta(
                seconds=float(values["launch_time"][k])), row["launch"])
            self.assertEqual(values["latitude"][k], row["latitude"])
            for name in ("temperature", "wind_speed"):
                np.testing.assert_array_equal(values[name][k], at_standard(row, name), err_msg=f"{k} {name}")
        # The profile number increases along the file; the ids are unique.
        self.assertTrue(np.all(np.diff(values["profile"]) > 0))
        self.assertEqual(len(set(texts["profile_id"])), len(expected))
        missing = values["temperature"] == FILL
        self.assertTrue(missing.any() and not missing.all())

    def test_cf_attributes_and_provenance(self):
        _, _, attrs, _ = self.raw()
        with netCDF4.Dataset(self.path) as nc:
            self.assertEqual(nc["pressure"].getncattr("positive"), "down")
            self.assertEqual(nc["pressure"].getncattr("axis"), "Z")
            self.assertEqual(nc["pressure"].getncattr("standard_name"), "air_pressure")
            self.assertEqual(nc["profile_id"].getncattr("cf_role"), "profile_id")
            self.assertEqual(nc["temperature"].getncattr("_FillValue"), np.float32(FILL))
            self.assertEqual(nc["temperature"].getncattr("coordinates"), "launch_time latitude longitude")
            launch = nc["launch_time"][:]
            lats, lons = nc["latitude"][:], nc["longitude"][:]
        self.assertEqual((attrs["Conventions"], attrs["featureType"]), ("CF-1.10", "profile"))
        self.assertEqual(attrs["product_version"], VERSION)
        self.assertIn(f"sonde-levels --output all.nc {self.archive} {DAYS[0]} {DAYS[-1]}", attrs["history"])
        self.assertEqual(attrs["source"].split(),
                         [os.path.join(self.archive, str(day), "sonde.nc") for day in DAYS])
        created = datetime.datetime.strptime(attrs["date_created"], "%Y-%m-%dT%H:%M:%SZ")
        self.assertLess(abs(datetime.datetime.utcnow() - created), datetime.timedelta(minutes=10))
        first = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=float(launch.min()))
        last = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=float(launch.max()))
        self.assertEqual(attrs["time_coverage_start"], f"{first:%Y-%m-%dT%H:%M:%SZ}")
        self.assertEqual(attrs["time_coverage_end"], f"{last:%Y-%m-%dT%H:%M:%SZ}")
        self.assertEqual((attrs["geospatial_lat_min"], attrs["geospatial_lat_max"]), (lats.min(), lats.max()))
        self.assertEqual((attrs["geospatial_lon_min"], attrs["geospatial_lon_max"]), (lons.min(), lons.max()))

    def test_plain_xarray_selects_profiles_by_launch_time_once_indexed(self):
        import xarray as xr
        with netCDF4.Dataset(self.path) as nc:
            self.assertEqual(nc["profile"].getncattr("units"), "1")  # CF 3.1
        # By hand: the soundings launched on the second day, from the granules.
        second = datetime.datetime.strptime(str(DAYS[1]), "%Y%m%d").date()
        expected = sorted((day, r) for day in DAYS for r, row in enumerate(self.rows[day])
                          if row["launch"] and row["launch"].date() == second)
        self.assertGreater(len(expected), 10)
        ds = xr.open_dataset(self.path).set_xindex("launch_time")
        picked = ds.sel(launch_time=f"{second:%Y-%m-%d}")
        self.assertEqual(sorted(zip(picked["day"].values.tolist(), picked["row"].values.tolist())),
                         expected)
        # The file's profiles are in launch order: a range selects directly.
        noon = datetime.datetime.combine(second, datetime.time(12))
        morning = ds.sel(launch_time=slice(f"{second:%Y-%m-%d}", f"{noon:%Y-%m-%dT%H:%M}"))
        self.assertEqual(morning.sizes["profile"],
                         sum(1 for day in DAYS for row in self.rows[day]
                             if row["launch"] and row["launch"].date() == second
                             and row["launch"] <= noon))

    def expected_mean(self, path=None):
        """The mean profile per pressure over every profile, missing values left out."""
        values, _, _, _ = self.raw(path)
        t = values["temperature"].astype(np.float64)
        valid = t != FILL
        return (t * valid).sum(axis=0) / np.maximum(valid.sum(axis=0), 1), valid.sum(axis=0) > 0

    def test_nco_and_xarray_with_their_defaults_give_the_mean_profile(self):
        mean, present = self.expected_mean()
        self.assertTrue(present[:10].all())
        for tool, arguments in (("ncra", []), ("ncwa", ["-a", "profile"])):
            out = os.path.join(self.work, f"{tool}.nc")
            subprocess.run([tool, "-O", *arguments, self.path, out], check=True, stdout=subprocess.DEVNULL)
            with netCDF4.Dataset(out) as nc:
                got = np.ravel(nc["temperature"][:].filled(np.nan))
            np.testing.assert_allclose(got[present], mean[present], rtol=1e-5, err_msg=tool)
            self.assertTrue(np.isnan(got[~present]).all(), tool)
        with xr.open_dataset(self.path) as ds:
            got = ds.mean("profile")["temperature"].values
        np.testing.assert_allclose(got[present], mean[present], rtol=1e-5)

    def test_ncrcat_and_open_mfdataset_join_two_files(self):
        parts = []
        for day in DAYS[:2]:
            name = f"part{day}.nc"
            run = run_levels("--output", name, self.archive, str(day), str(day), cwd=self.work)
            self.assertEqual(run.returncode, 0, run.stderr)
            parts.append(os.path.join(self.work, name))
        joined = os.path.join(self.work, "joined.nc")
        run = subprocess.run(["ncrcat", "-O", *parts, joined], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        self.assertEqual((run.returncode, run.stdout), (0, ""))
        first, first_texts, _, _ = self.raw(parts[0])
        second, second_texts, _, _ = self.raw(parts[1])
        both, both_texts, _, _ = self.raw(joined)
        np.testing.assert_array_equal(both["temperature"],
                                      np.concatenate([first["temperature"], second["temperature"]]))
        self.assertEqual(list(both_texts["profile_id"]),
                         list(first_texts["profile_id"]) + list(second_texts["profile_id"]))
        with xr.open_mfdataset(parts) as ds:
            np.testing.assert_array_equal(ds["row"].values, both["row"])

    def test_pressure_levels_at_standard_pressures_are_the_reported_values(self):
        # Two standard pressures given as a grid: a reported standard level is the level
        # at that pressure, so its value comes out (a significant level that repeats the
        # pressure comes after it). A name given twice is written once.
        run = run_levels("--pressure-levels", "500,850", "--variables", "temperature,temperature",
                         "--output", "grid.nc", self.archive, str(DAYS[0]), str(DAYS[0]), cwd=self.work)
        self.assertEqual(run.returncode, 0, run.stderr)
        values, _, _, _ = self.raw(os.path.join(self.work, "grid.nc"))
        self.assertEqual(set(values) - {"pressure", "profile", "launch_time", "latitude", "longitude",
                                        "day", "row"}, {"temperature"})
        np.testing.assert_array_equal(values["pressure"], [500, 850])
        compared = 0
        for k, r in enumerate(values["row"]):
            standard = at_standard(self.rows[DAYS[0]][r], "temperature")
            for j, p in enumerate((500, 850)):
                reported = standard[STANDARD.index(p)]
                if reported != FILL:
                    self.assertEqual(values["temperature"][k, j], reported)
                    compared += 1
        self.assertGreater(compared, 20)

    def test_derived_quantities_from_the_values_of_each_level(self):
        # On the standard levels: the dewpoint is the one reported in tenths of a degree
        # that the converter made the mixing ratio from (its Magnus formula inverted); u
        # and v are worked from the level's direction and speed in knots by hand
        # (u = -s sin d, v = -s cos d; 1 kn = 1852/3600 m/s).
        derived_names = "dewpoint,relative_humidity,eastward_wind,northward_wind,wind_speed_ms"
        run = run_levels("--variables", "temperature,water_vapor_mixing_ratio,wind_direction,"
                         "wind_speed," + derived_names, "--output", "derived.nc", self.archive,
                         str(DAYS[0]), str(DAYS[0]), cwd=self.work)
        self.assertEqual(run.returncode, 0, run.stderr)
        with xr.open_dataset(os.path.join(self.work, "derived.nc")) as ds:
            ds = ds.load()
        for name, standard, units in (("dewpoint", "dew_point_temperature", "K"),
                                      ("relative_humidity", "relative_humidity", "percent"),
                                      ("eastward_wind", "eastward_wind", "m s-1"),
                                      ("northward_wind", "northward_wind", "m s-1"),
                                      ("wind_speed_ms", "wind_speed", "m s-1")):
            self.assertEqual((ds[name].attrs["standard_name"], ds[name].attrs["units"]),
                             (standard, units))
        dewpoint = ds["dewpoint"].values
        present = np.isfinite(dewpoint)
        self.assertGreater(np.count_nonzero(present), 200)
        self.assertTrue(np.array_equal(present, ds["water_vapor_mixing_ratio"].values > 0))
        tenths = (dewpoint[present] - 273.15) * 10
        self.assertLess(float(np.max(np.abs(tenths - np.round(tenths)))), 0.05)
        # The dewpoint is at most the temperature (give or take a tenth), so the relative
        # humidity is at most 100 % where both are there.
        both = present & np.isfinite(ds["temperature"].values)
        self.assertTrue(np.all(dewpoint[both] <= ds["temperature"].values[both] + 0.1))
        rh = ds["relative_humidity"].values[both]
        self.assertTrue(np.all((rh > 0) & (rh <= 100.5)), rh.max())
        knot = 1852.0 / 3600.0
        d = np.radians(ds["wind_direction"].values.astype(np.float64))
        s = ds["wind_speed"].values.astype(np.float64) * knot
        np.testing.assert_allclose(ds["eastward_wind"].values, -s * np.sin(d), rtol=1e-5, atol=1e-4)
        np.testing.assert_allclose(ds["northward_wind"].values, -s * np.cos(d), rtol=1e-5, atol=1e-4)
        np.testing.assert_allclose(ds["wind_speed_ms"].values, s, rtol=1e-6)
        self.assertGreater(np.count_nonzero(np.isfinite(s)), 200)

        # On --pressure-levels: from the interpolated values of the level, so a derived
        # quantity asked for alone equals the one of the interpolated inputs; at 850 hPa,
        # a standard pressure, it is the reported level's.
        run = run_levels("--pressure-levels", "600,850", "--variables", "dewpoint,wind_speed_ms",
                         "--output", "derived-grid.nc", self.archive, str(DAYS[0]), str(DAYS[0]),
                         cwd=self.work)
        self.assertEqual(run.returncode, 0, run.stderr)
        with xr.open_dataset(os.path.join(self.work, "derived-grid.nc")) as grid:
            self.assertEqual(set(grid.data_vars) - {"profile_id", "sonde_station_id", "day", "row"},
                             {"dewpoint", "wind_speed_ms"})
            at_850 = grid["dewpoint"].values[:, 1]
            speed_850 = grid["wind_speed_ms"].values[:, 1]
        standard = STANDARD.index(850)
        for got, reported in ((at_850, dewpoint[:, standard]),
                              (speed_850, ds["wind_speed_ms"].values[:, standard])):
            there = np.isfinite(reported)
            self.assertGreater(np.count_nonzero(there), 20)
            np.testing.assert_array_equal(got[there], reported[there])

    def test_wrong_ranges_and_missing_days(self):
        run = run_levels(self.archive, "20240117", "20240115", cwd=self.work)
        self.assertEqual(run.returncode, 2)
        self.assertTrue(run.stderr.startswith("sonde-levels: the last day 20240115 is before"), run.stderr)
        run = run_levels("--output", "none.nc", self.archive, "20230101", "20230102", cwd=self.work)
        self.assertEqual(run.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.work, "none.nc")))
        run = run_levels("--output", "gap.nc", self.archive, "20240114", "20240115", cwd=self.work)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("no granule for 1 of 2 days: 20240114", run.stderr)


# The physical bounds of the temperature in the variable table, those of the QC report
# of sonde-inventory ("outside 150 to 350").
TEMPERATURE_BOUNDS = (150.0, 350.0)


def raw_levels(path, names):
    """The granule's level variables read with netCDF4-python, unmasked, with both
    missing markers (-32768, -128 and the library's fill values) as NaN."""
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        out = {}
        for name in names:
            raw = nc.variables[name][:]
            values = raw.astype(np.float64)
            values[(raw == -32768) | (raw == -128) | (np.abs(values) > 1e30) | (raw == -127)
                   | (raw == -32767)] = np.nan
            out[name] = values
        return out


def expected_at(levels, row, target, name, kind="continuous", drop=None, keep_impossible=False):
    """A sounding's value of name at the pressure target, worked as the rules say, one
    level at a time: the usable levels (a pressure above 0 and a value; within the
    bounds unless kept; not dropped), the first of each pressure in profile order; the
    level at the target's pressure, else between the two around it (linear in ln p, the
    nearer level's for a flag, through u and v for the wind); None where there is none."""
    usable = []
    seen = set()
    for k, p in enumerate(levels["pressure"][row]):
        if not np.isfinite(p) or p <= 0:
            continue
        values = ((levels["wind_direction"][row][k], levels["wind_speed"][row][k]) if kind == "wind"
                  else (levels[name][row][k],))
        if not all(np.isfinite(v) for v in values):
            continue
        if name == "temperature" and not keep_impossible and not (
                TEMPERATURE_BOUNDS[0] <= values[0] <= TEMPERATURE_BOUNDS[1]):
            continue
        if drop is not None and drop(levels, row, k):
            continue
        if p in seen:
            continue
        seen.add(p)
        usable.append((float(p), values))
    usable.sort(key=lambda level: level[0])
    t = float(np.float32(target))
    for p, values in usable:
        if p == t:
            return values if kind == "wind" else values[0]
    above = [level for level in usable if level[0] < t]
    below = [level for level in usable if level[0] > t]
    if not above or not below:
        return None
    (p1, v1), (p2, v2) = above[-1], below[0]
    w = (np.log(t) - np.log(p1)) / (np.log(p2) - np.log(p1))
    if kind == "flag":
        return v2[0] if w >= 0.5 else v1[0]
    if kind == "wind":
        u = [-s * np.sin(np.radians(d)) for d, s in (v1, v2)]
        v = [-s * np.cos(np.radians(d)) for d, s in (v1, v2)]
        uu, vv = u[0] + w * (u[1] - u[0]), v[0] + w * (v[1] - v[0])
        speed = np.hypot(uu, vv)
        if speed < 1e-6:
            return (0.0, 0.0)
        direction = np.degrees(np.arctan2(-uu, -vv)) % 360
        return (360.0 if direction == 0 else direction, speed)
    return v1[0] + w * (v2[0] - v1[0])


class OnADayWithFaults(unittest.TestCase):
    """sonde-levels on a sample day with planted faults (sonde-sample --with-faults):
    temperatures of 400.13 K at some levels, level flags 0, 1, 2, 3, 9 and 15. Every
    sounding's value at each target is checked against expected_at."""

    NAMES = ("pressure", "temperature", "temperature_qc_flag", "wind_direction", "wind_speed")

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-levels-faults-")
        scratch = os.path.join(cls.work, "make")
        os.makedirs(os.path.join(scratch, "out.dir"))
        subprocess.run([SAMPLE_EXE, "--day", "20240115", "--soundings", "300", "--seed", "5",
                        "--with-faults"], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([GRANULE_EXE, "20240114", "20240115", "20240116"], cwd=scratch, check=True,
                       stdout=subprocess.DEVNULL)
        cls.archive = os.path.join(cls.work, "archive")
        shutil.copytree(os.path.join(scratch, "out.dir", "20240115"),
                        os.path.join(cls.archive, "20240115"))
        cls.levels = raw_levels(os.path.join(cls.archive, "20240115", "sonde.nc"), cls.NAMES)
        t = cls.levels["temperature"]
        cls.impossible = np.argwhere(t > TEMPERATURE_BOUNDS[1])
        flags = cls.levels["temperature_qc_flag"]
        cls.flagged = np.argwhere((flags > 3) & np.isfinite(t) & (t <= TEMPERATURE_BOUNDS[1]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def levels_file(self, *options, targets, variables="temperature"):
        run = run_levels("--pressure-levels", ",".join(f"{p:.1f}" for p in targets),
                         "--variables", variables, *options, "--output", "out.nc", self.archive,
                         "20240115", "20240115", cwd=self.work)
        self.assertEqual(run.returncode, 0, run.stderr)
        with netCDF4.Dataset(os.path.join(self.work, "out.nc")) as nc:
            nc.set_auto_maskandscale(False)
            return {name: v[:] for name, v in nc.variables.items() if v.dtype != "S1"}

    def check(self, out, targets, name, **rule):
        compared = 0
        for k, row in enumerate(out["row"]):
            for j, target in enumerate(targets):
                want = expected_at(self.levels, row, target, name, **rule)
                got = out[name][k, j]
                if want is None:
                    self.assertEqual(got, FILL, (row, target))
                else:
                    self.assertAlmostEqual(float(got), float(want), delta=2e-3 * max(1, abs(want)),
                                           msg=(row, target))
                    compared += 1
        self.assertGreater(compared, 100)

    def test_impossible_values_are_left_out_unless_kept(self):
        self.assertGreater(len(self.impossible), 0, "the sample planted no impossible temperature")
        targets = sorted({float(self.levels["pressure"][r, k]) for r, k in self.impossible})[:4]
        out = self.levels_file(targets=targets)
        self.assertLessEqual(out["temperature"][out["temperature"] != FILL].max(), TEMPERATURE_BOUNDS[1])
        self.check(out, targets, "temperature")
        kept = self.levels_file("--keep-impossible", targets=targets)
        self.assertGreater(kept["temperature"].max(), TEMPERATURE_BOUNDS[1])
        self.check(kept, targets, "temperature", keep_impossible=True)

    def test_a_flag_rule_drops_the_levels_it_marks(self):
        self.assertGreater(len(self.flagged), 0, "the sample has no temperature flagged above 3")
        targets = sorted({float(self.levels["pressure"][r, k]) for r, k in self.flagged[:40]})[:5]
        drop = lambda levels, row, k: levels["temperature_qc_flag"][row][k] > 3  # noqa: E731
        out = self.levels_file("--drop-flagged", "temperature:temperature_qc_flag>3", targets=targets)
        self.check(out, targets, "temperature", drop=drop)
        # Without the rule the flagged levels' own values come out at their pressures.
        plain = self.levels_file(targets=targets)
        self.check(plain, targets, "temperature")
        self.assertFalse(np.array_equal(out["temperature"], plain["temperature"]))
        # The file says which values were left out.
        with netCDF4.Dataset(os.path.join(self.work, "out.nc")) as nc:
            self.assertIn("outside the physical bounds left out", nc.getncattr("comment"))
        self.levels_file("--drop-flagged", "temperature:temperature_qc_flag>3", targets=targets)
        with netCDF4.Dataset(os.path.join(self.work, "out.nc")) as nc:
            self.assertIn("dropped where temperature:temperature_qc_flag>3", nc.getncattr("comment"))

    def test_flags_and_winds_by_their_kind(self):
        targets = [990.0, 890.0, 777.0, 505.0, 333.0, 150.0]
        out = self.levels_file(targets=targets, variables="temperature_qc_flag,wind_direction,wind_speed")
        flags = out["temperature_qc_flag"][out["temperature_qc_flag"] != FILL]
        np.testing.assert_array_equal(flags, np.round(flags))  # never a fraction
        self.check(out, targets, "temperature_qc_flag", kind="flag")
        across_north = 0
        for k, row in enumerate(out["row"]):
            for j, target in enumerate(targets):
                want = expected_at(self.levels, row, target, "wind", kind="wind")
                if want is None:
                    self.assertEqual(out["wind_direction"][k, j], FILL)
                    continue
                got = (float(out["wind_direction"][k, j]), float(out["wind_speed"][k, j]))
                turn = (got[0] - want[0] + 180) % 360 - 180
                self.assertAlmostEqual(turn, 0, delta=0.01, msg=(row, target, got, want))
                self.assertAlmostEqual(got[1], want[1], delta=0.01)
                across_north += bool(got[0] < 45 or got[0] > 315)
        self.assertGreater(across_north, 10)

    def test_wrong_rules_are_a_wrong_command_line(self):
        for rule in ("temperature:no_such_flag=1", "temperature_qc_flag", "temperature:temperature_qc_flag>x"):
            with self.subTest(rule=rule):
                run = run_levels("--drop-flagged", rule, self.archive, "20240115", "20240115",
                                 cwd=self.work)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("--drop-flagged", run.stderr)


class LaunchTimes(unittest.TestCase):
    """The launch time sonde-levels and the reader make of a granule's date (yyyymmdd)
    and time (hhmmss), without pandas, worked by the calendar."""

    def test_calendar_cases(self):
        from sonde_granule.io.granule import launch_times

        cases = [  # (date, time, the launch time or None)
            (20240115, 120000, "2024-01-15T12:00:00"),
            (20240229, 235959, "2024-02-29T23:59:59"),  # a leap day
            (20230229, 0, None),  # 2023 has none
            (20241301, 0, None),  # a 13th month
            (20240132, 0, None),
            (20240115, 240000, None),  # 24:00:00
            (20240115, 126000, None),  # minute 60
            (20240131, 235960, "2024-02-01T00:00:00"),  # second 60 carries over, as pandas does
            (19991231, 235959, "1999-12-31T23:59:59"),
            (np.nan, 120000, None),  # a missing date
            (20240115, np.nan, None),
            (20240115.5, 0, None),  # not a whole number
        ]
        got = launch_times([c[0] for c in cases], [c[1] for c in cases])
        for (date, time, want), value in zip(cases, got):
            with self.subTest(date=date, time=time):
                if want is None:
                    self.assertTrue(np.isnat(value))
                else:
                    self.assertEqual(value, np.datetime64(want, "s"))


class UsingTheGranuleDocument(unittest.TestCase):
    """The blocks of docs/using-the-granule.md marked as run here, run in document order
    in a directory whose archive is out/, with sonde-levels on PATH."""

    MARK = "<!-- run by tests/test_sonde_levels.py -->"

    def blocks(self):
        path = os.path.join(SOURCE_DIR, "docs", "using-the-granule.md")
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        found = []
        for k, line in enumerate(lines):
            if line.strip() != self.MARK:
                continue
            language = lines[k + 1].strip().lstrip("`")
            end = lines.index("```", k + 2)
            found.append((language, "\n".join(lines[k + 2:end])))
        return found

    @contextlib.contextmanager
    def example_directory(self, days):
        """A scratch directory made the working one, its archive out/ of the days, with
        sonde-levels on the PATH of the environment it yields."""
        with tempfile.TemporaryDirectory() as work:
            make_archive(work, days, 20)
            os.rename(os.path.join(work, "archive"), os.path.join(work, "out"))
            bin_dir = os.path.join(work, "bin")
            os.makedirs(bin_dir)
            os.symlink(LEVELS, os.path.join(bin_dir, "sonde-levels"))
            here = os.getcwd()
            os.chdir(work)
            try:
                yield dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
            finally:
                os.chdir(here)

    def test_every_marked_block_runs(self):
        blocks = self.blocks()
        self.assertEqual([language for language, _ in blocks], ["python", "sh", "python"])
        with self.example_directory(DAYS) as env:
            for language, code in blocks:
                if language == "sh":
                    run = subprocess.run(["bash", "-e", "-c", code], env=env, text=True,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    self.assertEqual(run.returncode, 0, run.stdout)
                else:
                    exec(compile(code, "using-the-granule.md", "exec"), {})
            for name in ("week.nc", "mean_profile.nc", "mean_profile_wa.nc", "joined.nc", "grid.nc",
                         "screened.nc"):
                self.assertTrue(os.path.isfile(name), name)


class DerivedQuantitiesDocument(UsingTheGranuleDocument):
    """The blocks of docs/using-the-granule.md on derived quantities, run on a day of
    its own, and what they write checked."""

    MARK = "<!-- run by tests/test_sonde_levels.py: derived quantities -->"

    def test_every_marked_block_runs(self):
        blocks = self.blocks()
        self.assertEqual([language for language, _ in blocks], ["python", "sh"])
        with self.example_directory(DAYS[:1]) as env:
            scope = {}
            exec(compile(blocks[0][1], "using-the-granule.md", "exec"), scope)
            self.assertEqual(scope["ds"]["relative_humidity"].attrs["units"], "percent")
            self.assertEqual(scope["std"]["eastward_wind"].attrs["standard_name"],
                             "eastward_wind")
            run = subprocess.run(["bash", "-e", "-c", blocks[1][1]], env=env, text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(run.returncode, 0, run.stdout)
            with netCDF4.Dataset("humid.nc") as nc:
                self.assertEqual(nc["dewpoint"].standard_name, "dew_point_temperature")
                self.assertEqual(nc["wind_speed_ms"].units, "m s-1")
            with netCDF4.Dataset("humid-grid.nc") as nc:
                self.assertEqual(list(nc["pressure"][:]), [850, 500])


class Streaming(unittest.TestCase):
    """Day by day: the peak memory of twelve days is about that of three."""

    def peak_kib(self, archive, first, last, work):
        code = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, "
                "stdout=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        run = subprocess.run([sys.executable, "-c", code, sys.executable, LEVELS, "--output", "m.nc",
                              archive, str(first), str(last)], cwd=work, check=True,
                             stdout=subprocess.PIPE, text=True)
        return int(run.stdout)

    def test_twelve_days_take_about_the_memory_of_three(self):
        with tempfile.TemporaryDirectory() as work:
            made = make_archive(work, [20240301, 20240302, 20240303], 800)
            # Twelve day directories, the three granules in turn.
            archive = os.path.join(work, "twelve")
            os.makedirs(archive)
            for k in range(12):
                os.symlink(os.path.join(made, str(20240301 + k % 3)),
                           os.path.join(archive, str(20240301 + k)))
            three = self.peak_kib(archive, 20240301, 20240303, work)
            twelve = self.peak_kib(archive, 20240301, 20240312, work)
        # The level values read for a day of 800 soundings take about 3.4 MB; kept,
        # nine more days would add 30 MB.
        self.assertLess(twelve, three + 10 * 1024, (three, twelve))


if __name__ == "__main__":
    GRANULE_EXE, SAMPLE_EXE, LEVELS = (os.path.realpath(p) for p in sys.argv[1:4])
    SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))  # the reader, for the document's Python
    VERSION = sys.argv[4]
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
