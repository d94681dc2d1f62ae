"""The skew-T/log-p diagrams: the thermodynamics (sonde_granule.calc.thermo) against
textbook values, the choice of soundings by row, station and time, and the picture
(sonde_granule.plots.skewt).

Usage: test_skewt.py  (with the package on PYTHONPATH and SONDE_VARIABLES_JSON naming
the variable table, unless it lies beside the package)
With SONDE_GRANULE_EXE and SONDE_SAMPLE_EXE set to the two programs it also draws
diagrams of a sample day. Exits 77 (skipped)
when python3-numpy, python3-matplotlib or python3-netcdf4 is missing.
"""

import datetime
import importlib.util
import math
import os
import subprocess
import sys
import tempfile
import unittest
import warnings

try:
    import matplotlib
    import netCDF4
    import numpy as np
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-numpy, python3-matplotlib, python3-netcdf4)")
    sys.exit(77)

matplotlib.use("Agg")
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402

from sonde_granule.calc import thermo, wind  # noqa: E402
from sonde_granule.io.errors import SoundingSelectionError  # noqa: E402
from sonde_granule.io.granule import read_granule  # noqa: E402
from sonde_granule.plots import skewt  # noqa: E402

# Overflows and invalid values in the modules' arithmetic are faults here.
for module in (thermo, skewt):
    warnings.filterwarnings("error", category=RuntimeWarning, module=module.__name__)

DAY = 20240115
K = 273.15
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def bolton_theta_e(temperature, pressure, mixing_ratio):
    """Bolton (1980), eq. 43, for saturated air (the condensation temperature is the
    temperature): the equivalent potential temperature that a pseudo-adiabat conserves.
    mixing_ratio in g/kg."""
    r = mixing_ratio
    return (temperature * (1000.0 / pressure) ** (0.2854 * (1 - 0.28e-3 * r))
            * np.exp((3.376 / temperature - 0.00254) * r * (1 + 0.81e-3 * r)))


class DryAdiabats(unittest.TestCase):
    def test_poisson(self):
        # A dry adiabat from 300 K at 1000 hPa: 300 (500/1000)^(R/cp) = 246.1 K at 500 hPa.
        self.assertAlmostEqual(float(thermo.dry_adiabat(300.0, 500.0)), 246.1, delta=0.05)
        # From 250 K at 500 hPa down to 1000 hPa: theta = 250 * 2^0.2857 = 304.8 K.
        self.assertAlmostEqual(float(thermo.potential_temperature(250.0, 500.0)), 304.8, delta=0.1)
        # Each temperature of the line has the line's potential temperature.
        pressures = np.array([1050.0, 850.0, 300.0, 100.0, 10.0])
        np.testing.assert_allclose(
            thermo.potential_temperature(thermo.dry_adiabat(290.0, pressures), pressures), 290.0)


