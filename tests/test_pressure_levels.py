"""The reader's pressure-level view: standard_levels and to_pressure_levels.

Usage: test_pressure_levels.py SONDE_GRANULE SONDE_SAMPLE
       (with PYTHONPATH=python and SONDE_VARIABLES_JSON=BUILD/sonde_variables.json)
Exits 77 (skipped) when python3-xarray, python3-netcdf4 or python3-dask is missing.

The expected values are interpolations worked out by hand: between two levels
p1 and p2 with values v1 and v2, a pressure p takes
v1 + (v2 - v1) * (ln p - ln p1) / (ln p2 - ln p1); the targets are chosen where
that weight is a simple fraction (10**2.5 hPa is halfway between 100 and 1000).
"""

import os
import subprocess
import sys
import tempfile
import unittest
import warnings

try:
    import dask.array
    import numpy as np
    import xarray as xr
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-xarray, python3-netcdf4, python3-dask)")
    sys.exit(77)

import sonde_granule

GRANULE_EXE = SAMPLE_EXE = None
ROWS, LEVELS = "Num_Collocations", "Levels"
NAN = np.nan


def profiles(rows, kinds=None):
    """A dataset shaped as the reader gives a granule: each row (pressures, temperatures)
    padded with NaN to the longest row, the level flag 0 unless kinds are given."""
    width = max(len(p) for p, _ in rows)
    pad = lambda values: list(values) + [NAN] * (width - len(values))  # noqa: E731
    pressure = np.array([pad(p) for p, _ in rows], dtype=np.float32)
    temperature = np.array([pad(t) for _, t in rows], dtype=np.float32)
    flags = np.array([pad(k) for k in kinds], dtype=np.float32) if kinds else np.zeros_like(pressure)
    n = len(rows)
    return xr.Dataset(
        {"pressure": ((ROWS, LEVELS), pressure, {"units": "hPa"}),
         "temperature": ((ROWS, LEVELS), temperature, {"units": "K", "standard_name": "air_temperature"}),
         "standard_or_significant_level_flag": ((ROWS, LEVELS), flags),
         "sonde_station_id": ((ROWS,), np.array([f"{10000 + i}" for i in range(n)], dtype=object)),
         "surface_pressure": ((ROWS,), np.full(n, 1013.0, dtype=np.float32))},
        coords={"latitude": ((ROWS,), np.arange(n, dtype=np.float32)),
                "row": ((ROWS,), np.arange(n, dtype=np.int32))})


