"""Derived quantities (sonde_granule.calc.thermo, .wind, .derived) against published values.

Usage: test_derived.py  (with the package on PYTHONPATH and SONDE_VARIABLES_JSON naming
the variable table)
Exits 77 (skipped) when python3-numpy or python3-xarray is missing.

The expected values come from published tables and hand-worked cases, never from the
code under test:

- saturation vapour pressure over water: Smithsonian Meteorological Tables (List
  1951, 6th revised ed., table 94, Goff-Gratch formulation), in hPa;
- the knot: BIPM, The International System of Units (SI Brochure), 9th ed. 2019,
  table 8: 1 kn = 1852/3600 m/s exactly;
- wind components: the meteorological convention (the direction the wind comes
  from, clockwise from north) worked by hand for each quadrant, the four cardinal
  points and a calm.
"""

import math
import sys
import unittest
import warnings

try:
    import numpy as np
    import xarray as xr
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-numpy, python3-xarray)")
    sys.exit(77)

from sonde_granule.calc import derived, thermo, wind  # noqa: E402

for module in (thermo, wind, derived):
    warnings.filterwarnings("error", category=RuntimeWarning, module=module.__name__)

K = 273.15
EPSILON = 622.0  # g/kg: the ratio of the molar masses of water and dry air, 0.622

# Smithsonian Meteorological Tables, table 94: saturation vapour pressure over plane
# water (hPa) at -40 to 40 degrees C (below 0: supercooled water).
SMITHSONIAN_E_W = {-40: 0.1891, -30: 0.5088, -20: 1.2540, -10: 2.8627, 0: 6.1078,
                   10: 12.272, 20: 23.373, 30: 42.430, 40: 73.777}
# The Magnus form with the converter's constants (6.1078 hPa, 17.2694, 238.3 degrees C)
# departs from the Goff-Gratch values of the table by up to 0.93 % (at 40 degrees C;
# 0.84 % at -40): a 1 % tolerance holds the formula, a wrong constant (237.3 for 238.3,
# 17.27 for 17.67, a missing 273.15) leaves it by far more.
RELATIVE_TOLERANCE = 0.01
# The 0.93 % at 40 degrees C is 0.18 K of dewpoint (d ln e_w / dT is 0.053 per K there,
# 0.105 at -40 degrees C, where 0.84 % is 0.08 K).
DEWPOINT_TOLERANCE_K = 0.2


def mixing_ratio(e, p):
    """g/kg of vapour at partial pressure e (hPa) in air at pressure p (hPa): r = epsilon
    e / (p - e) (Wallace & Hobbs 2006, Atmospheric Science, eq. 3.62)."""
    return EPSILON * e / (p - e)


class SaturationOverWater(unittest.TestCase):
    def test_against_the_smithsonian_table(self):
        for celsius, table in SMITHSONIAN_E_W.items():
            with self.subTest(celsius=celsius):
                got = float(thermo.saturation_vapour_pressure(celsius + K))
                self.assertLess(abs(got - table) / table, RELATIVE_TOLERANCE, got)


class Dewpoint(unittest.TestCase):
    def test_the_table_temperature_is_the_dewpoint_of_its_saturation_pressure(self):
        # Air whose vapour pressure is e_w(t) of the table has the dewpoint t, at any
        # pressure: e.g. 12.272 hPa in 1000 hPa is 622 * 12.272 / 987.728 = 7.728 g/kg,
        # dewpoint 10 degrees C.
        self.assertAlmostEqual(mixing_ratio(12.272, 1000.0), 7.728, places=3)
        for celsius, e in SMITHSONIAN_E_W.items():
            for pressure in (1000.0, 700.0, 300.0):
                if celsius > 20 and pressure < 500:
                    continue  # no such air
                with self.subTest(celsius=celsius, pressure=pressure):
                    got = float(thermo.dewpoint_from_mixing_ratio(mixing_ratio(e, pressure),
                                                                  pressure))
                    self.assertAlmostEqual(got, celsius + K, delta=DEWPOINT_TOLERANCE_K)

    def test_missing_or_impossible_inputs_have_none(self):
        got = thermo.dewpoint_from_mixing_ratio([0.0, -1.0, np.nan, 5.0, 5.0],
                                                [900.0, 900.0, 900.0, 0.0, np.nan])
        self.assertTrue(np.isnan(got).all(), got)