class Moisture(unittest.TestCase):
    def test_saturation_vapour_pressure(self):
        # Magnus formula against the tables over water (Smithsonian: 6.11, 12.27, 23.37,
        # 42.43 hPa at 0, 10, 20, 30 degrees C; 2.86 hPa at -10): within 1 %.
        for celsius, table in ((0, 6.11), (10, 12.27), (20, 23.37), (30, 42.43), (-10, 2.86)):
            with self.subTest(celsius=celsius):
                value = float(thermo.saturation_vapour_pressure(celsius + K))
                self.assertLess(abs(value - table) / table, 0.01, value)
        self.assertAlmostEqual(float(thermo.saturation_vapour_pressure(K)), 6.1078, places=4)
        # Far below any air temperature the formula turns over (t + 238.3 < 0): none there.
        np.testing.assert_array_equal(thermo.saturation_vapour_pressure([30.0, 34.0, 20.0]), 0.0)
        self.assertLess(float(thermo.saturation_vapour_pressure(60.0)), 1e-30)

    def test_saturation_mixing_ratio(self):
        # 622 e/(p - e): 14.8 g/kg at 20 degrees C and 1000 hPa, 3.82 g/kg at 0 degrees C
        # (the converter's own example: a dewpoint of 273.15 K at 1000 hPa gives 3.8224).
        self.assertAlmostEqual(float(thermo.saturation_mixing_ratio(20 + K, 1000.0)), 14.8, delta=0.2)
        self.assertAlmostEqual(float(thermo.saturation_mixing_ratio(K, 1000.0)), 3.8224, delta=5e-4)

    def test_dewpoint_from_mixing_ratio(self):
        # The converter writes 3.8224 g/kg for a dewpoint of 273.15 K at 1000 hPa.
        self.assertAlmostEqual(float(thermo.dewpoint_from_mixing_ratio(3.8224, 1000.0)), K,
                               delta=0.01)
        # The dewpoint is the temperature at which the ratio saturates, at any pressure.
        for celsius, pressure in ((25.6, 1008.5), (-30.0, 400.0), (-60.0, 150.0), (5.0, 700.0)):
            w = thermo.saturation_mixing_ratio(celsius + K, pressure)
            self.assertAlmostEqual(float(thermo.dewpoint_from_mixing_ratio(w, pressure)),
                                   celsius + K, places=6)
        # A mixing ratio that is not positive, or a missing pressure, has no dewpoint.
        values = thermo.dewpoint_from_mixing_ratio([0.0, -3.0, 5.0, np.nan], [900.0, 900.0, -1.0, 900])
        self.assertTrue(np.isnan(values).all(), values)

    def test_mixing_ratio_lines_get_colder_upwards(self):
        # The 10 g/kg line: 14.0 degrees C at 1000 hPa, about 8.5 at 700 hPa (skew-T charts).
        line = thermo.dewpoint_from_mixing_ratio(10.0, np.array([1000.0, 700.0])) - K
        self.assertAlmostEqual(float(line[0]), 14.0, delta=0.3)
        self.assertAlmostEqual(float(line[1]), 8.5, delta=0.4)


class MoistAdiabats(unittest.TestCase):
    def test_lapse_rate_against_table(self):
        # Saturated-adiabatic lapse rates at 1000 hPa (Ahrens, Meteorology Today, table
        # 6.1): 9.5, 8.6, 6.4, 4.3 and 3.0 K/km at -40, -20, 0, 20 and 40 degrees C. The
        # rate in ln p turned into K/km by the hydrostatic equation, dz = -(R_d T/g) d ln p.
        for celsius, table in ((-40, 9.5), (-20, 8.6), (0, 6.4), (20, 4.3), (40, 3.0)):
            with self.subTest(celsius=celsius):
                t = celsius + K
                rate = float(thermo.pseudo_adiabatic_rate(t, 1000.0)) * 9.80665 / (287.04 * t) * 1000
                self.assertAlmostEqual(rate, table, delta=0.15)

    def test_pseudo_adiabat_from_20_celsius(self):
        # The pseudo-adiabat through 20 degrees C at 1000 hPa (theta_w = 20 degrees C) is at
        # about -8.5 degrees C at 500 hPa on skew-T/log-p charts.
        self.assertAlmostEqual(float(thermo.moist_adiabat(20 + K, [500.0])[0]) - K, -8.5, delta=0.4)

    def test_equivalent_potential_temperature_is_kept(self):
        # Along a pseudo-adiabat, Bolton's equivalent potential temperature stays within
        # 1.2 K from 1050 to 200 hPa (the two formulas part by about 1 K at theta_w 20
        # degrees C); along the dry adiabat from the same start it changes by tens of K (the
        # vapour is not condensed).
        pressures = np.array([1050.0, 1000.0, 900.0, 800.0, 700.0, 600.0, 500.0, 400.0, 300.0, 200.0])
        for celsius in (-10.0, 0.0, 10.0, 20.0):
            with self.subTest(celsius=celsius):
                t = thermo.moist_adiabat(celsius + K, pressures)
                theta_e = bolton_theta_e(t, pressures, thermo.saturation_mixing_ratio(t, pressures))
                self.assertLess(float(theta_e.max() - theta_e.min()), 1.2, theta_e)
        dry = thermo.dry_adiabat(thermo.potential_temperature(20 + K, 1000.0), pressures)
        self.assertGreater(float(np.ptp(bolton_theta_e(
            dry, pressures, thermo.saturation_mixing_ratio(dry, pressures)))), 20.0)

    def test_integration(self):
        pressures = np.array([300.0, 1000.0, 850.0, 1050.0, 500.0])  # any order, both ways
        starts = np.array([263.15, 293.15])
        out = thermo.moist_adiabat(starts, pressures)
        self.assertEqual(out.shape, (2, 5))
        np.testing.assert_allclose(out[:, 1], starts)
        # Warmer below, colder above, and less cold than the dry adiabat above the start.
        self.assertTrue((out[:, 3] > starts).all() and (out[:, 2] < starts).all())
        dry = thermo.dry_adiabat(thermo.potential_temperature(starts, 1000.0), 300.0)
        self.assertTrue((out[:, 0] > dry).all())
        # Up and back down the same line; a finer step changes nothing that shows.
        top = thermo.moist_adiabat(293.15, [200.0])[0]
        self.assertAlmostEqual(float(thermo.moist_adiabat(top, [1000.0], start_pressure=200.0)[0]),
                               293.15, places=3)
        self.assertAlmostEqual(float(thermo.moist_adiabat(293.15, [200.0], max_step=0.001)[0]),
                               float(top), places=3)
        # At very cold temperatures the pseudo-adiabat is the dry adiabat.
        self.assertAlmostEqual(float(thermo.moist_adiabat(200.0, [100.0], start_pressure=300.0)[0]),
                               float(thermo.dry_adiabat(thermo.potential_temperature(200.0, 300.0),
                                                       100.0)), delta=0.05)