class ToPressureLevels(unittest.TestCase):
    # Targets: below the profile, on a level, halfway (in ln p) from 100 to 1000, three
    # quarters of the way, on the lowest level, below it.
    TARGETS = [50.0, 100.0, 10 ** 2.5, 10 ** 2.75, 1000.0, 1100.0]
    # (what the row shows, its levels as (pressures, temperatures), the expected values).
    CASES = [
        ("two levels", ([100, 1000], [200, 300]), [NAN, 200, 250, 275, 300, NAN]),
        ("missing pressure and missing value are skipped",
         ([NAN, 100, 400, 1000], [999, 200, NAN, 300]), [NAN, 200, 250, 275, 300, NAN]),
        ("a level inside the range",
         ([100, 10 ** 2.5, 1000], [200, 240, 300]), [NAN, 200, 240, 270, 300, NAN]),
        ("repeated pressure: the first counts",
         ([100, 10 ** 2.5, 10 ** 2.5, 1000], [200, 240, 180, 300]), [NAN, 200, 240, 270, 300, NAN]),
        ("repeated pressure whose first has no value",
         ([100, 10 ** 2.5, 10 ** 2.5, 1000], [200, NAN, 180, 300]), [NAN, 200, 180, 240, 300, NAN]),
        ("one level: its own pressure only", ([10 ** 2.5], [250]), [NAN, NAN, 250, NAN, NAN, NAN]),
        ("no level with a value", ([100, 1000], [NAN, NAN]), [NAN] * 6),
        ("no level at all", ([NAN, NAN], [NAN, NAN]), [NAN] * 6),
        ("above the top level", ([10 ** 2.5, 1000], [220, 300]), [NAN, NAN, 220, 260, 300, NAN]),
    ]

    def expected(self):
        return np.array([values for _, _, values in self.CASES])

    def check(self, result, expected):
        for (what, _, _), got, want in zip(self.CASES, result["temperature"].values, expected):
            with self.subTest(what):
                np.testing.assert_allclose(got, want, rtol=1e-5, equal_nan=True)

    def test_hand_computed_cases(self):
        ds = profiles([levels for _, levels, _ in self.CASES])
        result = sonde_granule.to_pressure_levels(ds, self.TARGETS, "temperature")
        self.assertEqual(result["temperature"].dims, (ROWS, "pressure"))
        self.assertEqual(result["temperature"].dtype, np.float32)
        self.check(result, self.expected())

    def test_targets_keep_their_order_and_the_coordinate_is_cf(self):
        ds = profiles([levels for _, levels, _ in self.CASES])
        result = sonde_granule.to_pressure_levels(ds, self.TARGETS[::-1])
        np.testing.assert_allclose(result["temperature"].values, self.expected()[:, ::-1],
                                   rtol=1e-5, equal_nan=True)
        np.testing.assert_allclose(result["pressure"].values, self.TARGETS[::-1], rtol=1e-6)
        self.assertEqual(result["pressure"].attrs, {"standard_name": "air_pressure", "long_name": "pressure",
                                                    "units": "hPa", "positive": "down", "axis": "Z"})
        # By default every level variable but pressure; the row coordinates and attributes stay.
        self.assertEqual(set(result.data_vars), {"temperature", "standard_or_significant_level_flag"})
        self.assertEqual(result["temperature"].attrs["standard_name"], "air_temperature")
        np.testing.assert_array_equal(result["latitude"].values, np.arange(len(self.CASES)))

    def test_lazy_on_dask_arrays(self):
        ds = profiles([levels for _, levels, _ in self.CASES]).chunk({ROWS: 4, LEVELS: 2})
        result = sonde_granule.to_pressure_levels(ds, self.TARGETS, ["temperature"])
        self.assertIsInstance(result["temperature"].data, dask.array.Array)
        self.check(result.compute(), self.expected())

    def test_refuses_what_is_not_a_level_variable_or_pressure(self):
        ds = profiles([([100, 1000], [200, 300])])
        for variables, targets in ((["surface_pressure"], [500]), (["temperature"], [0, 500]),
                                   (["temperature"], [])):
            with self.subTest(variables=variables, targets=targets), self.assertRaises(ValueError):
                sonde_granule.to_pressure_levels(ds, targets, variables)


class StandardLevels(unittest.TestCase):
    def test_standard_levels_by_flag_and_pressure(self):
        # A level of missing pressure; 500 hPa reported as standard level and again as a
        # significant level; 612 hPa significant; 700 hPa only as a significant level;
        # 850 hPa standard then significant; 1000 hPa standard.
        rows = [([NAN, 500, 500, 612, 700, 850, 850, 1000], [1, 250, 251, 260, 270, 280, 281, 290])]
        kinds = [[0, 1, 0, 0, 0, 1, 0, 1]]
        # A sounding of significant levels only; one without levels.
        rows += [([400, 700], [240, 270]), ([NAN], [NAN])]
        kinds += [[0, 0], [NAN]]
        result = sonde_granule.standard_levels(profiles(rows, kinds))
        pressures = [1000, 925, 850, 700, 500, 400, 300, 250, 200, 150, 100, 70, 50, 30, 20, 10, 7, 5]
        np.testing.assert_array_equal(result["pressure"].values, pressures)
        self.assertEqual(result["temperature"].dims, ("profile", "pressure"))
        self.assertEqual(result["pressure"].attrs["positive"], "down")
        self.assertEqual(result["pressure"].attrs["axis"], "Z")
        expected = np.full((3, 18), np.nan)
        expected[0, [0, 2, 4]] = [290, 280, 250]
        np.testing.assert_array_equal(result["temperature"].values, expected)
        self.assertEqual(list(result["sonde_station_id"].values), ["10000", "10001", "10002"])
        lazy = sonde_granule.standard_levels(profiles(rows, kinds).chunk({ROWS: 1}))
        self.assertIsInstance(lazy["temperature"].data, dask.array.Array)
        np.testing.assert_array_equal(lazy["temperature"].values, expected)


