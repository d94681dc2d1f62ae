"""sonde-granule --cf read by the tools a user has: plain xarray, udunits2 and NCO.

Usage: test_cf_view.py SONDE_GRANULE SONDE_SAMPLE VERSION
with SONDE_VARIABLES_JSON naming the build's sonde_variables.json.
Exits 77 (skipped) when python3-xarray, python3-netcdf4, udunits2 (Debian
udunits-bin) or ncwa (Debian nco) is missing.

One day with reserved rows (a type-2 raob_before.file holds soundings of the day
that are counted and never decoded) is converted twice from the same inputs, with
and without --cf. Expected values come from the granules read with netCDF4-python
without masking and from the missing markers as the format defines them (-128,
-32768, -32768.0) and the netCDF library's default fill values.
"""

import datetime
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    import netCDF4
    import numpy as np
    import xarray as xr
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-xarray, python3-netcdf4)")
    sys.exit(77)
for tool, package in (("udunits2", "udunits-bin"), ("ncwa", "nco")):
    if shutil.which(tool) is None:
        print(f"SKIPPED: {tool} not found (Debian {package})")
        sys.exit(77)

GRANULE_EXE = SAMPLE_EXE = VERSION = None
DAY = 20240115
NEIGHBOURS = ["20240114", "20240115", "20240116"]
RESERVED = 4  # soundings of the day in the type-2 file: the last rows, never written
MARKERS = {"i1": -128, "i2": -32768, "i4": -32768, "f4": -32768.0}
LIBRARY_FILLS = {"i1": -127, "i2": -32767, "i4": -2147483647, "f4": 9.969209968386869e36}