class Winds(unittest.TestCase):
    def test_components(self):
        # A wind from the west (270 degrees) blows eastward: u > 0; from the north: v < 0.
        u, v = wind.wind_components([270.0, 360.0, 90.0, 225.0], [10.0, 20.0, 5.0, math.sqrt(2)])
        np.testing.assert_allclose(u, [10.0, 0.0, -5.0, 1.0], atol=1e-9)
        np.testing.assert_allclose(v, [0.0, -20.0, 0.0, 1.0], atol=1e-9)


def launch(row, station, when, latitude=10.0, longitude=20.0, granule="a.nc"):
    moment = datetime.datetime.fromisoformat(when) if when else None
    return {"granule": granule, "row": row, "station": station, "launch": moment,
            "date": int(f"{moment:%Y%m%d}") if moment else -32768,
            "time": int(f"{moment:%H%M%S}") if moment else -32768,
            "latitude": latitude, "longitude": longitude}


class Selection(unittest.TestCase):
    LAUNCHES = [launch(0, "06141", "2024-01-15T00:00"), launch(1, "10393", "2024-01-15T00:00"),
                launch(2, "06141", "2024-01-15T12:00"), launch(3, "06141", "2024-01-15T06:00:00"),
                launch(5, "06141", None), launch(0, "06141", "2024-01-16T00:00", granule="b.nc")]

    def rows(self, **selection):
        return [(s["granule"], s["row"]) for s in skewt.select_launches(self.LAUNCHES, **selection)]

    def test_nearest_launch(self):
        t = datetime.datetime.fromisoformat
        for asked, expected in (("2024-01-15T11:00", 2), ("2024-01-15T07:00", 3),
                                ("2024-01-14T18:00", 0), ("2024-01-15T03:00", 0),  # a tie: earlier
                                ("2024-01-15T17:59", 2)):
            with self.subTest(asked=asked):
                self.assertEqual(self.rows(station="06141", time=t(asked)), [("a.nc", expected)])
        self.assertEqual(self.rows(station="06141", time=t("2024-01-15T18:01")), [("b.nc", 0)])
        picked, = skewt.select_launches(self.LAUNCHES, station="06141", time=t("2024-01-15T11:00"))
        self.assertEqual(picked["asked"], t("2024-01-15T11:00"))

    def test_all_of_a_station_in_time_order(self):
        self.assertEqual(self.rows(station="06141"),
                         [("a.nc", 0), ("a.nc", 3), ("a.nc", 2), ("b.nc", 0), ("a.nc", 5)])

    def test_rows(self):
        one_granule = [s for s in self.LAUNCHES if s["granule"] == "a.nc"]
        self.assertEqual([s["row"] for s in skewt.select_launches(one_granule)], [0])
        self.assertEqual(self.rows(row=3), [("a.nc", 3)])

    def test_wrong_selections(self):
        t = datetime.datetime.fromisoformat("2024-01-15T11:00")
        for selection, message in (({"station": "99999"}, "no sounding of station 99999"),
                                   ({"time": t}, "give the station too"),
                                   ({"row": 1, "station": "06141"}, "not both"),
                                   ({"row": 4}, "row 4 holds no sounding"),
                                   ({"row": 40, "rows": 6}, "rows 0 to 5, not 40")):
            with self.subTest(selection=selection):
                with self.assertRaisesRegex(SoundingSelectionError, message):
                    skewt.select_launches(self.LAUNCHES, **selection)
        untimed = [launch(0, "47401", None)]
        with self.assertRaisesRegex(SoundingSelectionError, "has a launch time"):
            skewt.select_launches(untimed, station="47401", time=t)

    def test_times_and_positions(self):
        expected = datetime.datetime(2024, 1, 15, 12, 0)
        for text in ("2024-01-15T12:00", "2024-01-15 12:00", "2024-01-15T12:00:00Z"):
            self.assertEqual(skewt.parse_time(text), expected)
        for text in ("2024-01-15", "2024-13-01T00:00", "12:00", "2024-01-15T1200"):
            with self.assertRaises(ValueError):
                skewt.parse_time(text)
        self.assertEqual(skewt.launch_datetime(20240229, 234530),
                         datetime.datetime(2024, 2, 29, 23, 45, 30))
        # Dates and times that are no day or time, and missing ones (NaN, as the
        # granule's masked values come).
        for date, time in ((20230229, 0), (20240115, 240000), (-2147483647, 0), (20240115, -32768),
                           (np.nan, 0), (20240115, np.nan)):
            self.assertIsNone(skewt.launch_datetime(date, time))
        self.assertEqual(skewt.position_text(52.1, 5.18), "52.10°N 5.18°E")
        self.assertEqual(skewt.position_text(-33.93, 341.4), "33.93°S 18.60°W")
        self.assertEqual(skewt.position_text(np.nan, 5.0), "position unknown")