def levels_of(rows, **extra):
    """A dataset of the reader's shape from rows of equal length: ``rows`` the pressures,
    ``extra`` name -> rows of each level variable (NaN where missing)."""
    n = len(rows)
    data = {"pressure": ((ROWS, LEVELS), np.array(rows, dtype=np.float32))}
    for name, values in extra.items():
        data[name] = ((ROWS, LEVELS), np.array(values, dtype=np.float32))
    return xr.Dataset(data, coords={"row": ((ROWS,), np.arange(n, dtype=np.int32))})


# Targets for two levels at 100 and 1000 hPa: on each level, halfway between them in
# ln p (10**2.5), a quarter of the way up from 1000 hPa (10**2.75) and three quarters
# (10**2.25). The weight of the 1000 hPa level is 0, 1, 0.5, 0.75 and 0.25.
TWO_LEVEL_TARGETS = [100.0, 1000.0, 10 ** 2.5, 10 ** 2.75, 10 ** 2.25]


class ByKind(unittest.TestCase):
    """Each kind of variable of the table on pressure levels, worked by hand on two levels,
    100 and 1000 hPa."""

    def on_two_levels(self, variables, **kwargs):
        rows = [[100.0, 1000.0]] * len(next(iter(variables.values())))
        ds = levels_of(rows, **variables)
        return sonde_granule.to_pressure_levels(ds, TWO_LEVEL_TARGETS, list(variables), **kwargs)

    def test_winds_go_through_their_components(self):
        # Wind from u = -s sin(d), v = -s cos(d) (d the direction the wind blows from):
        # 10 kt from 46 degrees at 100 hPa is u = -7.19340, v = -6.94658; 10 kt from 357
        # degrees at 1000 hPa is u = 0.52336, v = -9.98630. Halfway: u = -3.33502,
        # v = -8.46644, from atan2(-u, -v) = 21.5 degrees (the bisector of 357 and 46,
        # the short way round) at 10 cos(24.5 degrees) = 9.09961 kt. A quarter of the
        # way up from 1000 hPa: u = -1.40583, v = -9.22637, from 8.66357 degrees at
        # 9.33286 kt; three quarters: u = -5.26421, v = -7.70651, from 34.3364 degrees
        # at 9.33286 kt
        # (11.66357 degrees from 46 as 8.66357 is from 357).
        # (what, directions at 100 and 1000 hPa, speeds, expected directions, speeds)
        cases = [
            ("either side of north", [46, 357], [10, 10],
             [46, 357, 21.5, 8.66357, 34.3364], [10, 10, 9.09961, 9.33286, 9.33286]),
            # A calm at both levels stays a calm: direction 0, speed 0, as the format
            # writes a calm.
            ("calm at both levels", [0, 0], [0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0]),
            # A calm below 10 kt from the east: u = -10 weighted by the east wind's share
            # (0.5, 0.25, 0.75), so the direction stays 90 and the speed is the share.
            ("a calm and an east wind", [90, 0], [10, 0], [90, 0, 90, 90, 90], [10, 0, 5, 2.5, 7.5]),
            # Due north both: 360, not 0 (which is a calm).
            ("north both", [360, 360], [10, 20], [360, 360, 360, 360, 360],
             [10, 20, 15, 17.5, 12.5]),
            # Opposite winds of equal speed cancel halfway: a calm there.
            ("opposite winds", [90, 270], [10, 10], [90, 270, 0, 270, 90], [10, 10, 0, 5, 5]),
        ]
        for what, directions, speeds, want_direction, want_speed in cases:
            with self.subTest(what):
                result = self.on_two_levels({"wind_direction": [directions], "wind_speed": [speeds]})
                np.testing.assert_allclose(result["wind_direction"].values[0], want_direction,
                                           atol=2e-4)
                np.testing.assert_allclose(result["wind_speed"].values[0], want_speed, atol=2e-4)
                # Each alone gives the same as with the other: the pair is found in ds.
                ds = levels_of([[100.0, 1000.0]], wind_direction=[directions], wind_speed=[speeds])
                alone = sonde_granule.to_pressure_levels(ds, TWO_LEVEL_TARGETS, "wind_speed")
                np.testing.assert_allclose(alone["wind_speed"].values[0], want_speed, atol=2e-4)

    def test_a_direction_without_its_speed_goes_the_short_way_round(self):
        # Unit vectors: halfway between 46 and 357 is their bisector, 21.5 degrees. Two
        # calms (direction 0) stay a calm; a calm and 90 degrees give 90; 90 and 270
        # (no speeds to weigh them) cancel halfway and have no direction there, while a
        # quarter of the way up from 1000 hPa the 270 of 1000 hPa weighs three times more.
        result = self.on_two_levels({"wind_direction": [[46, 357], [0, 0], [90, 0], [90, 270]]})
        np.testing.assert_allclose(result["wind_direction"].values,
                                   [[46, 357, 21.5, 8.66357, 34.3364], [0, 0, 0, 0, 0],
                                    [90, 0, 90, 90, 90], [90, 270, NAN, 270, 90]], atol=2e-4)

    def test_a_wind_level_without_speed_is_not_used(self):
        # The middle level has a direction but no speed: the wind comes from the other two.
        ds = levels_of([[100.0, 10 ** 2.5, 1000.0]], wind_direction=[[46, 180, 357]],
                       wind_speed=[[10, NAN, 10]])
        result = sonde_granule.to_pressure_levels(ds, [10 ** 2.5], ["wind_direction", "wind_speed"])
        self.assertAlmostEqual(float(result["wind_direction"].values[0, 0]), 21.5, places=3)
        self.assertAlmostEqual(float(result["wind_speed"].values[0, 0]), 9.09961, places=3)

    def test_longitudes_go_the_short_way_across_the_dateline(self):
        # The balloon drifts from 179 degrees east (100 hPa) to 179 west (1000 hPa), 2
        # degrees apart across the dateline: halfway it is on the dateline (180 or -180:
        # the target 10**2.5 in single precision lies a hair from halfway), a quarter of
        # the way up from 1000 hPa at 179.5 west, three quarters at 179.5 east. Away from
        # the dateline a longitude is linear as any other value.
        result = self.on_two_levels({"balloon_drift_longitude": [[179.0, -179.0], [10.0, 20.0]]})
        got = result["balloon_drift_longitude"].values
        self.assertTrue(np.all((got >= -180) & (got <= 180)))
        want = np.array([[179, -179, 180, -179.5, 179.5], [10, 20, 15, 17.5, 12.5]])
        np.testing.assert_allclose((got - want + 180) % 360 - 180, 0, atol=2e-4)
        np.testing.assert_allclose(got[1], want[1], atol=2e-4)

    def test_flags_are_never_fractions(self):
        # A target takes the flag of the level at its pressure, else that of the nearer
        # level in ln p: 10**2.75 is nearer 1000 hPa, 10**2.25 nearer 100 hPa. A missing
        # flag is not a flag: the other level's counts.
        ds = levels_of([[100.0, 1000.0]] * 2, temperature_qc_flag=[[9, 1], [NAN, 2]],
                       level_missing_flag=[[0, 1], [1, 1]])
        result = sonde_granule.to_pressure_levels(ds, [100.0, 1000.0, 10 ** 2.75, 10 ** 2.25])
        np.testing.assert_array_equal(result["temperature_qc_flag"].values,
                                      [[9, 1, 1, 9], [NAN, 2, NAN, NAN]])
        np.testing.assert_array_equal(result["level_missing_flag"].values,
                                      [[0, 1, 1, 0], [1, 1, 1, 1]])
        # At equal distance (200 hPa is halfway from 100 to 400 hPa in ln p), the flag of
        # the level of higher pressure.
        ds = levels_of([[100.0, 400.0]], temperature_qc_flag=[[9, 1]])
        result = sonde_granule.to_pressure_levels(ds, [200.0])
        np.testing.assert_array_equal(result["temperature_qc_flag"].values, [[1]])

    def test_counts_and_identities_only_at_a_level(self):
        # low_cloud_amount is a count (eighths) and time an identity in the table; put
        # along the levels here to show the rule: a value at a level's pressure, none between.
        result = self.on_two_levels({"low_cloud_amount": [[2, 6]], "time": [[1200, 2300]]})
        np.testing.assert_array_equal(result["low_cloud_amount"].values[0], [2, 6, NAN, NAN, NAN])
        np.testing.assert_array_equal(result["time"].values[0], [1200, 2300, NAN, NAN, NAN])