class RelativeHumidity(unittest.TestCase):
    # (temperature, dewpoint) in degrees C; the relative humidity worked by hand from the
    # table: 100 e_w(dewpoint) / e_w(temperature).
    PAIRS = ((20, 10, 100 * 12.272 / 23.373),     # 52.50 %
             (30, 20, 100 * 23.373 / 42.430),     # 55.09 %
             (0, -10, 100 * 2.8627 / 6.1078),     # 46.87 %
             (-20, -30, 100 * 0.5088 / 1.2540),   # 40.57 %
             (-10, -40, 100 * 0.1891 / 2.8627),   # 6.61 %
             (40, 10, 100 * 12.272 / 73.777),     # 16.63 %
             (10, 10, 100.0), (-40, -40, 100.0))

    def test_pairs_from_the_table(self):
        self.assertAlmostEqual(self.PAIRS[0][2], 52.50, delta=0.01)
        for pressure in (1000.0, 500.0):
            for celsius, dewpoint, expected in self.PAIRS:
                with self.subTest(temperature=celsius, dewpoint=dewpoint, pressure=pressure):
                    w = mixing_ratio(SMITHSONIAN_E_W[dewpoint], pressure)
                    got = float(thermo.relative_humidity(celsius + K, w, pressure))
                    # The table's e from w comes back exactly: one Magnus value, 1 %.
                    self.assertLess(abs(got - expected) / expected, RELATIVE_TOLERANCE, got)

    def test_saturation_and_missing_values(self):
        # Air at its saturation mixing ratio is at 100 % whatever the formula's constants.
        t = np.array([-60.0, -20.0, 0.0, 25.0]) + K
        p = np.array([200.0, 500.0, 850.0, 1000.0])
        np.testing.assert_allclose(
            thermo.relative_humidity(t, thermo.saturation_mixing_ratio(t, p), p), 100.0, rtol=1e-9)
        # Twice the saturation vapour pressure is 200 %: supersaturation is not cut off.
        e = 2 * float(thermo.saturation_vapour_pressure(263.15))
        self.assertAlmostEqual(float(thermo.relative_humidity(263.15, mixing_ratio(e, 700.0),
                                                              700.0)), 200.0, places=6)
        got = thermo.relative_humidity([np.nan, 280.0, 280.0], [5.0, np.nan, 0.0], [900.0] * 3)
        self.assertTrue(np.isnan(got).all(), got)


class Winds(unittest.TestCase):
    # (from direction in degrees, speed) -> (u, v), by hand: a wind from the west blows
    # towards the east (u > 0), a wind from the north towards the south (v < 0).
    CASES = ((0.0, 10.0, 0.0, -10.0), (360.0, 10.0, 0.0, -10.0), (90.0, 5.0, -5.0, 0.0),
             (180.0, 7.0, 0.0, 7.0), (270.0, 10.0, 10.0, 0.0),
             (45.0, 10 * math.sqrt(2), -10.0, -10.0),    # north-east quadrant
             (135.0, 10 * math.sqrt(2), -10.0, 10.0),    # south-east
             (225.0, 10 * math.sqrt(2), 10.0, 10.0),     # south-west
             (315.0, 10 * math.sqrt(2), 10.0, -10.0),    # north-west
             (30.0, 20.0, -10.0, -10 * math.sqrt(3)),    # sin 30 = 1/2, cos 30 = sqrt(3)/2
             (0.0, 0.0, 0.0, 0.0), (217.0, 0.0, 0.0, 0.0))  # calms

    def test_components_by_hand(self):
        direction, speed, u, v = (np.array(column) for column in zip(*self.CASES))
        got_u, got_v = wind.wind_components(direction, speed)
        np.testing.assert_allclose(got_u, u, atol=1e-9)
        np.testing.assert_allclose(got_v, v, atol=1e-9)
        u, v = wind.wind_components([np.nan, 90.0], [5.0, np.nan])
        self.assertTrue(np.isnan(u).all() and np.isnan(v).all())

    def test_knots(self):
        # 1 kn = 1852/3600 m/s = 0.514444... m/s exactly; 3600 kn = 1852 m/s.
        self.assertAlmostEqual(float(wind.knots_to_m_s(1.0)), 0.514444, places=6)
        self.assertAlmostEqual(float(wind.knots_to_m_s(3600.0)), 1852.0, places=9)
        self.assertAlmostEqual(float(wind.knots_to_m_s(100.0)), 51.4444, places=4)


def reader_like():
    """Two soundings of three levels as the reader gives them (rows, Levels; NaN for
    missing values), with the hand-worked values of the cases above."""
    rows, levels = "Num_Collocations", "Levels"
    e = [[SMITHSONIAN_E_W[10], SMITHSONIAN_E_W[-30], np.nan], [SMITHSONIAN_E_W[0]] * 3]
    p = np.array([[1000.0, 500.0, 300.0], [850.0, 700.0, np.nan]])
    data = {
        "pressure": p,
        "temperature": np.array([[20.0, -20.0, -50.0], [0.0, 0.0, 0.0]]) + K,
        "water_vapor_mixing_ratio": mixing_ratio(np.array(e), p),
        "wind_direction": np.array([[270.0, 180.0, 0.0], [45.0, np.nan, 90.0]]),
        "wind_speed": np.array([[3600.0, 10.0, 0.0], [10 * math.sqrt(2), 5.0, 20.0]]),
    }
    return xr.Dataset({name: ((rows, levels), values.astype(np.float32))
                       for name, values in data.items()})