def synthetic(k, tropopauses=((180.0,), (210.0,))):
    """A sounding as soundings() gives it: k-th of a station's week, 1050 to 5 hPa, winds
    from every direction at 0 to 155 kt (calms and three flags), tropopauses given."""
    p = np.geomspace(1040.0, 5.0, 60)
    t = np.maximum(300.0 - 45.0 * np.log(1040.0 / p) - k, 210.0)
    launch = datetime.datetime(2024, 1, 15) + datetime.timedelta(hours=12 * k)
    return {"granule": "week", "source": None, "row": k, "station": "01206",
            "date": int(f"{launch:%Y%m%d}"), "time": int(f"{launch:%H%M%S}"), "launch": launch,
            "latitude": 32.6, "longitude": -16.9, "pressure": p, "temperature": t,
            "mixing_ratio": np.full(p.size, np.nan), "dewpoint": t - 5.0 - k % 7,
            "wind_direction": np.linspace(0.0, 360.0, p.size) + 37.0 * k,
            "wind_speed": np.linspace(0.0, 155.0, p.size),
            "tropopause_reported": list(tropopauses[0]),
            "tropopause_calculated": list(tropopauses[1])}


def barb_extents(figure, barbs):
    """The display-space bounding box of every barb drawn (a drawn figure): each barb's
    polygon, scaled as matplotlib scales it, at its offset."""
    boxes = []
    offsets = barbs.get_offset_transform().transform(barbs.get_offsets())
    scale = barbs.get_transforms()
    for k, path in enumerate(barbs.get_paths()):
        m = scale[k % len(scale)] if len(scale) else np.eye(3)
        vertices = path.vertices @ m[:2, :2].T + m[:2, 2]
        vertices = barbs.get_transform().transform(vertices) + offsets[k]
        boxes.append((vertices[:, 0].min(), vertices[:, 1].min(), vertices[:, 0].max(),
                      vertices[:, 1].max()))
    return boxes