class ImpossibleValues(unittest.TestCase):
    """A value outside the table's physical bounds (150 to 350 K for temperatures) between
    two good levels is left out by default."""

    def test_an_impossible_level_between_two_good_ones(self):
        ds = levels_of([[100.0, 10 ** 2.5, 1000.0]], temperature=[[200.0, 400.13, 290.0]])
        targets = [10 ** 2.5, 10 ** 2.75]
        result = sonde_granule.to_pressure_levels(ds, targets, "temperature")
        # Without the middle level: halfway from 200 to 290 K is 245 K, three quarters 267.5 K.
        np.testing.assert_allclose(result["temperature"].values[0], [245.0, 267.5], rtol=1e-6)
        kept = sonde_granule.to_pressure_levels(ds, targets, "temperature", keep_impossible=True)
        # With it: 400.13 K at its own pressure, halfway from 400.13 to 290 K below it.
        np.testing.assert_allclose(kept["temperature"].values[0], [400.13, 345.065], rtol=1e-6)

    def test_bounds_are_inclusive_and_per_variable(self):
        # 150 and 350 K are possible, 149.9 is not; 0 g/kg is a possible mixing ratio,
        # 60 g/kg is not (bounds 0 to 50).
        ds = levels_of([[100.0, 500.0, 1000.0]], temperature=[[150.0, 149.9, 350.0]],
                       water_vapor_mixing_ratio=[[0.0, 60.0, 5.0]])
        result = sonde_granule.to_pressure_levels(ds, [100.0, 500.0, 1000.0])
        np.testing.assert_array_equal(result["temperature"].values[0][[0, 2]], [150.0, 350.0])
        self.assertTrue(np.isfinite(result["temperature"].values[0][1]))  # from 150 and 350
        self.assertNotAlmostEqual(float(result["temperature"].values[0][1]), 149.9, places=2)
        self.assertEqual(float(result["water_vapor_mixing_ratio"].values[0][0]), 0.0)
        self.assertNotEqual(float(result["water_vapor_mixing_ratio"].values[0][1]), 60.0)

    def test_standard_levels_leave_them_out_too(self):
        ds = levels_of([[500.0, 850.0, 1000.0]], temperature=[[400.13, 280.0, 290.0]],
                       standard_or_significant_level_flag=[[1, 1, 1]])
        result = sonde_granule.standard_levels(ds, "temperature")
        got = result["temperature"].sel(pressure=[1000, 850, 500]).values[0]
        np.testing.assert_array_equal(got, [290.0, 280.0, NAN])
        kept = sonde_granule.standard_levels(ds, "temperature", keep_impossible=True)
        np.testing.assert_allclose(kept["temperature"].sel(pressure=500).values, [400.13])