def write_type2_file(path, soundings_of_day, day=DAY):
    """A unified sonde file of 6000-byte records (type 2): counted, never decoded."""
    header_length, record_length = 32, 6000
    header = bytearray(header_length)
    struct.pack_into("<i", header, 8, header_length)
    struct.pack_into("<i", header, 16, record_length)
    struct.pack_into("<i", header, 24, soundings_of_day)
    with open(path, "wb") as out:
        out.write(header)
        for _ in range(soundings_of_day):
            words = [0] * (record_length // 2)
            words[35:39] = [day // 10000, day // 100 % 100, day % 100, 1200]
            out.write(struct.pack(f"<{len(words)}h", *words))


def convert(inputs, work, options, days=NEIGHBOURS, day=DAY):
    os.makedirs(os.path.join(work, "out.dir"))
    for name in os.listdir(inputs):
        shutil.copy(os.path.join(inputs, name), work)
    run = subprocess.run([GRANULE_EXE, *options, *days], cwd=work, text=True,
                         stdout=subprocess.PIPE)
    if run.returncode != 0:
        raise RuntimeError(f"sonde-granule {options} failed:\n{run.stdout}")
    return os.path.join(work, "out.dir", str(day), "sonde.nc")


def raw(path):
    """Every variable as stored (numpy arrays, no masking) with its type code, and the
    attributes of every variable."""
    values, types, attributes = {}, {}, {}
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        for name, var in nc.variables.items():
            values[name] = var[:]
            types[name] = "str" if var.dtype is str else var.dtype.str[1:]
            attributes[name] = {key: var.getncattr(key) for key in var.ncattrs()}
        attributes[""] = {key: nc.getncattr(key) for key in nc.ncattrs()}
    return values, types, attributes


class CfView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-cf-")
        inputs = os.path.join(cls.work, "inputs")
        os.makedirs(inputs)
        subprocess.run([SAMPLE_EXE, "--day", str(DAY), "--soundings", "300", "--seed", "11",
                        "--baseday-share", "60"], cwd=inputs, check=True,
                       stdout=subprocess.DEVNULL)
        write_type2_file(os.path.join(inputs, "raob_before.file"), RESERVED)
        cls.default_path = convert(inputs, os.path.join(cls.work, "default"), [])
        cls.cf_path = convert(inputs, os.path.join(cls.work, "cf"), ["--cf"])
        cls.default, cls.types, cls.default_attributes = raw(cls.default_path)
        cls.cf, cf_types, cls.cf_attributes = raw(cls.cf_path)
        with open(os.environ["SONDE_VARIABLES_JSON"], encoding="utf-8") as f:
            cls.table = json.load(f)
        cls.rows = len(cls.cf["latitude"])
        cls.written = cls.rows - RESERVED
        assert cls.written > 100, cls.written

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def numeric(self):
        return [name for name, code in self.types.items() if code in MARKERS]

    def test_same_values_and_markers_in_reserved_rows(self):
        self.assertEqual(set(self.cf), set(self.default) | {"launch_time", "profile_id", "Num_Collocations"})
        for name in self.default:
            cf, default = self.cf[name], self.default[name]
            if name == "sonde_station_id":  # without the blank padding
                self.assertEqual(list(cf), [str(v).rstrip(" ") for v in default])
                self.assertTrue(any(str(v).endswith(" ") for v in default))
                continue
            np.testing.assert_array_equal(cf[:self.written], default[:self.written], err_msg=name)
            code = self.types[name]
            self.assertTrue(np.all(default[self.written:] == LIBRARY_FILLS[code]), name)
            self.assertTrue(np.all(cf[self.written:] == MARKERS[code]), name)

    def test_attributes_are_those_of_the_variable_table(self):
        # A --cf variable carries the default granule's attributes with the table's
        # cf_attributes on top; the default granule carries the first alone.
        for name, entry in self.table["variables"].items():
            self.assertEqual(self.default_attributes[name], entry["attributes"], name)
            expected = dict(entry["attributes"], **entry["cf_attributes"])
            got = {key: (value.tolist() if hasattr(value, "tolist") else value)
                   for key, value in self.cf_attributes[name].items()}
            if "flag_values" in got:  # one value reads back as a number
                got["flag_values"] = np.atleast_1d(got["flag_values"]).tolist()
            self.assertEqual(got, expected, name)
            if "_FillValue" in expected:
                self.assertEqual(expected["_FillValue"],
                                 self.table["missing_markers"][entry["type"]], name)
        self.assertEqual(list(self.table["variables"]), list(self.default))
        for key, value in self.table["global_attributes_cf"].items():
            self.assertEqual(self.cf_attributes[""][key], value)
            self.assertNotIn(key, self.default_attributes[""])
        launch = self.table["launch_time"]
        self.assertEqual(self.cf_attributes[launch["name"]], launch["attributes"])

    def test_flag_values_are_the_codes_of_the_value_text(self):
        flagged = 0
        for name, entry in self.table["variables"].items():
            text = entry["attributes"].get("values")
            cf = entry["cf_attributes"]
            if text is None:
                self.assertNotIn("flag_values", cf, name)
                continue
            codes = [int(item.split("=")[0]) for item in text.split(", ")]
            self.assertEqual(cf["flag_values"], codes, name)
            self.assertEqual(len(cf["flag_meanings"].split(" ")), len(codes), name)
            flagged += 1
        self.assertGreater(flagged, 40)

    def test_plain_xarray_gives_nan_exactly_at_the_missing_values(self):
        with xr.open_dataset(self.cf_path) as ds:
            for name in self.numeric():
                stored = self.cf[name]
                missing = (stored == MARKERS[self.types[name]]) | (
                    stored == LIBRARY_FILLS[self.types[name]])
                decoded = ds[name].values
                self.assertEqual(decoded.dtype.kind, "f", name)
                np.testing.assert_array_equal(np.isnan(decoded), missing, err_msg=name)
                np.testing.assert_array_equal(decoded[~missing], stored[~missing], err_msg=name)
            # The missing values are really there: in the written rows and in the reserved ones.
            self.assertTrue(np.isnan(ds["temperature"].values[:self.written]).any())
            self.assertTrue(np.isnan(ds["temperature"].values[self.written:]).all())
            self.assertAlmostEqual(float(ds["temperature"].mean()),
                                   float(self.cf["temperature"][self.cf["temperature"] > 0].mean()),
                                   places=3)

    def test_launch_time_is_a_datetime_coordinate_of_date_and_time(self):
        with xr.open_dataset(self.cf_path) as ds:
            self.assertIn("launch_time", ds.coords)
            self.assertIn("launch_time", ds["temperature"].coords)
            launch = ds["launch_time"].values
            self.assertEqual(launch.dtype.kind, "M")
        for row in range(self.rows):
            date, time = int(self.cf["date"][row]), int(self.cf["time"][row])
            try:
                expected = datetime.datetime.strptime(f"{date:08d}{time:06d}", "%Y%m%d%H%M%S")
            except ValueError:
                expected = None
            if row >= self.written:
                self.assertIsNone(expected)
            if expected is None:
                self.assertTrue(np.isnat(launch[row]), row)
            else:
                self.assertEqual(launch[row], np.datetime64(expected, "ns"), row)

    def test_the_reader_gives_the_same_profile_ids_for_both_granules(self):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                        "python"))
        import sonde_granule
        ids = [str(v) for v in self.cf["profile_id"]]
        self.assertEqual(len(set(ids)), self.rows)
        for path in (self.default_path, self.cf_path):
            ds = sonde_granule.open_granule(path)
            self.assertEqual(list(ds["profile_id"].values), ids, path)
            self.assertNotIn("Num_Collocations", ds.variables)

    def test_udunits2_parses_every_units(self):
        units = {attributes["units"] for name, attributes in self.cf_attributes.items()
                 if "units" in attributes}
        self.assertIn("percent", units)
        for text in sorted(units):
            run = subprocess.run(["udunits2", "-H", text, "-W", ""], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.assertEqual(run.returncode, 0, f"{text!r}: {run.stdout}")

    def test_ncwa_mean_skips_every_missing_value(self):
        out = os.path.join(self.work, "ncwa.nc")
        names = ["latitude", "surface_pressure", "temperature", "wind_qc_flag", "elevation"]
        subprocess.run(["ncwa", "-O", "-a", "Num_Collocations", "-v", ",".join(names),
                        self.cf_path, out], check=True, stdout=subprocess.DEVNULL)
        with netCDF4.Dataset(out) as nc:
            nc.set_auto_maskandscale(False)
            for name in names:
                stored = self.cf[name].astype(float)
                code = self.types[name]
                valid = (stored != MARKERS[code]) & (stored != LIBRARY_FILLS[code])
                counts = valid.sum(axis=0)
                expected = np.where(counts > 0, (stored * valid).sum(axis=0) / np.maximum(counts, 1),
                                    MARKERS[self.types[name]])
                got = np.asarray(nc.variables[name][:], dtype=float)
                if self.types[name] in ("i1", "i2", "i4"):  # NCO rounds integer means
                    np.testing.assert_allclose(got, expected, atol=0.5 + 1e-9, err_msg=name)
                else:
                    np.testing.assert_allclose(got, expected, rtol=1e-5, err_msg=name)


class ProfileCollection(unittest.TestCase):
    """The --cf granule against the CF 1.10 rules for discrete sampling geometries
    (chapter 9 and appendix H.3.2, incomplete multidimensional array of profiles), one
    rule at a time, on two days; and plain xarray joining the days with its defaults."""

    DAYS = (20240115, 20240116)

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-dsg-")
        cls.paths = []
        for k, day in enumerate(cls.DAYS):
            inputs = os.path.join(cls.work, f"inputs{day}")
            os.makedirs(inputs)
            subprocess.run([SAMPLE_EXE, "--day", str(day), "--soundings", "200", "--seed", str(21 + k)],
                           cwd=inputs, check=True, stdout=subprocess.DEVNULL)
            write_type2_file(os.path.join(inputs, "raob_before.file"), RESERVED, day)
            d = datetime.datetime.strptime(str(day), "%Y%m%d")
            days = [f"{d + datetime.timedelta(days=j):%Y%m%d}" for j in (-1, 0, 1)]
            cls.paths.append(convert(inputs, os.path.join(cls.work, f"cf{day}"), ["--cf"], days, day))
        cls.raw = [raw(path) for path in cls.paths]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_rule_feature_type_and_one_profile_id_variable_unique_along_the_instances(self):
        # 9.4: the global attribute featureType names the one feature type of the file.
        for _, _, attributes in self.raw:
            self.assertEqual(attributes[""]["featureType"], "profile")
            self.assertEqual(attributes[""]["Conventions"], "CF-1.10")
        # 9.5: a variable with cf_role = "profile_id" identifies the profiles; it lies
        # along the instance dimension, and its values name each profile once (here
        # across both days as well). cf_role stands on no other variable: the station
        # id keeps its own meaning.
        ids = []
        for path, (values, _, attributes) in zip(self.paths, self.raw):
            roles = {name: a["cf_role"] for name, a in attributes.items() if "cf_role" in a}
            self.assertEqual(roles, {"profile_id": "profile_id"})
            with netCDF4.Dataset(path) as nc:
                self.assertEqual(nc["profile_id"].dimensions, ("Num_Collocations",))
            ids += list(values["profile_id"])
        self.assertEqual(len(ids), len(set(ids)))
        stations = [str(v) for v in self.raw[0][0]["sonde_station_id"]]
        launch = self.raw[0][0]["launch_time"]
        first = stations[0]
        when = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=float(launch[0]))
        self.assertTrue(self.raw[0][0]["profile_id"][0].startswith(f"{first}_{when:%Y%m%dT%H%M%S}Z"))

    def test_rule_instance_dimension_outermost_with_a_monotonic_coordinate(self):
        # 9.3.1 and H.3.2: every variable lies along the instance dimension first, the
        # element dimension (Levels) second; 5: a coordinate variable of the instance
        # dimension is strictly monotonic and has no missing value, and here increases
        # from one day to the next.
        numbers = []
        for path in self.paths:
            with netCDF4.Dataset(path) as nc:
                for name, variable in nc.variables.items():
                    self.assertEqual(variable.dimensions[0], "Num_Collocations", name)
                number = nc["Num_Collocations"][:]
                self.assertFalse(np.ma.is_masked(number))
                self.assertTrue(np.all(np.diff(number) > 0))
                numbers += list(number)
        self.assertTrue(np.all(np.diff(numbers) > 0))

    def test_rule_every_data_variable_names_its_space_time_coordinates(self):
        # 9.5: the coordinates attribute of every data variable names the auxiliary
        # coordinates that locate it in space and time (and, for a profile, its vertical
        # coordinate); 9.2 and H.3.2: time, latitude and longitude are instance variables.
        values, _, attributes = self.raw[0]
        with netCDF4.Dataset(self.paths[0]) as nc:
            dims = {name: v.dimensions for name, v in nc.variables.items()}
        for name in ("launch_time", "latitude", "longitude"):
            self.assertEqual(dims[name], ("Num_Collocations",), name)
        coordinates = {"launch_time", "latitude", "longitude", "Num_Collocations", "pressure"}
        for name, attrs in attributes.items():
            if name in coordinates or name in ("", "profile_id"):
                continue
            named = set(attrs["coordinates"].split())
            self.assertTrue({"launch_time", "latitude", "longitude"} <= named, name)
            if "Levels" in dims[name]:
                self.assertIn("pressure", named, name)

    def test_rule_axes_vertical_direction_and_missing_coordinates(self):
        # 4 and 9.5: latitude, longitude, time and the vertical coordinate are
        # identifiable: standard names and units, axis X/Y/T/Z, and the direction of
        # the vertical coordinate (pressure: positive = "down").
        _, _, attributes = self.raw[0]
        expected = {"latitude": ("latitude", "degrees_north", "Y"),
                    "longitude": ("longitude", "degrees_east", "X"),
                    "launch_time": ("time", "seconds since 1970-01-01 00:00:00", "T"),
                    "pressure": ("air_pressure", "hPa", "Z")}
        for name, (standard, units, axis) in expected.items():
            a = attributes[name]
            self.assertEqual((a["standard_name"], a["units"], a["axis"]), (standard, units, axis), name)
        self.assertEqual(attributes["pressure"]["positive"], "down")
        axes = [name for name, a in attributes.items() if "axis" in a]
        self.assertEqual(sorted(axes), sorted(expected))

        # 9.6: the spatial and time auxiliary coordinates of an instance may be missing
        # only where the profile holds no data; H.3.2: the unused elements of the
        # incomplete array hold missing values, in the vertical coordinate as well.
        values, _, attributes = self.raw[0]
        void = np.zeros(len(values["latitude"]), dtype=bool)
        for name in ("launch_time", "latitude", "longitude"):
            void |= values[name] == attributes[name]["_FillValue"]
        self.assertEqual(void.sum(), RESERVED)
        fill = attributes["temperature"]["_FillValue"]
        self.assertTrue(np.all(values["temperature"][void] == fill))
        self.assertTrue(np.all(values["pressure"][void] == attributes["pressure"]["_FillValue"]))
        used = values["pressure"][~void] != attributes["pressure"]["_FillValue"]
        self.assertTrue(used.any() and not used.all())

    def test_provenance(self):
        # ACDD and CF 2.6.2: history (the command line and its time), the program's
        # version, the input files, the creation time in ISO 8601, the time coverage
        # and the bounds of the positions.
        values, _, attributes = self.raw[0]
        g = attributes[""]
        self.assertRegex(g["history"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ sonde-granule --cf "
                                       r"20240114 20240115 20240116$")
        self.assertEqual(g["product_version"], VERSION)
        self.assertEqual(g["source"], "raob_before.file raob_baseday.file raob_after.file")
        created = datetime.datetime.strptime(g["date_created"], "%Y-%m-%dT%H:%M:%SZ")
        self.assertLess(abs(datetime.datetime.utcnow() - created), datetime.timedelta(minutes=10))
        launch = values["launch_time"][values["launch_time"] != -32768.0]
        start = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=float(launch.min()))
        end = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=float(launch.max()))
        self.assertEqual((g["time_coverage_start"], g["time_coverage_end"]),
                         (f"{start:%Y-%m-%dT%H:%M:%SZ}", f"{end:%Y-%m-%dT%H:%M:%SZ}"))
        lat = values["latitude"][values["latitude"] != -32768.0]
        lon = values["longitude"][values["longitude"] != -32768.0]
        self.assertEqual([g[k] for k in ("geospatial_lat_min", "geospatial_lat_max",
                                         "geospatial_lon_min", "geospatial_lon_max")],
                         [lat.min(), lat.max(), lon.min(), lon.max()])

    def test_plain_xarray_joins_the_days_and_finds_station_ids(self):
        pattern = os.path.join(self.work, "cf*", "out.dir", "*", "sonde.nc")
        with xr.open_mfdataset(pattern) as days:
            self.assertEqual(days.sizes["Num_Collocations"], sum(len(v["latitude"]) for v, _, _ in self.raw))
            np.testing.assert_array_equal(
                days["latitude"].values[:len(self.raw[0][0]["latitude"])].astype(np.float32)[:10],
                self.raw[0][0]["latitude"][:10])
            station = str(self.raw[0][0]["sonde_station_id"][0])
            self.assertGreaterEqual(int((days["sonde_station_id"] == station).sum()), 1)