class Frame(unittest.TestCase):
    """The diagram as meteorologists read it, on soundings made here."""

    def drawn(self, chosen, **frame):
        from matplotlib.figure import Figure
        figure = Figure(figsize=skewt.figure_size(len(chosen)), dpi=100)
        axes = skewt.draw(figure, chosen, fit=True, **frame)
        FigureCanvasAgg(figure).draw()
        return figure, axes

    def test_the_usual_frame_whatever_the_sounding_reaches(self):
        # Soundings up to 5 hPa and down to 1040 hPa, temperatures far outside -40..50 at
        # the bottom: still 1050 to 100 hPa, -40 to 50 degrees C at 1050 hPa.
        for count in (1, 3):
            with self.subTest(count=count):
                _, axes = self.drawn([synthetic(k) for k in range(count)])
                self.assertEqual(axes.get_ylim(), (1050.0, 100.0))
                self.assertEqual(tuple(axes.lower_xlim), (-40.0, 50.0))
                labels = [t.get_text() for t in axes.get_yticklabels()]
                self.assertEqual(labels[0], "1000")
                self.assertEqual(labels[-1], "100")

    def test_options_set_the_frame(self):
        _, axes = self.drawn([synthetic(0)], top=10, temperature_range=(-90, 40))
        self.assertEqual(axes.get_ylim(), (1050.0, 10.0))
        self.assertEqual(tuple(axes.lower_xlim), (-90.0, 40.0))
        self.assertEqual([t.get_text() for t in axes.get_yticklabels()][-1], "10")
        for top, temperatures in ((0, None), (1050, None), (2000, None), (float("nan"), None),
                                  (None, (30, 20)), (None, (10, 10))):
            with self.subTest(top=top, temperatures=temperatures):
                with self.assertRaises(ValueError):
                    skewt.frame(top, temperatures)

    def test_fourteen_soundings_and_more_never_look_alike(self):
        # A week of a station launching at 00Z and 12Z is 14 soundings; one launching four
        # times a day, 28. Every sounding's temperature and dewpoint lines share its
        # (colour, marker), and no two soundings share theirs.
        for count in (14, 28):
            with self.subTest(count=count):
                figure, axes = self.drawn([synthetic(k) for k in range(count)])
                looks = {}
                for line in axes.lines:
                    if line.get_gid() in ("temperature", "dewpoint"):
                        looks.setdefault(line.get_gid(), []).append(
                            (matplotlib.colors.to_rgba(line.get_color()), line.get_marker()))
                self.assertEqual(len(looks["temperature"]), count)
                self.assertEqual(looks["temperature"], looks["dewpoint"])
                self.assertEqual(len(set(looks["temperature"])), count)
        self.assertEqual(len({colour for colour, _ in skewt.sounding_styles(14)}), 14)
        styles = skewt.sounding_styles(100)
        self.assertEqual(len(set(styles)), 100)

    def test_barbs_stay_inside_their_panel(self):
        for count in (1, 3, 14, 28):
            with self.subTest(count=count):
                figure, _ = self.drawn([synthetic(k) for k in range(count)])
                wind = figure.axes[1]
                panel = wind.get_window_extent()
                collections = [c for c in wind.collections if c.get_gid() == "barbs"]
                self.assertEqual(len(collections), count)
                drawn = 0
                for barbs in collections:
                    for x0, y0, x1, y1 in barb_extents(figure, barbs):
                        drawn += 1
                        self.assertTrue(panel.x0 <= x0 and x1 <= panel.x1
                                        and panel.y0 <= y0 and y1 <= panel.y1,
                                        ((x0, y0, x1, y1), panel))
                self.assertGreater(drawn, 10 * count)

    def test_tropopause_ticks_leave_the_profiles_alone(self):
        # Of several soundings: a short tick at the right edge per tropopause in the
        # frame (the one at 50 hPa is above it), none across the diagram.
        chosen = [synthetic(k, ((180.0 + k, 50.0), (205.0 + k,))) for k in range(14)]
        _, axes = self.drawn(chosen)
        for kind in ("reported", "calculated"):
            marks = [line for line in axes.lines if line.get_gid() == f"tropopause_{kind}"]
            self.assertEqual(len(marks), 14, kind)
            for mark in marks:
                x = mark.get_xdata()
                self.assertGreaterEqual(min(x), 0.85)
                self.assertLessEqual(max(x) - min(x), 0.06)
        self.assertEqual(sorted({round(line.get_ydata()[0]) for line in axes.lines
                                 if line.get_gid() == "tropopause_reported"}),
                         [180 + k for k in range(14)])
        # Of one sounding: a line across the diagram.
        _, axes = self.drawn([synthetic(0)])
        across = [line for line in axes.lines if line.get_gid() == "tropopause_reported"]
        self.assertEqual(len(across), 1)
        self.assertEqual(list(across[0].get_xdata()), [0, 1])

    def test_the_legend_fits_in_the_figure(self):
        for count in (1, 14, 60):
            with self.subTest(count=count):
                figure, axes = self.drawn([synthetic(k) for k in range(count)])
                whole = figure.bbox
                legend = figure.legends[0].get_window_extent()
                self.assertTrue(whole.x0 <= legend.x0 and legend.x1 <= whole.x1
                                and whole.y0 <= legend.y0 and legend.y1 <= whole.y1,
                                (legend, whole))
                # Each sounding has its line in the legend, and the legend covers no axes
                # nor their tick labels and axis labels.
                texts = [t.get_text() for t in figure.legends[0].get_texts()]
                if count > 1:
                    self.assertEqual(sum("(row " in t for t in texts), count)
                for each in figure.axes:
                    self.assertFalse(overlaps(legend, each.get_tightbbox()))
                title = axes.title.get_window_extent()
                self.assertLessEqual(title.y1, whole.y1)


