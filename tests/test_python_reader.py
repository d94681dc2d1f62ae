"""The Python reader (python/sonde_granule) against real granules, read with xarray.

Usage: test_python_reader.py SONDE_GRANULE SONDE_SAMPLE  (with PYTHONPATH=python)
Exits 77 (skipped) when python3-xarray or python3-netcdf4 is missing.

The expected values come from the granule itself read with netCDF4-python without
any masking, and from the missing markers as the granule's global attributes and
the netCDF library's default fill values define them.
"""

import datetime
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings

try:
    import netCDF4
    import numpy as np
    import xarray  # noqa: F401  (the reader needs it)
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-xarray, python3-netcdf4)")
    sys.exit(77)

import sonde_granule

GRANULE_EXE = SAMPLE_EXE = None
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
        # The granule's own globals, and those of a CF granule of profiles.
        self.assertEqual(self.ds.attrs, {**self.attrs, "Conventions": "CF-1.10", "featureType": "profile"})
        self.assertEqual(self.ds["latitude"].attrs["units"], "degrees_north")
        self.assertEqual(self.ds["latitude"].attrs["standard_name"], "latitude")
        self.assertEqual(self.ds["longitude"].attrs["standard_name"], "longitude")
        self.assertEqual(self.ds["temperature"].attrs["standard_name"], "air_temperature")
        self.assertEqual(self.ds["date"].attrs["format"], "yyyymmdd")

    def test_every_variable_has_the_attributes_of_a_cf_granule(self):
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


if __name__ == "__main__":
    GRANULE_EXE, SAMPLE_EXE = (os.path.realpath(p) for p in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
