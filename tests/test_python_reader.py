"""The Python reader (python/sonde_granule) against real granules, read with xarray.

Usage: test_python_reader.py SONDE_GRANULE SONDE_SAMPLE SONDE_MATCH SONDE_STALLED_COMMIT
       (with PYTHONPATH=python:BUILD/python and SONDE_VARIABLES_JSON=BUILD/sonde_variables.json)
Exits 77 (skipped) when python3-xarray, python3-netcdf4 or python3-dask is missing.

The expected values come from the granule itself read with netCDF4-python without
any masking, and from the missing markers as the granule's global attributes and
the netCDF library's default fill values define them.
"""

import datetime
import hashlib
import io
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

try:
    import dask  # noqa: F401  (lazy days and match-ups)
    import netCDF4
    import numpy as np
    import xarray  # noqa: F401  (the reader needs it)
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-xarray, python3-netcdf4, python3-dask)")
    sys.exit(77)

import sonde_granule

GRANULE_EXE = SAMPLE_EXE = MATCH_EXE = STALLED_COMMIT_EXE = None
# The build's description of the variables; without it the reader adds no CF attributes.
HAVE_TABLE = os.path.isfile(os.environ.get("SONDE_VARIABLES_JSON", ""))
DAY = 20240115
OTHER_TYPE_SOUNDINGS = 3  # soundings of the day in a type-2 raob_before.file

# The library's default fill values by netCDF type: rows of files that are not decoded.
LIBRARY_FILLS = {"f4": 9.969209968386869e36, "i4": -2147483647, "i2": -32767, "i1": -127}
# The global attribute that announces the converter's marker, by netCDF type.
MARKER_ATTRIBUTES = {"f4": "missing_float_value", "i4": "missing_integer_value",
                     "i2": "missing_integer_value", "i1": "missing_byte_value"}


def neighbours(day):
    d = datetime.datetime.strptime(str(day), "%Y%m%d")
    return [f"{d + datetime.timedelta(days=k):%Y%m%d}" for k in (-1, 0, 1)]


