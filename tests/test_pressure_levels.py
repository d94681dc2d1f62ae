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