# The physical bounds the QC report names (docs/tools.md, out_of_bounds): a
# temperature 150 to 350 K, a mixing ratio 0 to 50 g/kg, a relative humidity 0 to
# 105 %, by the variables' CF standard names.
PHYSICAL_BOUNDS = {
    "air_temperature": (150.0, 350.0), "dew_point_temperature": (150.0, 350.0),
    "surface_temperature": (150.0, 350.0), "tropopause_air_temperature": (150.0, 350.0),
    "humidity_mixing_ratio": (0.0, 50.0), "relative_humidity": (0.0, 105.0),
}


class CfValidRange(unittest.TestCase):
    """The --cf view's valid_min and valid_max: the physical bounds, which
    netCDF4-python applies by itself, on a day with planted faults."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-cf-faults-")
        inputs = os.path.join(cls.work, "inputs")
        os.makedirs(inputs)
        subprocess.run([SAMPLE_EXE, "--day", str(DAY), "--soundings", "600", "--seed", "5",
                        "--with-faults"], cwd=inputs, check=True, stdout=subprocess.DEVNULL)
        cls.cf_path = convert(inputs, os.path.join(cls.work, "cf"), ["--cf"])
        cls.default_path = convert(inputs, os.path.join(cls.work, "default"), [])
        cls.values, cls.types, cls.attributes = raw(cls.cf_path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_every_bounded_variable_has_its_bounds_as_valid_range(self):
        bounded = [name for name, a in self.attributes.items()
                   if a.get("standard_name") in PHYSICAL_BOUNDS]
        self.assertIn("temperature", bounded)
        self.assertIn("water_vapor_mixing_ratio", bounded)
        for name, a in self.attributes.items():
            with self.subTest(variable=name):
                if name in bounded:
                    low, high = PHYSICAL_BOUNDS[a["standard_name"]]
                    self.assertEqual((a["valid_min"], a["valid_max"]), (low, high))
                    # Of the variable's own type, as CF asks.
                    self.assertEqual(np.asarray(a["valid_min"]).dtype, self.values[name].dtype)
                else:
                    self.assertNotIn("valid_min", a)
                    self.assertNotIn("valid_max", a)

    def test_netcdf4_python_masks_the_impossible_values_by_itself(self):
        stored = self.values["temperature"]
        fill = self.attributes["temperature"]["_FillValue"]
        impossible = (stored != fill) & ((stored < 150.0) | (stored > 350.0))
        possible = (stored != fill) & ~impossible
        self.assertGreater(int(impossible.sum()), 0, "the faults plant temperatures out of bounds")
        with netCDF4.Dataset(self.cf_path) as nc:
            read = nc["temperature"][:]
        mask = np.ma.getmaskarray(read)
        np.testing.assert_array_equal(mask, impossible | (stored == fill))
        np.testing.assert_array_equal(read[possible].data, stored[possible])
        for name in ("water_vapor_mixing_ratio",):
            with netCDF4.Dataset(self.cf_path) as nc:
                read = nc[name][:]
            stored = self.values[name]
            outside = (stored != fill) & ((stored < 0.0) | (stored > 50.0))
            self.assertTrue(np.ma.getmaskarray(read)[outside].all(), name)

    def test_the_default_granule_has_no_valid_range(self):
        _, _, attributes = raw(self.default_path)
        for name, a in attributes.items():
            self.assertNotIn("valid_min", a, name)
            self.assertNotIn("valid_max", a, name)


class CfSelection(unittest.TestCase):
    """Selecting profiles by launch time in --cf granules with plain xarray, exactly as
    docs/using-the-granule.md shows it, and the units of the index coordinate."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-cf-sel-")
        cls.paths = []
        # Two days, so that a selection by day has something to leave out.
        for day, neighbours in ((20240115, NEIGHBOURS), (20240116, ["20240115", "20240116", "20240117"])):
            inputs = os.path.join(cls.work, f"inputs{day}")
            os.makedirs(inputs)
            subprocess.run([SAMPLE_EXE, "--day", str(day), "--soundings", "80", "--seed", "3"],
                           cwd=inputs, check=True, stdout=subprocess.DEVNULL)
            cls.paths.append(convert(inputs, os.path.join(cls.work, f"cf{day}"), ["--cf"],
                                     days=neighbours, day=day))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_the_index_coordinate_has_units_one(self):
        for path in self.paths:
            with netCDF4.Dataset(path) as nc:
                self.assertEqual(nc["Num_Collocations"].units, "1")
                # Every variable along the instance dimension that is a coordinate
                # variable has units (CF 3.1).
                for name in nc.dimensions:
                    if name in nc.variables:
                        self.assertIn("units", nc[name].ncattrs(), name)

    def test_plain_xarray_selects_a_day_by_launch_time_once_indexed(self):
        # Hand count: the rows whose date is 20240116, read with netCDF4-python.
        expected = []
        for path in self.paths:
            with netCDF4.Dataset(path) as nc:
                date = nc["date"][:].filled(0)
                ids = [str(v) for v in nc["profile_id"][:]]
                expected += [i for i, d in zip(ids, date) if d == 20240116]
        self.assertGreater(len(expected), 10)
        ds = xr.open_mfdataset(self.paths).set_xindex("launch_time")
        day = ds.sel(launch_time="2024-01-16")
        self.assertEqual(sorted(map(str, day["profile_id"].values)), sorted(expected))
        # Without the index, plain xarray says so: the files hold no index of launch time.
        with xr.open_dataset(self.paths[0]) as plain:
            with self.assertRaisesRegex(KeyError, "no index found for coordinate 'launch_time'"):
                plain.sel(launch_time="2024-01-16")
        # A range of times needs the profiles in time order (a granule keeps them in
        # the order of its input files): sortby first, as the documentation says.
        one = xr.open_dataset(self.paths[1]).sortby("launch_time").set_xindex("launch_time")
        morning = one.sel(launch_time=slice("2024-01-16T00:00", "2024-01-16T11:59:59"))
        hours = morning["launch_time"].dt.hour.values
        self.assertGreater(hours.size, 0)
        self.assertTrue(np.all(hours < 12))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: test_cf_view.py SONDE_GRANULE SONDE_SAMPLE VERSION")
    GRANULE_EXE, SAMPLE_EXE, VERSION = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