def write_type2_file(path, day, soundings_of_day, other_soundings):
    """A unified sonde file of 6000-byte records (type 2): counted, never decoded."""
    header_length, record_length = 32, 6000
    dates = [day] * soundings_of_day + [day + 1] * other_soundings
    header = bytearray(header_length)
    struct.pack_into("<i", header, 8, header_length)
    struct.pack_into("<i", header, 16, record_length)
    struct.pack_into("<i", header, 24, len(dates))
    with open(path, "wb") as out:
        out.write(header)
        for date in dates:
            words = [0] * (record_length // 2)
            words[35:38] = [date // 10000, date // 100 % 100, date % 100]
            words[38] = 1200
            out.write(struct.pack(f"<{len(words)}h", *words))


def make_day(work, day, soundings, seed, type2_before=False):
    """Runs sonde-sample and sonde-granule for the day in work; returns the granule's path."""
    os.makedirs(os.path.join(work, "out.dir"), exist_ok=True)
    subprocess.run([SAMPLE_EXE, "--day", str(day), "--soundings", str(soundings), "--seed", str(seed)],
                   cwd=work, check=True, stdout=subprocess.DEVNULL)
    if type2_before:
        write_type2_file(os.path.join(work, "raob_before.file"), day, OTHER_TYPE_SOUNDINGS, 2)
    run = subprocess.run([GRANULE_EXE] + neighbours(day), cwd=work, stdout=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"sonde-granule failed:\n{run.stdout}")
    return os.path.join(work, "out.dir", str(day), "sonde.nc")


def raw_variables(path):
    """Every variable as stored, with its netCDF type code ('f4', 'i1', ..., or 'str'), and the
    global attributes, read with netCDF4-python without masking."""
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_mask(False)
        variables = {}
        for name, variable in nc.variables.items():
            kind = "str" if variable.dtype is str else variable.dtype.str[1:]
            variables[name] = (kind, np.array(variable[:]))
        return variables, {name: nc.getncattr(name) for name in nc.ncattrs()}


def variable_attributes(path):
    """Each variable's attributes as stored."""
    with netCDF4.Dataset(path) as nc:
        return {name: {a: v.getncattr(a) for a in v.ncattrs()} for name, v in nc.variables.items()}


def variable_table():
    """The build's description of the granule's variables (the reader's source of CF attributes)."""
    with open(os.environ["SONDE_VARIABLES_JSON"], encoding="utf-8") as f:
        return json.load(f)


def expected_values(path):
    """Every numeric variable of the granule as the format defines its values: the raw
    values in float64, NaN where they hold the converter's marker or the library's fill;
    station ids without their padding. Read with netCDF4-python, without the reader."""
    raw, attrs = raw_variables(path)
    out = {}
    for name, (kind, values) in raw.items():
        if kind == "str":
            out[name] = np.array([str(v).rstrip(" ") for v in values], dtype=object)
            continue
        marker = values.dtype.type(float(attrs[MARKER_ATTRIBUTES[kind]]))
        missing = (values == marker) | (values == values.dtype.type(LIBRARY_FILLS[kind]))
        values = values.astype(np.float64)
        values[missing] = np.nan
        out[name] = values
    return out


def rss_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS in /proc/self/status")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class OpenGranule(unittest.TestCase):
    """A sample day whose raob_before.file is of type 2, so its rows hold fill values."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.path = make_day(os.path.join(cls.tmp, "day"), DAY, 30, 5, type2_before=True)
        cls.raw, cls.attrs = raw_variables(cls.path)
        cls.variable_attrs = variable_attributes(cls.path)
        cls.digest = sha256(cls.path)
        cls.ds = sonde_granule.open_granule(cls.path)
        cls.rows = len(cls.raw["latitude"][1])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_a_day_holding_a_commit_or_rollback_journal_is_refused(self):
        day_dir = os.path.dirname(self.path)
        for name in (".sonde-granule.commit", ".sonde-granule.rollback"):
            journal = os.path.join(day_dir, name)
            os.mkdir(journal)
            try:
                with self.assertRaises(sonde_granule.UnsettledDayError) as refused:
                    sonde_granule.open_granule(self.path)
                self.assertIn(name, str(refused.exception))
                self.assertIn(day_dir, str(refused.exception))
            finally:
                os.rmdir(journal)
        # A settled journal is no reason to refuse.
        os.mkdir(os.path.join(day_dir, ".sonde-granule.done"))
        try:
            self.assertEqual(sonde_granule.open_granule(self.path).sizes["Num_Collocations"],
                             self.rows)
        finally:
            os.rmdir(os.path.join(day_dir, ".sonde-granule.done"))

    def test_rows_of_another_type_hold_fill_values_on_disk(self):
        # The fixture is what it claims: the last rows are the type-2 file's.
        self.assertGreater(self.rows, OTHER_TYPE_SOUNDINGS)
        kind, lat = self.raw["latitude"]
        self.assertTrue((lat[-OTHER_TYPE_SOUNDINGS:] == np.float32(LIBRARY_FILLS["f4"])).all())
        self.assertFalse((lat[:-OTHER_TYPE_SOUNDINGS] == np.float32(LIBRARY_FILLS["f4"])).any())

    def test_every_variable_masks_both_markers_and_keeps_the_rest(self):
        kinds_seen = set()
        masked_by = {"marker": 0, "fill": 0}
        for name, (kind, raw) in self.raw.items():
            if kind == "str":
                continue
            with self.subTest(variable=name):
                kinds_seen.add(kind)
                marker = raw.dtype.type(float(self.attrs[MARKER_ATTRIBUTES[kind]]))
                fill = raw.dtype.type(LIBRARY_FILLS[kind])
                is_marker, is_fill = raw == marker, raw == fill
                masked_by["marker"] += int(is_marker.sum())
                masked_by["fill"] += int(is_fill.sum())
                values = self.ds[name].values
                self.assertEqual(values.shape, raw.shape)
                self.assertEqual(values.dtype.kind, "f")
                self.assertTrue(np.isnan(values[is_marker | is_fill]).all())
                kept = ~(is_marker | is_fill)
                # Unchanged, exactly: compared in the wider type of the two.
                np.testing.assert_array_equal(values[kept].astype(np.float64),
                                              raw[kept].astype(np.float64))
                self.assertFalse(np.isnan(values[kept]).any())
                # Every row of the type-2 file is missing in every variable.
                self.assertTrue(np.isnan(values[-OTHER_TYPE_SOUNDINGS:]).all())
        self.assertEqual(kinds_seen, {"f4", "i4", "i2", "i1"})
        self.assertGreater(masked_by["marker"], 0)
        self.assertGreater(masked_by["fill"], 0)

    def test_integer_types_give_exact_float_types(self):
        for name, expected in (("date", np.float64), ("elevation", np.float64),
                               ("report_type", np.float32), ("sonde_qc", np.float32),
                               ("temperature", np.float32)):
            with self.subTest(variable=name):
                self.assertEqual(self.ds[name].dtype, expected)
        self.assertEqual(self.ds["date"].values[0], float(DAY))

    def test_sample_values_are_where_the_format_puts_them(self):
        # Profile slots past a sounding's last level hold the converter's marker.
        temperature = self.ds["temperature"].values
        self.assertTrue(np.isnan(temperature[0, -1]))
        self.assertFalse(np.isnan(temperature[0, 0]))
        self.assertLess(float(self.ds["temperature"].max()), 400)
        self.assertGreater(float(self.ds["temperature"].min()), 150)
        self.assertIn("tropopause_pressure_(calculated)", self.ds)

    def test_station_ids_lose_their_padding(self):
        kind, raw = self.raw["sonde_station_id"]
        self.assertEqual(kind, "str")
        ids = list(self.ds["sonde_station_id"].values)
        self.assertEqual(ids[:-OTHER_TYPE_SOUNDINGS], [str(s).rstrip(" ") for s in raw[:-OTHER_TYPE_SOUNDINGS]])
        self.assertTrue(all(len(s) == 8 and s != s.rstrip() for s in raw[:-OTHER_TYPE_SOUNDINGS]))
        self.assertTrue(all(s and s == s.strip() for s in ids[:-OTHER_TYPE_SOUNDINGS]))
        self.assertEqual(ids[-OTHER_TYPE_SOUNDINGS:], [""] * OTHER_TYPE_SOUNDINGS)

    def test_launch_times_come_from_date_and_time(self):
        launch = self.ds["launch_time"]
        self.assertIn("launch_time", self.ds.coords)
        self.assertEqual(launch.dims, ("Num_Collocations",))
        self.assertEqual(launch.dtype, np.dtype("datetime64[ns]"))
        dates, times = self.raw["date"][1], self.raw["time"][1]
        for row in range(self.rows - OTHER_TYPE_SOUNDINGS):
            with self.subTest(row=row):
                date, hhmmss = int(dates[row]), int(times[row])
                expected = np.datetime64(datetime.datetime(
                    date // 10000, date // 100 % 100, date % 100,
                    hhmmss // 10000, hhmmss // 100 % 100, hhmmss % 100), "ns")
                self.assertEqual(launch.values[row], expected)
        self.assertTrue(np.isnat(launch.values[-OTHER_TYPE_SOUNDINGS:]).all())
        self.assertGreater(len(set(times[:-OTHER_TYPE_SOUNDINGS])), 1)

    def test_positions_are_coordinates_and_attributes_are_kept(self):
        for name in ("latitude", "longitude", "launch_time", "day", "row"):
            self.assertIn(name, self.ds.coords)
        for name, value in self.attrs.items():
            self.assertEqual(self.ds.attrs[name], value)
        self.assertEqual(self.ds["latitude"].attrs["units"], "degrees_north")
        self.assertEqual(self.ds["date"].attrs["format"], "yyyymmdd")

    @unittest.skipUnless(HAVE_TABLE, "the build made no sonde_variables.json")
    def test_every_variable_has_the_attributes_of_a_cf_granule(self):
        # The granule's own globals, and those of a CF granule of profiles.
        self.assertEqual(self.ds.attrs, {**self.attrs, "Conventions": "CF-1.10", "featureType": "profile"})
        self.assertEqual(self.ds["latitude"].attrs["standard_name"], "latitude")
        self.assertEqual(self.ds["longitude"].attrs["standard_name"], "longitude")
        self.assertEqual(self.ds["temperature"].attrs["standard_name"], "air_temperature")
        table = variable_table()
        self.assertEqual(list(table["variables"]), list(self.raw))
        for name, entry in table["variables"].items():
            with self.subTest(variable=name):
                stored = self.variable_attrs[name]
                self.assertEqual(entry["attributes"], stored)
                # The stored attributes with the CF ones on top; as xarray decodes a CF
                # granule, _FillValue and coordinates move to the encoding.
                expected = {**stored, **entry["cf_attributes"]}
                fill, coordinates = expected.pop("_FillValue", None), expected.pop("coordinates", None)
                attrs = dict(self.ds[name].attrs)
                if "flag_values" in expected:
                    self.assertEqual(list(attrs.pop("flag_values")), expected.pop("flag_values"))
                self.assertEqual(attrs, expected)
                self.assertIn("long_name", attrs)
                self.assertEqual(self.ds[name].encoding.get("_FillValue"), fill)
                self.assertEqual(self.ds[name].encoding.get("coordinates"), coordinates)
        launch = table["launch_time"]
        self.assertEqual(self.ds["launch_time"].attrs["standard_name"], "time")
        self.assertEqual(self.ds["launch_time"].encoding["units"], launch["attributes"]["units"])

    def test_the_file_is_not_changed(self):
        sonde_granule.open_granule(os.path.dirname(self.path))  # the day's directory works too
        self.assertEqual(sha256(self.path), self.digest)

    def test_written_back_the_types_and_markers_return(self):
        out = os.path.join(self.tmp, "copy.nc")
        with warnings.catch_warnings():
            # xarray 2023.01 warns while encoding the NaT launch times of the fill rows.
            warnings.simplefilter("ignore", RuntimeWarning)
            self.ds[["sonde_qc", "elevation", "temperature"]].to_netcdf(out)
        with netCDF4.Dataset(out) as nc:
            nc.set_auto_mask(False)
            self.assertEqual(nc["sonde_qc"].dtype, np.int8)
            self.assertEqual(nc["elevation"].dtype, np.int32)
            self.assertEqual(nc["temperature"][0, -1], np.float32(-32768.0))
            self.assertEqual(nc["elevation"][-1], -32768)
        with xarray.open_dataset(out) as again:
            np.testing.assert_array_equal(again["temperature"].values, self.ds["temperature"].values)
            np.testing.assert_array_equal(again["launch_time"].values, self.ds["launch_time"].values)


class Version(unittest.TestCase):
    def test_the_package_has_the_converters_version(self):
        output = subprocess.run([GRANULE_EXE, "--version"], check=True, stdout=subprocess.PIPE,
                                text=True).stdout
        self.assertEqual(output.split(), ["sonde-granule", sonde_granule.__version__])


class EmptyDay(unittest.TestCase):
    def test_a_day_without_soundings_gives_no_rows(self):
        with tempfile.TemporaryDirectory() as tmp:
            work = os.path.join(tmp, "day")
            os.makedirs(os.path.join(work, "out.dir"))
            subprocess.run([SAMPLE_EXE, "--day", str(DAY), "--soundings", "0", "--neighbours", "0"],
                           cwd=work, check=True, stdout=subprocess.DEVNULL)
            subprocess.run([GRANULE_EXE] + neighbours(DAY), cwd=work, check=True,
                           stdout=subprocess.DEVNULL)
            ds = sonde_granule.open_granule(os.path.join(work, "out.dir", str(DAY)))
            self.assertEqual(ds.sizes["Num_Collocations"], 0)
            self.assertEqual(ds["temperature"].shape, (0, 118))
            self.assertEqual(ds["launch_time"].dtype, np.dtype("datetime64[ns]"))
            self.assertEqual(ds.attrs["Date_of_data"], str(DAY))


class OpenDays(unittest.TestCase):
    """Three days asked for, the middle one without a granule."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.out = os.path.join(cls.tmp, "granules")
        os.makedirs(cls.out)
        cls.counts = {}
        for day, soundings in ((20240115, 12), (20240117, 7)):
            path = make_day(os.path.join(cls.tmp, str(day)), day, soundings, day % 100)
            shutil.move(os.path.dirname(path), os.path.join(cls.out, str(day)))
            cls.counts[day] = soundings
        os.makedirs(os.path.join(cls.out, "20240116"))  # a day's directory without a granule

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_days_present_are_concatenated_in_order(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            ds = sonde_granule.open_days(self.out, 20240115, "20240117")
        self.assertEqual(ds.sizes["Num_Collocations"], 12 + 7)
        self.assertEqual(ds.sizes["Levels"], 118)
        days = ds["launch_time"].values.astype("datetime64[D]").astype(str)
        self.assertEqual(list(days), ["2024-01-15"] * 12 + ["2024-01-17"] * 7)
        np.testing.assert_array_equal(
            ds["temperature"].values[12:], sonde_granule.open_granule(
                os.path.join(self.out, "20240117", "sonde.nc"))["temperature"].values)
        self.assertEqual(ds.attrs["days_present"], "20240115 20240117")
        self.assertEqual(ds.attrs["days_missing"], "20240116")
        self.assertNotIn("Date_of_data", ds.attrs)
        self.assertEqual(ds.attrs["missing_float_value"], "-32768.0")
        messages = [str(w.message) for w in caught if issubclass(w.category, sonde_granule.MissingDaysWarning)]
        self.assertEqual(messages, ["no granule for 1 of 3 days: 20240116"])

    def test_a_range_without_missing_days_warns_nothing(self):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            ds = sonde_granule.open_days(self.out, datetime.date(2024, 1, 17), 20240117)
        self.assertEqual(ds.sizes["Num_Collocations"], 7)
        self.assertEqual(ds.attrs["days_missing"], "")

    def test_wrong_ranges(self):
        with self.assertRaises(FileNotFoundError):
            sonde_granule.open_days(self.out, 20240118, 20240120)
        with self.assertRaises(ValueError):
            sonde_granule.open_days(self.out, 20240117, 20240115)
        for day in ("15/01/2024", "2024-1-32", "20241315", "yesterday"):
            with self.subTest(day=day), self.assertRaisesRegex(ValueError, "YYYYMMDD or YYYY-MM-DD"):
                sonde_granule.open_days(self.out, day, 20240117)

    def open_both(self, first, last):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", sonde_granule.MissingDaysWarning)
            return (sonde_granule.open_days(self.out, first, last),
                    sonde_granule.open_days(self.out, first, last, chunks={}))

    def test_days_as_iso_dates_and_as_yyyymmdd_give_the_same_rows(self):
        for first, last in (("2024-01-15", "2024-01-17"), ("2024-01-15", 20240117),
                            (datetime.date(2024, 1, 15), "20240117")):
            with self.subTest(first=first, last=last):
                eager, lazy = self.open_both(first, last)
                self.assertEqual(eager.attrs["days_present"], "20240115 20240117")
                self.assertEqual(list(lazy["day"].values), [20240115] * 12 + [20240117] * 7)

    def test_lazy_days_are_the_eager_ones_value_for_value(self):
        eager, lazy = self.open_both(20240115, 20240117)
        self.assertEqual([name for name, v in lazy.data_vars.items() if v.chunks is None], [])
        self.assertEqual(lazy["temperature"].dtype, np.float32)
        self.assertEqual(lazy["elevation"].dtype, np.float64)
        xarray.testing.assert_identical(lazy.compute(), eager)

    def test_day_and_row_name_the_granule_row_of_every_sounding(self):
        expected = {day: expected_values(os.path.join(self.out, str(day), "sonde.nc"))
                    for day in self.counts}
        for ds in self.open_both(20240115, 20240117):
            days, rows = ds["day"].values, ds["row"].values
            self.assertEqual(list(zip(days, rows)),
                             [(d, r) for d in sorted(self.counts) for r in range(self.counts[d])])
            for name in ("temperature", "sonde_station_id", "date", "wind_speed", "sonde_qc"):
                values = ds[name].values
                for i, (day, row) in enumerate(zip(days, rows)):
                    with self.subTest(variable=name, position=i):
                        np.testing.assert_array_equal(values[i], expected[day][name][row])

    def test_a_granule_opens_again_after_another_dataset_of_it_is_dropped(self):
        # Two lazy datasets of the same files, one dropped, the file opened again: with a
        # netCDF handle per dataset, the libraries crash reading the station ids' metadata.
        script = """if True:
            import sys, sonde_granule
            kept = sonde_granule.open_days(sys.argv[1], 20240115, 20240117, chunks={})
            dropped = sonde_granule.open_days(sys.argv[1], 20240115, 20240117, chunks={})
            del dropped
            again = sonde_granule.open_granule(sys.argv[1] + "/20240115")
            assert (again["row"].values == kept["row"].values[:12]).all()
            print(again.sizes["Num_Collocations"], float(kept["temperature"].max()) > 0)
        """
        run = subprocess.run([sys.executable, "-W", "ignore", "-c", script, self.out],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual((run.returncode, run.stdout), (0, "12 True\n"), run.stderr[-2000:])

    def test_launch_time_is_an_index(self):
        for ds in self.open_both(20240115, 20240117):
            day = ds.sel(launch_time="2024-01-17")
            self.assertEqual(list(day["row"].values), list(range(7)))
            self.assertTrue((day["date"].values == 20240117).all())
            self.assertEqual(ds.sel(launch_time="2024-01-16")["row"].size, 0)
            # A range of times needs the rows sorted by time first, as in pandas.
            window = ds.sortby("launch_time").sel(launch_time=slice("2024-01-15T06:00", "2024-01-15T17:59"))
            hours = window["time"].values // 10000
            self.assertTrue(((hours >= 6) & (hours <= 17)).all())
            self.assertEqual(window.sizes["Num_Collocations"],
                             int(((ds["date"] == 20240115) & (ds["time"] >= 60000)
                                  & (ds["time"] < 180000)).sum()))


class FilesThatAreNotGranules(unittest.TestCase):
    """Each way of giving the reader something else, through open_granule and the engine."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.granule = make_day(os.path.join(cls.tmp, "day"), DAY, 5, 2)
        work = os.path.join(cls.tmp, "day")
        write_type2_file(os.path.join(cls.tmp, "type2.file"), DAY, 2, 1)
        with open(os.path.join(cls.tmp, "notes.txt"), "w") as f:
            f.write("time,latitude,longitude\n2024-01-15T00:00:00Z,1,2\n")
        other = os.path.join(cls.tmp, "other.nc")
        with netCDF4.Dataset(other, "w") as nc:
            nc.createDimension("Num_Collocations", 2)
            nc.createVariable("latitude", "f4", ("Num_Collocations",))[:] = [1, 2]
        cls.cases = [
            (os.path.join(work, "raob_baseday.file"), "is a unified sonde file (records of 6500 bytes, "
             "file type 3), not a granule: convert it with sonde-granule first"),
            (os.path.join(cls.tmp, "type2.file"), "is a unified sonde file (records of 6000 bytes, "
             "file type 2), not a granule: convert it with sonde-granule first"),
            (os.path.join(cls.tmp, "notes.txt"), "is not a sonde granule: it is not a netCDF file"),
            (os.path.join(os.path.dirname(cls.granule), "Collocation_Info.nc"),
             "is not a sonde granule: it has no variable sonde_station_id along Num_Collocations"),
            (other, "is not a sonde granule: it has no variable longitude, date, time, "
             "sonde_station_id along Num_Collocations"),
        ]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_each_is_refused_with_what_it_is(self):
        for path, message in self.cases:
            for how, opener in (("open_granule", sonde_granule.open_granule),
                                ("engine", lambda p: xarray.open_dataset(p, engine="sonde_granule"))):
                with self.subTest(path=os.path.basename(path), how=how):
                    with self.assertRaises(sonde_granule.NotAGranuleError) as caught:
                        opener(path)
                    self.assertEqual(str(caught.exception), f"{path} {message}")

    def test_the_granule_beside_them_opens(self):
        self.assertEqual(sonde_granule.open_granule(self.granule).sizes["Num_Collocations"], 5)


def sample_inputs(work, day, soundings, seed):
    """New input files for the day in work, replacing the ones there."""
    subprocess.run([SAMPLE_EXE, "--day", str(day), "--soundings", str(soundings), "--seed", str(seed),
                    "--force"], cwd=work, check=True, stdout=subprocess.DEVNULL)


def run_python(script, *args, timeout=120):
    """The script in a child Python (the reader's environment): its status, output and errors."""
    return subprocess.run([sys.executable, "-c", script, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=timeout)


class GranulesReplacedOrDamaged(unittest.TestCase):
    """A day made again under an open lazy dataset, files that are not regular, granules cut
    short or damaged, and the HDF5 library's diagnostics."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.out = os.path.join(cls.tmp, "out")
        os.makedirs(cls.out)
        for day, soundings in ((20240115, 12), (20240116, 7)):
            path = make_day(os.path.join(cls.tmp, str(day)), day, soundings, day % 100)
            shutil.move(os.path.dirname(path), os.path.join(cls.out, str(day)))
        # Another granule of 20240115: the day made again from other inputs.
        cls.other = make_day(os.path.join(cls.tmp, "again"), 20240115, 12, 99)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_a_day_made_again_under_an_open_dataset_is_never_mixed_in(self):
        day_dir = os.path.join(self.tmp, "replaced")
        shutil.copytree(os.path.join(self.out, "20240115"), os.path.join(day_dir, "20240115"))
        shutil.copytree(os.path.join(self.out, "20240116"), os.path.join(day_dir, "20240116"))
        granule = os.path.join(day_dir, "20240115", "sonde.nc")
        # xarray keeps one file open: every other one is opened again when read.
        with xarray.set_options(file_cache_maxsize=1):
            ds = sonde_granule.open_days(day_dir, 20240115, 20240116, chunks={})
            before = ds["temperature"].values
            np.testing.assert_array_equal(before[:12], expected_values(granule)["temperature"])
            ds["temperature"][12:].values  # the other day's file is the one kept open
            # Published as the converter does: the new file renamed over the old one.
            shutil.copyfile(self.other, granule + ".new")
            os.rename(granule + ".new", granule)
            self.assertFalse(np.array_equal(expected_values(granule)["temperature"], before[:12],
                                            equal_nan=True))
            with self.assertRaises(sonde_granule.GranuleChangedError) as caught:
                ds["temperature"][:12].values
            message = str(caught.exception)
            self.assertIn("20240115", message)
            self.assertIn(granule, message)
            self.assertIn("open the day again", message)
            # Opened again, the day gives the new granule's values.
            again = sonde_granule.open_days(day_dir, 20240115, 20240116, chunks={})
            np.testing.assert_array_equal(again["temperature"].values[:12],
                                          expected_values(granule)["temperature"])

    def test_a_granule_overwritten_in_place_with_its_mtime_set_back_is_never_mixed_in(self):
        day_dir = os.path.join(self.tmp, "overwritten")
        for day in ("20240115", "20240116"):
            shutil.copytree(os.path.join(self.out, day), os.path.join(day_dir, day))
        granule = os.path.join(day_dir, "20240115", "sonde.nc")
        # Another granule of the same size: the same file with its temperatures 10 K warmer.
        warmer = os.path.join(self.tmp, "warmer.nc")
        shutil.copyfile(granule, warmer)
        with netCDF4.Dataset(warmer, "a") as nc:
            nc.set_auto_mask(False)
            raw = nc["temperature"][:]
            nc["temperature"][:] = np.where(raw > 0, raw + 10, raw)
        self.assertEqual(os.path.getsize(warmer), os.path.getsize(granule))
        with xarray.set_options(file_cache_maxsize=1):
            ds = sonde_granule.open_days(day_dir, 20240115, 20240116, chunks={})
            before = ds["temperature"].values[:12]
            ids = ds["sonde_station_id"].values[:12]
            ds["temperature"][12:].values  # the other day's file is the one kept open
            old = os.stat(granule)
            with open(warmer, "rb") as source, open(granule, "r+b") as target:
                target.write(source.read())  # in place: the same inode, the same size
            os.utime(granule, ns=(old.st_atime_ns, old.st_mtime_ns))  # touch -r
            new = os.stat(granule)
            self.assertEqual((new.st_ino, new.st_size, new.st_mtime_ns),
                             (old.st_ino, old.st_size, old.st_mtime_ns))
            np.testing.assert_allclose(expected_values(granule)["temperature"],
                                       np.where(before > 0, before + 10.0, before), rtol=1e-6)
            with self.assertRaises(sonde_granule.GranuleChangedError) as caught:
                ds["temperature"][:12].values
            self.assertIn(granule, str(caught.exception))
            # Opened again: the new temperatures under the new file's station ids.
            again = sonde_granule.open_days(day_dir, 20240115, 20240116, chunks={})
            np.testing.assert_array_equal(again["temperature"].values[:12],
                                          expected_values(granule)["temperature"])
            np.testing.assert_array_equal(again["sonde_station_id"].values[:12], ids)

    def test_no_hdf5_diagnostics_on_lazy_reads_from_several_threads(self):
        script = """if True:
            import sys, dask, xarray, sonde_granule
            with xarray.set_options(file_cache_maxsize=1), dask.config.set(scheduler="threads"):
                ds = sonde_granule.open_days(sys.argv[1], 20240115, 20240116, chunks={})
                for _ in range(3):
                    ds.compute()
            print(ds.sizes["Num_Collocations"])
        """
        run = run_python(script, self.out)
        self.assertEqual((run.returncode, run.stdout), (0, "19\n"), run.stderr[-2000:])
        self.assertEqual(run.stderr, "")

    def test_a_file_that_is_not_regular_is_refused_at_once(self):
        fifo = os.path.join(self.tmp, "fifo.nc")
        os.mkfifo(fifo)
        script = """if True:
            import sys, xarray, sonde_granule
            for how in (sonde_granule.open_granule, lambda p: xarray.open_dataset(p, engine="sonde_granule")):
                try:
                    how(sys.argv[1])
                except sonde_granule.NotAGranuleError as error:
                    print(error)
        """
        try:
            run = run_python(script, fifo, timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("opening a FIFO hung")
        self.assertEqual(run.stdout, f"{fifo} is not a sonde granule: it is a FIFO, not a regular file\n" * 2,
                         run.stderr[-2000:])

    def test_granules_cut_short_or_damaged_are_named_not_readable(self):
        source = os.path.join(self.out, "20240116", "sonde.nc")
        with open(source, "rb") as f:
            whole = f.read()
        damaged = bytearray(whole)
        damaged[8:512] = bytes(504)  # the superblock and what follows, after the signature
        cases = {"cut.nc": whole[:len(whole) // 2], "damaged.nc": bytes(damaged)}
        for name, content in cases.items():
            path = os.path.join(self.tmp, name)
            with open(path, "wb") as f:
                f.write(content)
            for how, opener in (("open_granule", sonde_granule.open_granule),
                                ("engine", lambda p: xarray.open_dataset(p, engine="sonde_granule"))):
                with self.subTest(file=name, how=how):
                    with self.assertRaises(sonde_granule.NotAGranuleError) as caught:
                        opener(path)
                    self.assertTrue(str(caught.exception).startswith(f"{path} is not a readable granule"),
                                    str(caught.exception))


class ReadersWaitForAStalledCommit(unittest.TestCase):
    """The converter's run of a day stopped between the renames of its commit (the pair lock
    held for writing): the reader waits until it ends and reads the new granule whole, or,
    past lock_wait, fails saying so."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.work = os.path.join(self.tmp, "work")
        make_day(self.work, DAY, 6, 1)
        self.day_dir = os.path.join(self.work, "out.dir", str(DAY))
        sample_inputs(self.work, DAY, 9, 2)
        self.run = subprocess.Popen([STALLED_COMMIT_EXE] + neighbours(DAY), cwd=self.work,
                                    stdout=subprocess.DEVNULL)
        _, status = os.waitpid(self.run.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(status), "the run did not stop in its commit")
        self.assertTrue(os.path.isdir(os.path.join(self.day_dir, ".sonde-granule.commit")))

    def tearDown(self):
        if self.run.returncode is None:
            os.kill(self.run.pid, signal.SIGCONT)
            self.run.wait(timeout=60)
        shutil.rmtree(self.tmp)

    def open_in_thread(self, **keywords):
        result = {}

        def read():
            try:
                result["dataset"] = sonde_granule.open_granule(self.day_dir, **keywords)
            except Exception as error:  # handed to the test
                result["error"] = error
        reader = threading.Thread(target=read)
        reader.start()
        return reader, result

    def let_go(self):
        os.kill(self.run.pid, signal.SIGCONT)
        self.assertEqual(self.run.wait(timeout=60), 0)

    def test_the_reader_waits_then_reads_the_new_granule_whole(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            reader, result = self.open_in_thread()
            reader.join(1.5)
            self.assertTrue(reader.is_alive(), f"the reader did not wait: {result}")
            self.let_go()
            reader.join(60)
        self.assertNotIn("error", result)
        said = [str(w.message) for w in caught if issubclass(w.category, sonde_granule.PairLockWarning)]
        self.assertEqual(said, [f"waiting at most 60 s for process {self.run.pid} to finish putting the "
                                f"pair of {self.day_dir} in place"])
        ds = result["dataset"]
        expected = expected_values(os.path.join(self.day_dir, "sonde.nc"))
        self.assertEqual(ds.sizes["Num_Collocations"], 9)
        for name in ("temperature", "latitude", "sonde_station_id", "date"):
            with self.subTest(variable=name):
                np.testing.assert_array_equal(ds[name].values, expected[name])

    def test_past_lock_wait_the_reader_fails_naming_the_day(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", sonde_granule.PairLockWarning)
            started = time.monotonic()
            reader, result = self.open_in_thread(lock_wait=1)
            reader.join(30)
            waited = time.monotonic() - started
            alive = reader.is_alive()
            self.let_go()
            reader.join(60)
        self.assertFalse(alive, "still waiting 30 s later")
        self.assertGreaterEqual(waited, 1.0)
        self.assertIsInstance(result.get("error"), sonde_granule.PairLockTimeout)
        self.assertEqual(str(result["error"]),
                         f"{self.day_dir}: process {self.run.pid} did not finish putting its pair of files "
                         "in place within 1 s (lock_wait); it may be stopped: open the day again once it ends")
        # The bound from the environment, when no lock_wait is given.
        os.environ["SONDE_LOCK_WAIT"] = "soon"
        try:
            with self.assertRaisesRegex(ValueError, "SONDE_LOCK_WAIT needs a number of seconds"):
                sonde_granule.open_granule(self.day_dir)
        finally:
            del os.environ["SONDE_LOCK_WAIT"]


class Engine(unittest.TestCase):
    """xr.open_dataset(path, engine="sonde_granule"), found through xarray's entry points."""

    def test_the_engine_is_registered_and_gives_the_readers_dataset_lazily(self):
        self.assertIn("sonde_granule", xarray.backends.list_engines())
        with tempfile.TemporaryDirectory() as tmp:
            path = make_day(os.path.join(tmp, "day"), DAY, 9, 4, type2_before=True)
            eager = sonde_granule.open_granule(path)
            with xarray.open_dataset(path, engine="sonde_granule") as lazy:
                self.assertFalse(lazy["temperature"].variable._in_memory)
                xarray.testing.assert_identical(lazy.load(), eager)
            with xarray.open_dataset(path, engine="sonde_granule", chunks={}) as chunked:
                self.assertIsNotNone(chunked["temperature"].chunks)
                xarray.testing.assert_identical(chunked.compute(), eager)
            self.assertTrue(np.isnan(eager["temperature"].values[-OTHER_TYPE_SOUNDINGS:]).all())
            self.assertEqual(eager["row"].values.tolist(), list(range(eager.sizes["Num_Collocations"])))


class LazyMonth(unittest.TestCase):
    """30 days of 2,400 soundings (one day made by sonde-sample and sonde-granule, copied with
    each copy's day set): opened with chunks, little is read until a variable is computed."""

    DAYS = 30
    SOUNDINGS = 2400
    LIMIT = 300 * 1024 * 1024

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        made = make_day(os.path.join(cls.tmp, "made"), DAY, cls.SOUNDINGS, 11)
        cls.out = os.path.join(cls.tmp, "out")
        cls.days = [f"{datetime.date(2024, 1, 1) + datetime.timedelta(days=k):%Y%m%d}" for k in range(cls.DAYS)]
        for day in cls.days:
            os.makedirs(os.path.join(cls.out, day))
            path = os.path.join(cls.out, day, "sonde.nc")
            shutil.copyfile(made, path)
            with netCDF4.Dataset(path, "r+") as nc:
                nc.setncattr("Date_of_data", day)
        cls.one_day = expected_values(made)
        os.remove(made)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_a_month_opens_in_little_memory_until_computed(self):
        # dask and the netCDF library loaded first: what is measured is the days' cost.
        sonde_granule.open_days(self.out, self.days[0], self.days[0], chunks={}).close()
        before = rss_bytes()
        ds = sonde_granule.open_days(self.out, "2024-01-01", "2024-01-30", chunks={})
        self.assertEqual(ds.sizes["Num_Collocations"], self.DAYS * self.SOUNDINGS)
        self.assertEqual(ds.sel(launch_time="2024-01-16")["day"].size, 0)  # every copy is of DAY
        opened = rss_bytes() - before
        self.assertLess(opened, self.LIMIT, f"open_days with chunks took {opened / 2**20:.0f} MiB")
        self.assertEqual(list(ds["day"].values[::self.SOUNDINGS]), [int(d) for d in self.days])
        # One variable computed: exactly the day's values, in each of the thirty copies.
        temperature = ds["temperature"].values
        self.assertEqual(temperature.shape, (self.DAYS * self.SOUNDINGS, 118))
        for k in (0, 17, self.DAYS - 1):
            np.testing.assert_array_equal(temperature[k * self.SOUNDINGS:(k + 1) * self.SOUNDINGS],
                                          self.one_day["temperature"])


class Matchups(unittest.TestCase):
    """sonde_granule.matchups over four days of an archive, against sonde-match's own CSV
    and the granules read directly."""

    DAYS = (20240115, 20240116, 20240117, 20240118)
    RADIUS_KM, WINDOW_MINUTES = 1500, 360

    @classmethod
    def setUpClass(cls):
        import pandas as pd
        cls.tmp = tempfile.mkdtemp()
        cls.archive = os.path.join(cls.tmp, "archive")
        os.makedirs(cls.archive)
        for day in cls.DAYS:
            path = make_day(os.path.join(cls.tmp, str(day)), day, 300, day % 100)
            shutil.move(os.path.dirname(path), os.path.join(cls.archive, str(day)))
        cls.expected = {day: expected_values(os.path.join(cls.archive, str(day), "sonde.nc"))
                        for day in cls.DAYS}
        rng = np.random.default_rng(7)
        n = 150
        seconds = rng.integers(0, len(cls.DAYS) * 86400, n)
        cls.track = pd.DataFrame({
            "lon": rng.uniform(-180, 360, n),
            "time": pd.Timestamp("2024-01-15", tz="UTC") + pd.to_timedelta(seconds, unit="s"),
            "lat": rng.uniform(-70, 70, n),
            "scan": np.arange(n) % 9,
            "quality": np.where(np.arange(n) % 2 == 0, "good", "fair"),
            "temperature": rng.uniform(200, 300, n),  # a sounding's variable has this name
        })
        # sonde-match run by hand on the same observations: the reference.
        canonical = os.path.join(cls.tmp, "track.csv")
        with open(canonical, "w") as f:
            f.write("time,latitude,longitude\n")
            for row in cls.track.itertuples():
                f.write(f"{row.time:%Y-%m-%dT%H:%M:%SZ},{row.lat!r},{row.lon!r}\n")
        cls.csv = cls.run_match(canonical)
        cls.found = sonde_granule.matchups(cls.archive, cls.track, radius_km=cls.RADIUS_KM,
                                           window_minutes=cls.WINDOW_MINUTES, sonde_match=MATCH_EXE)

    @classmethod
    def run_match(cls, track, *options):
        import pandas as pd
        out = subprocess.run([MATCH_EXE, "--archive", cls.archive, "--track", track, "--radius-km",
                              str(cls.RADIUS_KM), "--window-minutes", str(cls.WINDOW_MINUTES), *options],
                             check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        return pd.read_csv(io.StringIO(out), dtype={"station_id": str}, keep_default_na=False)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def assert_matches_the_csv(self, ds, csv):
        self.assertEqual(ds.sizes["match"], len(csv))
        for name in ("track_index", "day", "row", "distance_km", "time_difference_minutes"):
            with self.subTest(column=name):
                np.testing.assert_array_equal(ds[name].values, csv[name].to_numpy())
        np.testing.assert_array_equal(ds["sonde_station_id"].values, csv["station_id"].to_numpy())
        np.testing.assert_array_equal(ds["launch_time"].values,
                                      csv["launch_time"].str.rstrip("Z").to_numpy("datetime64[ns]"))
        for name in ("latitude", "longitude"):
            np.testing.assert_array_equal(ds[name].values, csv[name].to_numpy(np.float32))

    def test_a_few_hundred_matches_over_several_days(self):
        self.assertGreaterEqual(len(self.csv), 200)
        self.assertEqual(sorted(set(self.csv["day"])), list(self.DAYS))
        self.assertGreater(self.csv["track_index"].value_counts().max(), 1)

    def test_each_match_is_sonde_matchs_row(self):
        self.assert_matches_the_csv(self.found, self.csv)

    def test_each_match_holds_its_soundings_variables_lazily(self):
        self.assertIsNotNone(self.found["temperature"].chunks)
        self.assertEqual(self.found["temperature"].dims, ("match", "Levels"))
        computed = self.found.compute()
        days, rows = computed["day"].values, computed["row"].values
        granule = sonde_granule.open_granule(os.path.join(self.archive, str(self.DAYS[0])))
        for name in self.expected[self.DAYS[0]]:
            with self.subTest(variable=name):
                expected = np.stack([self.expected[d][name][r] for d, r in zip(days, rows)])
                np.testing.assert_array_equal(computed[name].values, expected)
                self.assertEqual(computed[name].dtype, granule[name].dtype)
                self.assertEqual(computed[name].attrs.keys(), granule[name].attrs.keys())

    def test_each_match_holds_its_observation(self):
        at = self.csv["track_index"].to_numpy()
        np.testing.assert_array_equal(self.found["observation_time"].values,
                                      self.track["time"].dt.tz_localize(None).to_numpy()[at])
        for name, column in (("observation_latitude", "lat"), ("observation_longitude", "lon"),
                             ("scan", "scan"), ("quality", "quality"),
                             ("observation_temperature", "temperature")):
            with self.subTest(variable=name):
                np.testing.assert_array_equal(self.found[name].values, self.track[column].to_numpy()[at])

    def test_a_track_file_as_pandas_writes_it_gives_the_same_matches(self):
        path = os.path.join(self.tmp, "pandas.csv")
        self.track.to_csv(path)  # an unnamed index column, times as 2024-01-15 00:00:00+00:00
        with open(path) as f:
            self.assertEqual(f.readline().strip(), ",lon,time,lat,scan,quality,temperature")
        ds = sonde_granule.matchups(
            self.archive, path, radius_km=self.RADIUS_KM, window_minutes=self.WINDOW_MINUTES,
            sonde_match=MATCH_EXE)
        self.assert_matches_the_csv(ds, self.csv)
        np.testing.assert_array_equal(ds["track_column_1"].values, self.csv["track_index"].to_numpy())
        np.testing.assert_array_equal(ds["temperature"].values, self.found["temperature"].values)

    def test_a_track_file_with_a_byte_order_mark_and_blanks_in_its_header(self):
        path = os.path.join(self.tmp, "bom.csv")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\ufeff Obs_Time ,lat, LON ,,quality\n")
            for i, row in enumerate(self.track.itertuples()):
                f.write(f"{row.time:%Y-%m-%dT%H:%M:%SZ},{row.lat!r},{row.lon!r},{i * 3},{row.quality}\n")
        ds = sonde_granule.matchups(self.archive, path, radius_km=self.RADIUS_KM,
                                    window_minutes=self.WINDOW_MINUTES, sonde_match=MATCH_EXE)
        self.assert_matches_the_csv(ds, self.csv)
        at = self.csv["track_index"].to_numpy()
        np.testing.assert_array_equal(ds["track_column_4"].values, at * 3)
        np.testing.assert_array_equal(ds["quality"].values, self.track["quality"].to_numpy()[at])
        np.testing.assert_array_equal(ds["observation_latitude"].values, self.track["lat"].to_numpy()[at])

    def test_max_per_point_keeps_the_nearest(self):
        ds = sonde_granule.matchups(self.archive, self.track, radius_km=self.RADIUS_KM,
                                    window_minutes=self.WINDOW_MINUTES, max_per_point=1,
                                    sonde_match=MATCH_EXE)
        nearest = self.csv.groupby("track_index", sort=True).head(1)
        self.assert_matches_the_csv(ds, nearest)

    def test_one_match_per_sounding_is_sonde_matchs_nearest(self):
        import pandas as pd
        # Each observation again 20 minutes later and 0.3 degrees north, and again
        # as it is: soundings matched several times, ties on distance and time.
        shifted = self.track.assign(time=self.track["time"] + pd.Timedelta(minutes=20),
                                    lat=self.track["lat"] + 0.3)
        track = pd.concat([self.track, shifted, self.track], ignore_index=True)
        path = os.path.join(self.tmp, "passes.csv")
        with open(path, "w") as f:
            f.write("time,latitude,longitude\n")
            for row in track.itertuples():
                f.write(f"{row.time:%Y-%m-%dT%H:%M:%SZ},{row.lat!r},{row.lon!r}\n")
        every = self.run_match(path)
        ds = sonde_granule.matchups(self.archive, track, radius_km=self.RADIUS_KM,
                                    window_minutes=self.WINDOW_MINUTES, per_sounding="nearest",
                                    sonde_match=MATCH_EXE)
        # By hand from all the matches: each sounding's least distance, then least
        # absolute time difference, then first observation.
        every = every.assign(abs_minutes=every["time_difference_minutes"].abs())
        nearest = (every.sort_values(["distance_km", "abs_minutes", "track_index"], kind="stable")
                   .groupby(["day", "row"]).head(1)
                   .sort_values(["track_index", "distance_km", "day", "row"], kind="stable"))
        self.assertLess(len(nearest) * 2, len(every))
        self.assert_matches_the_csv(ds, nearest)
        self.assertEqual(len(set(zip(ds["day"].values, ds["row"].values))), ds.sizes["match"])
        with self.assertRaisesRegex(ValueError, "per_sounding is 'all' or 'nearest'"):
            sonde_granule.matchups(self.archive, self.track, self.RADIUS_KM, self.WINDOW_MINUTES,
                                   per_sounding="first", sonde_match=MATCH_EXE)

    def test_at_a_pressure_each_match_says_where_the_sounding_was(self):
        ds = sonde_granule.matchups(self.archive, self.track, radius_km=self.RADIUS_KM,
                                    window_minutes=self.WINDOW_MINUTES, at_pressure=500,
                                    sonde_match=MATCH_EXE)
        csv = self.run_match(os.path.join(self.tmp, "track.csv"), "--at-pressure", "500")
        self.assertGreater(len(csv), 100)
        self.assert_matches_the_csv(ds, csv)
        np.testing.assert_array_equal(ds["position"].values, csv["position"].to_numpy())
        np.testing.assert_array_equal(ds["position_time"].values,
                                      csv["position_time"].str.rstrip("Z").to_numpy("datetime64[ns]"))
        for name in ("position_latitude", "position_longitude"):
            np.testing.assert_array_equal(ds[name].values, csv[name].to_numpy())
        # Each drift position is the granule's drift latitude interpolated in log
        # pressure between the two levels around 500 hPa (the sample's profiles have
        # a standard level at 500 hPa: its own value).
        computed = ds[["balloon_drift_latitude", "pressure"]].compute()
        for i in np.flatnonzero(ds["position"].values == "drift")[:20]:
            p = computed["pressure"].values[i]
            lat = computed["balloon_drift_latitude"].values[i]
            at = np.flatnonzero(p == 500)[0]
            self.assertAlmostEqual(ds["position_latitude"].values[i], lat[at], places=4)

    def test_on_pressure_levels_each_match_has_its_profile_on_the_grid(self):
        grid = [925.0, 600.0, 437.5, 250.0, 15.0, 1.0]
        ds = sonde_granule.matchups(self.archive, self.track.head(60), radius_km=self.RADIUS_KM,
                                    window_minutes=self.WINDOW_MINUTES, per_sounding="nearest",
                                    pressure_levels=grid, sonde_match=MATCH_EXE)
        self.assertEqual(ds["temperature"].dims, ("match", "pressure"))
        np.testing.assert_array_equal(ds["pressure"].values, np.array(grid, dtype=np.float32))
        self.assertNotIn("Levels", ds.dims)
        self.assertGreater(ds.sizes["match"], 10)
        computed = ds.compute()
        for name in ("temperature", "balloon_drift_latitude"):
            got = computed[name].values
            for i, (day, row) in enumerate(zip(ds["day"].values, ds["row"].values)):
                # Brute force: the levels with a pressure and a value, the first of
                # equal pressures, straight lines in ln p, nothing outside them.
                p = self.expected[day]["pressure"][row]
                v = self.expected[day][name][row]
                keep = np.isfinite(p) & (p > 0) & np.isfinite(v)
                p, v = p[keep], v[keep]
                p, first = np.unique(p, return_index=True)
                v = v[first]
                for k, target in enumerate(grid):
                    with self.subTest(variable=name, match=i, pressure=target):
                        if p.size == 0 or target < p[0] or target > p[-1]:
                            self.assertTrue(np.isnan(got[i, k]))
                        else:
                            want = np.interp(np.log(target), np.log(p), v)
                            self.assertAlmostEqual(float(got[i, k]), want, delta=1e-4 * max(1, abs(want)))

    def test_on_pressure_levels_the_level_rules_reach_the_interpolation(self):
        # A rule naming every temperature_qc_flag value the matched soundings hold
        # leaves no temperature to interpolate; the other variables keep their levels.
        grid = [850.0, 500.0]
        options = dict(radius_km=self.RADIUS_KM, window_minutes=self.WINDOW_MINUTES,
                       per_sounding="nearest", pressure_levels=grid, sonde_match=MATCH_EXE)
        plain = sonde_granule.matchups(self.archive, self.track.head(60), **options).compute()
        flags = set()
        for day, row in zip(plain["day"].values, plain["row"].values):
            held = self.expected[day]["temperature_qc_flag"][row]
            flags |= {int(v) for v in held[np.isfinite(held)]}
        rule = "temperature:temperature_qc_flag=" + ",".join(str(v) for v in sorted(flags))
        ruled = sonde_granule.matchups(self.archive, self.track.head(60), drop_flagged=rule,
                                       **options).compute()
        self.assertGreater(np.isfinite(plain["temperature"].values).sum(), 10)
        self.assertFalse(np.isfinite(ruled["temperature"].values).any())
        np.testing.assert_array_equal(ruled["balloon_drift_latitude"].values,
                                      plain["balloon_drift_latitude"].values)

    def run_documented_example(self, doc_name, heading):
        """Runs the first Python block after the heading of docs/doc_name in a directory
        holding the archive as out and the track as track.csv (time,lat,lon,scan), with
        sonde-match on PATH; returns the block's variables and what it printed."""
        import contextlib
        import re
        doc = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", doc_name)
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        section = text[text.index(heading):]
        block = re.search(r"```python\n(.*?)```", section, re.S).group(1)
        work = tempfile.mkdtemp(dir=self.tmp)
        os.symlink(self.archive, os.path.join(work, "out"))
        with open(os.path.join(work, "track.csv"), "w") as f:
            f.write("time,lat,lon,scan\n")
            for row in self.track.itertuples():
                f.write(f"{row.time:%Y-%m-%dT%H:%M:%SZ},{row.lat!r},{row.lon!r},{row.scan}\n")
        here, path = os.getcwd(), os.environ["PATH"]
        namespace = {}
        try:
            os.chdir(work)
            os.environ["PATH"] = os.path.dirname(MATCH_EXE) + os.pathsep + path
            with contextlib.redirect_stdout(io.StringIO()) as printed:
                exec(compile(block, doc, "exec"), namespace)
        finally:
            os.chdir(here)
            os.environ["PATH"] = path
        csv = self.run_match(os.path.join(work, "track.csv"), "--per-sounding", "nearest",
                             "--at-pressure", "500")
        self.assertGreater(len(csv), 10)
        return namespace, printed.getvalue(), csv

    def assert_made_up_bias_comes_back(self, bias):
        # The made-up 0.8 K comes back at every level where soundings reach.
        finite = bias.values[np.isfinite(bias.values)]
        self.assertGreater(finite.size, 5)
        np.testing.assert_allclose(finite, 0.8, atol=0.3)

    def test_the_validation_example_of_the_reader_documentation_runs(self):
        namespace, printed, csv = self.run_documented_example(
            "using-the-granule.md", "### A validation match-up, end to end")
        m, bias, difference = namespace["m"], namespace["bias"], namespace["difference"]
        # The same as sonde-match run by hand: one match per sounding at 500 hPa.
        self.assert_matches_the_csv(m, csv)
        np.testing.assert_array_equal(m["position"].values, csv["position"].to_numpy())
        np.testing.assert_array_equal(m["scan"].values, self.track["scan"].to_numpy()[csv["track_index"]])
        self.assertEqual(difference.dims, ("match", "pressure"))
        self.assertEqual(list(bias["pressure"].values), namespace["grid"])
        self.assert_made_up_bias_comes_back(bias)
        self.assertIn("position", printed)

    def test_the_validation_example_of_the_tools_documentation_runs(self):
        namespace, printed, csv = self.run_documented_example("tools.md", "### A validation match-up")
        matches, sonde = namespace["matches"], namespace["sonde"]
        np.testing.assert_array_equal(matches["row"].to_numpy(), csv["row"].to_numpy())
        np.testing.assert_array_equal(matches["position"].to_numpy(), csv["position"].to_numpy())
        np.testing.assert_array_equal(sonde["row"].values, csv["row"].to_numpy())
        self.assertEqual(sonde.dims, ("Num_Collocations", "pressure"))
        self.assert_made_up_bias_comes_back(namespace["bias"])
        self.assertIn("position", printed)

    def test_sonde_match_is_found_on_path(self):
        path = os.environ["PATH"]
        try:
            os.environ["PATH"] = os.path.dirname(MATCH_EXE) + os.pathsep + path
            ds = sonde_granule.matchups(self.archive, self.track.head(20), self.RADIUS_KM,
                                        self.WINDOW_MINUTES)
            self.assert_matches_the_csv(ds, self.csv[self.csv["track_index"] < 20])
            os.environ["PATH"] = self.tmp
            with self.assertRaisesRegex(FileNotFoundError, "sonde-match is not on PATH"):
                sonde_granule.matchups(self.archive, self.track, self.RADIUS_KM, self.WINDOW_MINUTES)
        finally:
            os.environ["PATH"] = path

    def test_no_match_gives_an_empty_dataset(self):
        ds = sonde_granule.matchups(self.archive, self.track.head(3), radius_km=0.001, window_minutes=0,
                                    sonde_match=MATCH_EXE)
        self.assertEqual(ds.sizes["match"], 0)
        self.assertIn("observation_time", ds)

    def test_failures_say_what_went_wrong(self):
        cases = [
            (dict(archive=os.path.join(self.tmp, "nowhere")), RuntimeError,
             "sonde-match ended with status 1: sonde-match: the archive .*nowhere is not a directory"),
            (dict(radius_km=-1), RuntimeError, "--radius-km needs a number of km, 0 or more"),
            (dict(track=self.track.drop(columns="lat")), ValueError, "the track needs one latitude column"),
            (dict(track=self.track.assign(time="someday")), ValueError,
             "observation 0 of the track has no valid time: 'someday'"),
        ]
        for change, error, message in cases:
            arguments = {**dict(archive=self.archive, track=self.track, radius_km=self.RADIUS_KM,
                                window_minutes=self.WINDOW_MINUTES, sonde_match=MATCH_EXE), **change}
            with self.subTest(change=list(change)), self.assertRaisesRegex(error, message):
                sonde_granule.matchups(**arguments)


if __name__ == "__main__":
    GRANULE_EXE, SAMPLE_EXE, MATCH_EXE, STALLED_COMMIT_EXE = (os.path.realpath(p) for p in sys.argv[1:5])
    if not HAVE_TABLE:
        print("NOTE: no sonde_variables.json: the CF attributes are not checked", file=sys.stderr)
    from sonde_granule.io import table
    table.variable_table()  # the reader needs it: fail at once without it
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