class FlagRules(unittest.TestCase):
    """drop_flagged: the levels a rule on their flags marks are left out."""

    def test_the_only_level_at_a_target_flagged(self):
        # Sounding 0 has one level, at 500 hPa, flagged 15; sounding 1 has three levels, the
        # middle one at 500 hPa flagged 15. Without it, 500 hPa lies ln 5 / ln 10 = 0.69897
        # of the way from 100 to 1000 hPa: 200 + 0.69897 * 90 = 262.9073 K.
        ds = levels_of([[500.0, NAN, NAN], [100.0, 500.0, 1000.0]],
                       temperature=[[250.0, NAN, NAN], [200.0, 250.0, 290.0]],
                       temperature_qc_flag=[[15, NAN, NAN], [1, 15, 1]],
                       wind_speed=[[4.0, NAN, NAN], [10.0, 20.0, 30.0]])
        plain = sonde_granule.to_pressure_levels(ds, [500.0], ["temperature"])
        np.testing.assert_array_equal(plain["temperature"].values[:, 0], [250.0, 250.0])
        for rule in ("temperature:temperature_qc_flag=15", "temperature:temperature_qc_flag=9,15",
                     "temperature:temperature_qc_flag>3", ["temperature : temperature_qc_flag > 9"]):
            with self.subTest(rule=rule):
                got = sonde_granule.to_pressure_levels(ds, [500.0], ["temperature", "wind_speed"],
                                                       drop_flagged=rule)
                np.testing.assert_allclose(got["temperature"].values[:, 0], [NAN, 262.9073],
                                           rtol=1e-6, equal_nan=True)
                # Only the temperature is dropped.
                np.testing.assert_array_equal(got["wind_speed"].values[:, 0], [4.0, 20.0])
        # Rules that match nothing there: another value, a threshold not passed.
        for rule in ("temperature:temperature_qc_flag=9", "temperature:temperature_qc_flag>15"):
            with self.subTest(rule=rule):
                got = sonde_granule.to_pressure_levels(ds, [500.0], "temperature", drop_flagged=rule)
                np.testing.assert_array_equal(got["temperature"].values[:, 0], [250.0, 250.0])

    def test_a_rule_without_variable_drops_the_whole_level(self):
        ds = levels_of([[100.0, 500.0, 1000.0]], temperature=[[200.0, 250.0, 290.0]],
                       temperature_qc_flag=[[1, 15, 1]], wind_speed=[[10.0, 20.0, 30.0]])
        got = sonde_granule.to_pressure_levels(ds, [500.0], ["temperature", "wind_speed"],
                                               drop_flagged="temperature_qc_flag=15")
        # The wind speed too: 10 + 0.69897 * 20 = 23.9794 kt.
        np.testing.assert_allclose(got["temperature"].values[0], [262.9073], rtol=1e-6)
        np.testing.assert_allclose(got["wind_speed"].values[0], [23.9794], rtol=1e-5)

    def test_standard_levels_and_wrong_rules(self):
        ds = levels_of([[500.0, 850.0]], temperature=[[250.0, 280.0]], temperature_qc_flag=[[3, 2]],
                       standard_or_significant_level_flag=[[1, 1]])
        got = sonde_granule.standard_levels(ds, "temperature",
                                            drop_flagged="temperature:temperature_qc_flag>2")
        np.testing.assert_array_equal(got["temperature"].sel(pressure=[850, 500]).values[0],
                                      [280.0, NAN])
        for rule in ("temperature", "temperature:temperature=3", "temperature:no_such_flag=1",
                     "no_such_variable:temperature_qc_flag=1", "temperature:temperature_qc_flag>1,2",
                     "temperature:temperature_qc_flag=", "temperature:temperature_qc_flag=x"):
            with self.subTest(rule=rule), self.assertRaises(ValueError):
                sonde_granule.to_pressure_levels(ds, [500.0], "temperature", drop_flagged=rule)
        # A flag the dataset lacks.
        with self.assertRaises(ValueError):
            sonde_granule.to_pressure_levels(ds, [500.0], "temperature",
                                             drop_flagged="temperature:wind_qc_flag=1")