def overlaps(a, b):
    return a.x0 < b.x1 and b.x0 < a.x1 and a.y0 < b.y1 and b.y0 < a.y1


@unittest.skipUnless(os.environ.get("SONDE_SAMPLE_EXE"), "needs sonde-granule and sonde-sample")
@unittest.skipUnless(importlib.util.find_spec("xarray"), "granule paths are opened with xarray")
class Diagrams(unittest.TestCase):
    """Diagrams of a sample day."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        work = cls.tmp.name
        os.makedirs(os.path.join(work, "out.dir"))
        sample, granule = (os.path.abspath(os.environ[name])
                           for name in ("SONDE_SAMPLE_EXE", "SONDE_GRANULE_EXE"))
        subprocess.run([sample, "--day", str(DAY), "--soundings", "30", "--seed", "5"],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([granule, str(DAY - 1), str(DAY), str(DAY + 1)],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        cls.granule = os.path.join(work, "out.dir", str(DAY), "sonde.nc")
        with netCDF4.Dataset(cls.granule) as ds:
            ds.set_auto_maskandscale(False)
            cls.stations = [str(s).strip() for s in ds["sonde_station_id"][:]]
            cls.times = list(ds["time"][:])
            cls.latitudes = list(ds["latitude"][:])
            cls.temperature = np.array(ds["temperature"][:])
            cls.pressure = np.array(ds["pressure"][:])
            cls.mixing_ratio = np.array(ds["water_vapor_mixing_ratio"][:])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_one_sounding(self):
        figure = skewt.skewt(self.granule, row=4)
        axes = figure.axes[0]
        # The temperature line is the row's temperatures in degrees C at its pressures.
        line = next(line for line in axes.lines if line.get_label().startswith("temperature"))
        keep = (self.temperature[4] != -32768) & (self.pressure[4] > 0)
        self.assertEqual(sorted(line.get_ydata()), sorted(self.pressure[4][keep]))
        self.assertAlmostEqual(float(np.max(line.get_xdata())),
                               float(self.temperature[4][keep].max()) - K, places=3)
        title = axes.get_title(loc="left")
        self.assertIn(f"Station {self.stations[4]}, 2024-01-15 ", title)
        self.assertIn(f"{abs(self.latitudes[4]):.2f}°{'N' if self.latitudes[4] >= 0 else 'S'}", title)
        self.assertIn("row 4 of", title)
        # The legend lies outside both axes: it covers no data.
        FigureCanvasAgg(figure).draw()
        renderer = figure.canvas.get_renderer()
        legend = figure.legends[0].get_window_extent(renderer)
        for each in figure.axes:
            self.assertFalse(overlaps(legend, each.get_window_extent(renderer)))
        # Barbs beside the diagram, one per shown level at most.
        barbs = [c for c in figure.axes[1].collections]
        self.assertEqual(len(barbs), 1)

    def test_the_reported_dewpoints_come_back(self):
        # The converter made each mixing ratio from a dewpoint reported in tenths of a
        # degree (273.15 K + tenths / 10): inverting its formula gives those tenths back.
        keep = (self.mixing_ratio > 0) & (self.mixing_ratio < 1e30) & (self.pressure > 0)
        self.assertGreater(np.count_nonzero(keep), 100)
        tenths = (thermo.dewpoint_from_mixing_ratio(self.mixing_ratio[keep], self.pressure[keep])
                  - K) * 10
        self.assertLess(float(np.max(np.abs(tenths - np.round(tenths)))), 0.05)

    def test_station_and_time(self):
        station = self.stations[4]
        rows = [r for r, s in enumerate(self.stations) if s == station]
        self.assertGreater(len(rows), 1, "the sample day launches each station twice")
        # A minute after each launch of the station picks that launch.
        for row in rows:
            later = skewt.launch_datetime(DAY, self.times[row]) + datetime.timedelta(minutes=1)
            asked = f"{later:%Y-%m-%dT%H:%M}"
            title = skewt.skewt([self.granule], station=station, time=asked).axes[0].get_title(
                loc="left")
            self.assertIn(f"nearest launch to {asked.replace('T', ' ')}Z: row {row} of", title)
        figure = skewt.skewt([self.granule, self.granule], station=station)
        self.assertIn(f"Station {station}: {len(rows)} soundings", figure.axes[0].get_title(loc="left"))
        self.assertEqual(len(figure.axes[1].collections), len(rows))  # a column of barbs each

    def test_the_package_gives_it(self):
        import sonde_granule
        figure = sonde_granule.skewt(self.granule, row=2)
        self.assertIn("row 2 of", figure.axes[0].get_title(loc="left"))
        with self.assertRaises(sonde_granule.SoundingSelectionError):
            sonde_granule.skewt(self.granule, station="no such station")

    def test_every_kind_of_granule_gives_the_same_diagram(self):
        # A path, the Dataset of open_granule, the days of open_days and the arrays of
        # read_granule hold the same soundings: the lines drawn and the title are the same.
        from sonde_granule.io.days import open_days, open_granule

        def drawn(granule, **selection):
            axes = skewt.skewt(granule, **selection).axes[0]
            return ([(line.get_label(), list(line.get_xdata()), list(line.get_ydata()))
                     for line in axes.lines if line.get_label().startswith(("temp", "dew"))],
                    axes.get_title(loc="left").split("\n")[0])

        granule = read_granule(self.granule, skewt.NEEDED_VARIABLES,
                               optional=skewt.OPTIONAL_VARIABLES)
        out_dir = os.path.dirname(os.path.dirname(self.granule))
        for row in (0, 7):
            expected = drawn(self.granule, row=row)
            self.assertEqual(len(expected[0]), 2)
            for name, source in (("Granule", granule), ("open_granule", open_granule(self.granule)),
                                 ("open_days", open_days(out_dir, DAY, DAY))):
                with self.subTest(source=name, row=row):
                    self.assertEqual(drawn(source, row=row), expected)
        station = self.stations[4]
        self.assertEqual(drawn(granule, station=station), drawn(self.granule, station=station))
        with self.assertRaisesRegex(SoundingSelectionError, "rows 0 to 29, not 30"):
            skewt.skewt(granule, row=30)

    def test_output(self):
        path = os.path.join(self.tmp.name, "one.png")
        skewt.skewt(self.granule, output=path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


@unittest.skipUnless(os.environ.get("SONDE_SAMPLE_EXE"), "needs sonde-granule and sonde-sample")
@unittest.skipUnless(importlib.util.find_spec("xarray"), "granule paths are opened with xarray")
class ToolsDocument(unittest.TestCase):
    """The skew-T examples of docs/tools.md, run on the sample day and the archive of sample
    days that the page makes (sonde-sample's sections), with sonde-quicklook on PATH."""

    MARK = "<!-- run by tests/test_skewt.py -->"
    STATION = "01206"
    WEEK = [20240115 + k for k in range(7)]

    def blocks(self):
        with open(os.path.join(SOURCE_DIR, "docs", "tools.md"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        found = []
        for k, line in enumerate(lines):
            if line.strip() == self.MARK:
                end = lines.index("```", k + 2)
                found.append((lines[k + 1].strip().lstrip("`"), "\n".join(lines[k + 2:end])))
        return found

    def test_the_examples_run_on_the_sample(self):
        sample, granule = (os.path.abspath(os.environ[name])
                           for name in ("SONDE_SAMPLE_EXE", "SONDE_GRANULE_EXE"))
        blocks = self.blocks()
        self.assertEqual([language for language, _ in blocks], ["sh", "python"])
        self.assertIn(f"--station {self.STATION}", blocks[0][1])
        with tempfile.TemporaryDirectory() as work:
            quiet = {"cwd": work, "check": True, "stdout": subprocess.DEVNULL}
            # The sample day: sonde-sample --day 20240115 --soundings 120 --seed 7.
            os.makedirs(os.path.join(work, "out.dir"))
            subprocess.run([sample, "--day", str(DAY), "--soundings", "120", "--seed", "7"], **quiet)
            subprocess.run([granule, str(DAY - 1), str(DAY), str(DAY + 1)], **quiet)
            # The archive: sonde-sample --archive archive --soundings 200, its days made as
            # sonde-reprocess makes them (the day and its neighbours' files) into out/.
            subprocess.run([sample, "--archive", "archive", "--from", "20240114", "--to",
                            "20240122", "--soundings", "200"], **quiet)
            for day in self.WEEK:
                scratch = os.path.join(work, "work", str(day))
                os.makedirs(os.path.join(scratch, "out.dir"))
                for name, d in (("raob_before.file", day - 1), ("raob_baseday.file", day),
                                ("raob_after.file", day + 1)):
                    os.symlink(os.path.join(work, "archive", f"raob_{d}.file"),
                               os.path.join(scratch, name))
                subprocess.run([granule, str(day - 1), str(day), str(day + 1)],
                               cwd=scratch, check=True, stdout=subprocess.DEVNULL)
                os.renames(os.path.join(scratch, "out.dir", str(day)),
                           os.path.join(work, "out", str(day)))

            # The example station is in the sample day, launching at 00Z and 12Z, and in
            # every day of the week two or three times: 18 soundings, as the docs say.
            day_granule = os.path.join(work, "out.dir", str(DAY), "sonde.nc")
            launches = [launch for launch in skewt.read_launches(
                read_granule(day_granule, skewt.NEEDED_VARIABLES)) if launch["station"] == self.STATION]
            self.assertEqual(sorted(launch["launch"].hour for launch in launches), [0, 12])
            week = [os.path.join(work, "out", str(day), "sonde.nc") for day in self.WEEK]
            overlaid = skewt.soundings([read_granule(path, skewt.NEEDED_VARIABLES,
                                                     optional=skewt.OPTIONAL_VARIABLES)
                                        for path in week], station=self.STATION)
            self.assertEqual(len(overlaid), 18)

            bin_dir = os.path.join(work, "bin")
            os.makedirs(bin_dir)
            os.symlink(os.path.join(SOURCE_DIR, "scripts", "quicklook"),
                       os.path.join(bin_dir, "sonde-quicklook"))
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
            run = subprocess.run(["bash", "-e", "-c", blocks[0][1]], cwd=work, env=env, text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(run.returncode, 0, run.stdout)
            for name in (os.path.join("out.dir", str(DAY), "skewt.png"), "stratosphere.png",
                         "week.png"):
                with open(os.path.join(work, name), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", name)
            here = os.getcwd()
            os.chdir(work)
            try:
                scope = {}
                exec(compile(blocks[1][1], "tools.md", "exec"), scope)
                self.assertIn("nearest launch to 2024-01-15 11:00Z",
                              scope["figure"].axes[0].get_title(loc="left"))
                self.assertTrue(os.path.isfile("sounding.png"))
            finally:
                os.chdir(here)


if __name__ == "__main__":
    unittest.main()