class DerivedVariables(unittest.TestCase):
    EXPECTED_ATTRIBUTES = {"dewpoint": ("dew_point_temperature", "K"),
                           "relative_humidity": ("relative_humidity", "percent"),
                           "eastward_wind": ("eastward_wind", "m s-1"),
                           "northward_wind": ("northward_wind", "m s-1"),
                           "wind_speed_ms": ("wind_speed", "m s-1")}

    def check(self, ds):
        knot = 1852.0 / 3600.0
        nan = np.nan
        expected = {
            "dewpoint": [[10 + K, -30 + K, nan], [K, K, nan]],
            "relative_humidity": [[100 * 12.272 / 23.373, 100 * 0.5088 / 1.2540, nan],
                                  [100.0, 100.0, nan]],
            "eastward_wind": [[3600 * knot, 0.0, 0.0], [-10 * knot, nan, -20 * knot]],
            "northward_wind": [[0.0, 10 * knot, 0.0], [-10 * knot, nan, 0.0]],
            "wind_speed_ms": [[1852.0, 10 * knot, 0.0], [10 * math.sqrt(2) * knot, 5 * knot,
                                                         20 * knot]],
        }
        tolerance = {"dewpoint": DEWPOINT_TOLERANCE_K, "relative_humidity": 0.6}
        for name, values in expected.items():
            with self.subTest(name=name):
                got = ds[name]
                self.assertEqual((got.attrs["standard_name"], got.attrs["units"]),
                                 self.EXPECTED_ATTRIBUTES[name])
                self.assertEqual(got.dtype, np.float32)
                # float32 inputs: 1e-4 relative; the Magnus tolerances as above.
                np.testing.assert_allclose(got.values, values, rtol=1e-4,
                                           atol=tolerance.get(name, 1e-4), err_msg=name)

    def test_on_the_readers_dataset(self):
        ds = derived.add_derived(reader_like())
        self.assertEqual(set(derived.names()), set(self.EXPECTED_ATTRIBUTES))
        self.check(ds)
        self.assertEqual(ds["dewpoint"].dims, ("Num_Collocations", "Levels"))

    def test_on_pressure_levels(self):
        # As the level functions give them: pressure a coordinate of its own dimension.
        source = reader_like().isel(Num_Collocations=[0])
        levels = xr.Dataset({name: (("profile", "pressure"), source[name].values)
                             for name in source.data_vars if name != "pressure"},
                            coords={"pressure": source["pressure"].values[0]})
        ds = derived.add_derived(levels, ["dewpoint", "relative_humidity"])
        np.testing.assert_allclose(ds["dewpoint"].values[0, :2], [10 + K, -30 + K],
                                   atol=DEWPOINT_TOLERANCE_K)
        self.assertEqual(ds["dewpoint"].dims, ("profile", "pressure"))
        self.assertNotIn("eastward_wind", ds)

    def test_lazily_on_dask_arrays(self):
        try:
            import dask  # noqa: F401
        except ImportError:
            self.skipTest("python3-dask is missing")
        ds = derived.add_derived(reader_like().chunk({"Num_Collocations": 1}))
        self.assertIsNotNone(ds["relative_humidity"].chunks)
        self.check(ds.compute())

    def test_what_is_asked_for(self):
        ds = reader_like()
        self.assertEqual(set(derived.add_derived(ds[["wind_direction", "wind_speed"]]).data_vars)
                         - {"wind_direction", "wind_speed"},
                         {"eastward_wind", "northward_wind", "wind_speed_ms"})
        self.assertEqual(set(derived.add_derived(ds, "dewpoint").data_vars) - set(ds.data_vars),
                         {"dewpoint"})
        import sonde_granule
        self.assertIs(sonde_granule.add_derived, derived.add_derived)
        with self.assertRaisesRegex(ValueError, "no derived variable dew_point"):
            derived.add_derived(ds, ["dew_point"])
        with self.assertRaisesRegex(ValueError, "relative_humidity needs temperature"):
            derived.add_derived(ds.drop_vars("temperature"), ["relative_humidity"])
        # What a level file reads for them: the granule's inputs once, pressure aside.
        self.assertEqual(derived.level_inputs(["temperature", "relative_humidity", "eastward_wind",
                                               "northward_wind"]),
                         ["temperature", "water_vapor_mixing_ratio", "wind_direction",
                          "wind_speed"])


if __name__ == "__main__":
    unittest.main()