class OnAGranule(unittest.TestCase):
    """A sample day read by the reader, lazily: each sounding halfway (in ln p) between two
    neighbouring levels takes the mean of their temperatures."""

    def test_halfway_between_neighbouring_levels(self):
        with tempfile.TemporaryDirectory() as work:
            os.makedirs(os.path.join(work, "out.dir"))
            subprocess.run([SAMPLE_EXE, "--day", "20240115", "--soundings", "40", "--seed", "7"],
                           cwd=work, check=True, stdout=subprocess.DEVNULL)
            subprocess.run([GRANULE_EXE, "20240114", "20240115", "20240116"], cwd=work, check=True,
                           stdout=subprocess.DEVNULL)
            ds = sonde_granule.open_days(os.path.join(work, "out.dir"), 20240115, 20240115,
                                         chunks={ROWS: 16})
            pressure = ds["pressure"].values.astype(np.float64)
            temperature = ds["temperature"].values.astype(np.float64)
            checked = 0
            for row in range(pressure.shape[0]):
                usable = np.isfinite(pressure[row]) & np.isfinite(temperature[row])
                p, t = pressure[row][usable], temperature[row][usable]
                distinct = np.flatnonzero(np.diff(p) > 0)
                if distinct.size == 0 or np.any(np.diff(p) < 0):
                    continue
                k = distinct[distinct.size // 2]
                # The first of p[k+1]'s repeats counts; p[k] is the last of its own.
                first = np.flatnonzero(p == p[k])[0]
                target = np.sqrt(p[k] * p[k + 1])
                one = ds.isel({ROWS: [row]})
                got = sonde_granule.to_pressure_levels(one, [target], "temperature")
                self.assertIsInstance(got["temperature"].data, dask.array.Array)
                want = (t[first] + t[k + 1]) / 2
                self.assertAlmostEqual(float(got["temperature"].values[0, 0]), want, places=3)
                checked += 1
            self.assertGreater(checked, 20)


if __name__ == "__main__":
    GRANULE_EXE, SAMPLE_EXE = (os.path.realpath(p) for p in sys.argv[1:3])
    from sonde_granule.io import table
    table.variable_table()  # the reader needs it: fail at once without it
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
