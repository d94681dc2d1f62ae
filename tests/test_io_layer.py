"""The input/output layer of the Python package: what every program reads granules through.

Usage: test_io_layer.py SONDE_GRANULE SONDE_SAMPLE
       (with PYTHONPATH=python:BUILD/python and SONDE_VARIABLES_JSON=BUILD/sonde_variables.json)

- Station ids are data: a byte that is not UTF-8, or UTF-8 that is not ASCII,
  is read (\\xNN for the byte), never an exception, on both reading paths.
- The holder of a day's pair lock is the process the kernel lists.
- The engine's mask_and_scale and decode_times are xarray's: off, the raw
  values and the launch time in seconds.
- read_granule's arrays equal the raw values with both markers masked.
- The engine's reads through the netCDF library: every form of index xarray
  hands a backend array gives what numpy indexing of the whole array
  netCDF4-python reads gives; many threads reading at once (with a netCDF4
  reader of xarray's beside them) get the values netCDF4-python reads; a file
  cut short under an open dataset is never read as zeros; a handle is shared,
  closed with the last dataset, closed twice harmlessly.
Exit status 77 (skipped) without python3-xarray or python3-netcdf4.
"""

import ctypes
import ctypes.util
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    import netCDF4
    import numpy as np
    import xarray  # noqa: F401  (the engine needs it)
except ImportError as error:
    print(f"skipped: {error}")
    sys.exit(77)

import test_python_reader as fixtures  # noqa: E402  (the sample days)
import sonde_granule  # noqa: E402
from sonde_granule import open_granule  # noqa: E402
from sonde_granule.io import granule, locks, netcdf_library, table  # noqa: E402

DAY = 20240115


def put_station_ids(path, ids_by_row):
    """Writes raw bytes as station ids, through the netCDF library itself."""
    library = ctypes.CDLL(ctypes.util.find_library("netcdf"))
    ncid, varid = ctypes.c_int(), ctypes.c_int()
    assert library.nc_open(os.fsencode(path), 1, ctypes.byref(ncid)) == 0  # NC_WRITE
    assert library.nc_inq_varid(ncid, b"sonde_station_id", ctypes.byref(varid)) == 0
    for row, value in ids_by_row.items():
        index = (ctypes.c_size_t * 1)(row)
        text = (ctypes.c_char_p * 1)(value)
        assert library.nc_put_var1_string(ncid, varid, index, text) == 0
    assert library.nc_close(ncid) == 0


class Layer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-io.")
        cls.path = fixtures.make_day(cls.work, DAY, 40, seed=3)
        cls.directory = os.path.dirname(cls.path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def copy_of_day(self, name):
        directory = os.path.join(self.work, name, str(DAY))
        shutil.copytree(self.directory, directory)
        return directory

    def test_station_ids_that_are_not_ascii_or_not_utf8_are_read_as_text(self):
        directory = self.copy_of_day("ids")
        planted = {0: b"\xff1234", 1: "\u00e91234".encode(), 2: b"12\x1b[31m"}
        put_station_ids(os.path.join(directory, table.granule_file()), planted)
        want = ["\\xff1234", "\u00e91234", "12\x1b[31m"]
        read = granule.read_granule(directory, ["sonde_station_id"])
        self.assertEqual(list(read.values["sonde_station_id"][:3]), want)
        dataset = open_granule(directory)
        self.assertEqual(list(dataset["sonde_station_id"].values[:3]), want)
        # The profile ids are made of them too.
        self.assertTrue(str(dataset["profile_id"].values[0]).startswith("\\xff1234_"))

    def test_the_lock_holder_is_the_process_the_kernel_lists(self):
        directory = self.copy_of_day("lock")
        protocol = table.day_protocol()
        lock_file = os.path.join(directory, protocol["lock_file"])
        open(lock_file, "a").close()
        cases = (("the pair lock's byte", protocol["pair_lock_byte"], True),
                 ("another byte", protocol["run_lock_byte"], False))
        for what, byte, holds_pair in cases:
            with self.subTest(locked=what):
                child = subprocess.Popen(
                    [sys.executable, "-c",
                     "import fcntl, os, sys, time; fd = os.open(sys.argv[1], os.O_RDWR); "
                     "fcntl.lockf(fd, fcntl.LOCK_EX, 1, int(sys.argv[2])); print('locked', flush=True);"
                     " time.sleep(60)", lock_file, str(byte)], stdout=subprocess.PIPE, text=True)
                try:
                    self.assertEqual(child.stdout.readline().strip(), "locked")
                    fd = os.open(lock_file, os.O_RDONLY)
                    try:
                        holder = locks.lock_holder(fd, protocol["pair_lock_byte"])
                    finally:
                        os.close(fd)
                    self.assertEqual(holder, child.pid if holds_pair else None)
                    start = time.monotonic()
                    if holds_pair:
                        with self.assertWarnsRegex(Warning, f"process {child.pid}"), \
                                self.assertRaises(locks.PairLockTimeout):
                            with locks.settled_day(directory, 0.2):
                                pass
                        self.assertLess(time.monotonic() - start, 5)
                    else:
                        with locks.settled_day(directory, 0.2):
                            pass
                finally:
                    child.kill()
                    child.wait()
                    child.stdout.close()

    def test_decoding_options_are_xarrays(self):
        with netCDF4.Dataset(self.path) as raw:
            raw.set_auto_maskandscale(False)
            temperature = raw["temperature"][...]
            date, clock = raw["date"][...], raw["time"][...]
        plain = open_granule(self.path, mask_and_scale=False, decode_times=False)
        self.assertEqual(plain["temperature"].dtype, temperature.dtype)
        np.testing.assert_array_equal(plain["temperature"].values, temperature)
        self.assertIn(table.missing_marker("float"), temperature)  # the marker kept as it is
        launch = table.variable_table()["launch_time"]["name"]
        seconds = plain[launch].values
        self.assertEqual(seconds.dtype, np.float64)
        row = int(np.flatnonzero(date > 0)[0])
        d, t = int(date[row]), int(clock[row])
        want = np.datetime64(f"{d // 10000:04d}-{d // 100 % 100:02d}-{d % 100:02d}T"
                             f"{t // 10000:02d}:{t // 100 % 100:02d}:{t % 100:02d}")
        self.assertEqual(seconds[row], (want - np.datetime64("1970-01-01T00:00:00")) / np.timedelta64(1, "s"))
        decoded = open_granule(self.path)
        self.assertEqual(decoded[launch].values[row], want)
        masked = decoded["temperature"].values
        self.assertTrue(np.array_equal(np.isnan(masked), temperature == table.missing_marker("float")))

    def test_read_granule_masks_both_markers_of_each_type(self):
        names = ["sonde_qc", "date", "temperature", "surface_pressure", "sonde_station_id"]
        read = granule.read_granule(self.path, names)
        with netCDF4.Dataset(self.path) as raw:
            raw.set_auto_maskandscale(False)
            for name in names[:-1]:
                with self.subTest(variable=name):
                    values = raw[name][...]
                    kind = table.variable(name)["type"]
                    missing = np.isin(values, [table.missing_marker(kind), table.fill_value(kind)])
                    got = read.values[name]
                    self.assertTrue(np.array_equal(np.isnan(got), missing))
                    np.testing.assert_array_equal(got[~missing], values[~missing])
        self.assertEqual((read.day, read.rows), (DAY, 40))

    def test_a_day_with_a_journal_left_is_refused(self):
        directory = self.copy_of_day("journal")
        for name in table.day_protocol()["unsettled_journals"]:
            with self.subTest(journal=name):
                os.mkdir(os.path.join(directory, name))
                try:
                    with self.assertRaisesRegex(locks.UnsettledDayError, name):
                        granule.read_granule(directory, ["date"])
                finally:
                    os.rmdir(os.path.join(directory, name))


def whole(path, name):
    """A variable's raw values read whole by netCDF4-python (strings as str)."""
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        return np.array(nc[name][...])


def numpy_outer(values, key):
    """values[key] with each index taken along its own dimension (outer indexing),
    by numpy's np.ix_ over the positions each index picks."""
    picks = [np.atleast_1d(np.arange(n)[k]) for k, n in zip(key, values.shape)]
    out = values[np.ix_(*picks)]
    picked = out[tuple(0 if np.ndim(k) == 0 and not isinstance(k, slice) else slice(None)
                       for k in key)]
    return np.asarray(picked, dtype=values.dtype)


def granule_fds(path):
    """How many of this process's file descriptors are open on path."""
    target = os.path.realpath(path)
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}") == target
        except OSError:
            pass
    return count


# Outer keys of a (rows, levels) array of 20 rows, as xarray hands them to a backend
# array (and the forms it never hands but a reader of slabs must still take right).
KEYS_2D = {
    "all": (slice(None), slice(None)),
    "steps": (slice(2, 17, 3), slice(None, None, 7)),
    "negative steps": (slice(None, None, -2), slice(100, 3, -9)),
    "sorted array with a repeat": (np.array([0, 3, 3, 17]), slice(5, 9)),
    "unsorted arrays": (np.array([12, 1, 5, 1]), np.array([117, 0, 50])),
    "negative indices and a scalar": (np.array([-1, -20]), 4),
    "a scalar row": (7, slice(None)),
    "numpy scalars": (np.int64(3), np.int32(-1)),
    "a run of indices": (np.array([4, 5, 6, 7]), np.array([2])),
    "an empty slice": (slice(5, 5), slice(None)),
    "an empty array": (np.array([], dtype=np.int64), slice(0, 3)),
    "a slice past the end": (slice(30, 40), 0),
}
KEYS_1D = {
    "step": (slice(1, None, 4),),
    "unsorted": (np.array([19, 0, 7]),),
    "scalar": (3,),
    "empty": (slice(0, 0),),
}


class EngineReads(unittest.TestCase):
    """The engine's reads through the netCDF library, against netCDF4-python's."""

    DAYS = (20240115, 20240116, 20240117)

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-engine.")
        cls.archive = os.path.join(cls.work, "archive")
        for n, day in enumerate(cls.DAYS):
            path = fixtures.make_day(os.path.join(cls.work, str(day)), day, 20 + 7 * n, seed=n + 1)
            shutil.move(os.path.dirname(path), os.path.join(cls.archive, str(day)))
        cls.path = os.path.join(cls.archive, str(cls.DAYS[0]), table.granule_file())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def copy(self, name):
        path = os.path.join(self.work, name + ".nc")
        shutil.copyfile(self.path, path)
        return path

    def test_every_outer_key_reads_what_numpy_picks_from_the_whole_array(self):
        nc = granule.open_file(self.path)
        try:
            variables = {variable.name: variable for variable in nc.variables()}
            self.assertEqual(variables["temperature"].shape[0], 20)
            cases = [(name, what, key) for name in ("temperature", "sonde_qc")
                     for what, key in KEYS_2D.items() if len(variables[name].shape) == 2]
            cases += [(name, what, key) for name in ("date", "latitude", "sonde_station_id")
                      for what, key in KEYS_1D.items()]
            self.assertGreater(len(cases), 20)
            for name, what, key in cases:
                with self.subTest(variable=name, key=what):
                    expected = numpy_outer(whole(self.path, name), key)
                    got = nc.outer(variables[name], key)
                    if variables[name].kind == netcdf_library.NC_STRING:
                        got = np.array([value.decode() for value in got.ravel()],
                                       dtype=object).reshape(got.shape)
                    else:
                        self.assertEqual(got.dtype, expected.dtype)
                    self.assertEqual(got.shape, expected.shape)
                    np.testing.assert_array_equal(got, expected)
            for key in ((20, 0), (np.array([0, 20]), 0), (-21, 0)):
                with self.subTest(outside=repr(key)), self.assertRaises(IndexError):
                    nc.outer(variables["temperature"], key)
        finally:
            nc.close()

    def test_xarray_indexing_of_the_lazy_dataset_reads_the_same_values(self):
        expected = whole(self.path, "temperature")
        ds = xarray.open_dataset(self.path, engine="sonde_granule", mask_and_scale=False)
        try:
            rows, levels = ds["temperature"].dims
            cases = {
                "orthogonal lists": ({rows: [12, 1, 5, 1], levels: [117, 0, 50]},
                                     expected[np.ix_([12, 1, 5, 1], [117, 0, 50])]),
                # (Negative steps: xarray of Debian 12 reads them wrongly from its own
                # netCDF4 engine too; the slab reads take them, as the test above shows.)
                "slices with steps": ({rows: slice(2, None, 3), levels: slice(1, None, 10)},
                                      expected[2::3, 1::10]),
                "pointwise": ({rows: xarray.DataArray([3, 1, 3], dims="p"),
                               levels: xarray.DataArray([0, 5, 2], dims="p")},
                              expected[[3, 1, 3], [0, 5, 2]]),
                "a scalar": ({rows: 4, levels: -1}, expected[4, -1]),
                "nothing": ({rows: []}, expected[:0]),
            }
            for what, (key, want) in cases.items():
                with self.subTest(key=what):
                    np.testing.assert_array_equal(ds["temperature"].isel(key).values, want)
        finally:
            ds.close()
        chunked = xarray.open_dataset(self.path, engine="sonde_granule", mask_and_scale=False,
                                      chunks={rows: 3, levels: 50})
        with chunked:
            np.testing.assert_array_equal(chunked["temperature"].values, expected)

    def test_reads_from_many_threads_at_once_are_the_values_netcdf4_reads(self):
        # In a child: a crash of the library is a failure here, not the end of the run.
        other = self.copy("netcdf4-beside")
        script = """if True:
            import sys, threading, dask, numpy as np, xarray as xr, sonde_granule
            import test_python_reader as fixtures
            archive, first, last, other = sys.argv[1:5]
            def days():
                return sonde_granule.open_days(archive, first, last,
                                               chunks={"Num_Collocations": 1})
            ds = days()
            names = sorted(n for n in ds.data_vars if ds[n].dtype.kind == "f")
            names = names[::max(1, len(names) // 8)][:8]
            paths = [f"{archive}/{day}/sonde.nc" for day in (first, "20240116", last)]
            expected = {n: np.concatenate([fixtures.expected_values(p)[n] for p in paths])
                        for n in names}
            errors = []
            def read(ds, name):
                try:
                    for _ in range(2):
                        got = ds[name].values
                        np.testing.assert_array_equal(got.astype(np.float64), expected[name])
                except BaseException as error:
                    errors.append(f"{name}: {error!r}")
            def netcdf4_reader():  # a user's read of another file through xarray's netCDF4
                try:
                    for _ in range(6):
                        with xr.open_dataset(other, engine="netcdf4", chunks={}) as plain:
                            plain["temperature"].values
                except BaseException as error:
                    errors.append(f"netcdf4: {error!r}")
            def race(ds, beside=()):
                threads = [threading.Thread(target=read, args=(ds, n)) for n in names]
                threads += [threading.Thread(target=f) for f in beside]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
            with dask.config.set(scheduler="threads", num_workers=8):
                # One file open at a time: files opened and closed under the reads.
                with xr.set_options(file_cache_maxsize=1):
                    race(ds)
                # xarray's cache closes a file of its netCDF4 engine in use by another
                # thread when it holds one file: the netCDF4 reader beside the default.
                race(days(), [netcdf4_reader])
            print(len(names), errors or "same")
        """
        run = subprocess.run([sys.executable, "-c", script, self.archive, str(self.DAYS[0]),
                              str(self.DAYS[-1]), other], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual((run.returncode, run.stdout), (0, "8 same\n"), run.stderr[-3000:])

    def test_a_granule_cut_short_under_an_open_dataset_is_never_read_as_zeros(self):
        for cut in (2, 4):
            with self.subTest(kept=f"1/{cut}"):
                path = self.copy(f"cut{cut}")
                ds = xarray.open_dataset(path, engine="sonde_granule")
                try:
                    ds["latitude"].values  # the file open, kept by xarray's cache
                    os.truncate(path, os.path.getsize(path) // cut)
                    with self.assertRaises(sonde_granule.GranuleChangedError) as caught:
                        ds["temperature"].values
                    self.assertIn(path, str(caught.exception))
                finally:
                    ds.close()
                with self.assertRaises(sonde_granule.NotAGranuleError) as caught:
                    xarray.open_dataset(path, engine="sonde_granule")
                self.assertTrue(
                    str(caught.exception).startswith(f"{path} is not a readable granule"))

    def test_a_granule_overwritten_in_place_under_its_open_handle_is_never_mixed_in(self):
        path = self.copy("in-place")
        warmer = self.copy("warmer")
        with netCDF4.Dataset(warmer, "a") as nc:
            nc.set_auto_maskandscale(False)
            raw = nc["temperature"][:]
            nc["temperature"][:] = np.where(raw > 0, raw + 10, raw)
        self.assertEqual(os.path.getsize(warmer), os.path.getsize(path))
        ds = xarray.open_dataset(path, engine="sonde_granule")
        try:
            ds["latitude"].values  # the handle open, kept by xarray's cache
            with open(warmer, "rb") as source, open(path, "r+b") as target:
                target.write(source.read())
            with self.assertRaises(sonde_granule.GranuleChangedError):
                ds["temperature"].values
        finally:
            ds.close()

    def test_a_day_published_again_or_removed_under_an_open_handle_reads_the_old_file(self):
        """A rename over the granule (as the converter publishes) or its removal leaves
        the open handle on the old file, whole: its reads go on, the old values with
        the old station ids; a new opening reads the new file."""
        other = fixtures.make_day(os.path.join(self.work, "other"), self.DAYS[0], 9, seed=42)
        for how in ("renamed over", "removed"):
            with self.subTest(how=how):
                path = self.copy("published-" + how.replace(" ", "-"))
                expected = fixtures.expected_values(path)
                ds = xarray.open_dataset(path, engine="sonde_granule")
                try:
                    ids = ds["sonde_station_id"].values
                    ds["latitude"].values  # the handle open, kept by xarray's cache
                    if how == "removed":
                        os.remove(path)
                    else:
                        shutil.copyfile(other, path + ".new")
                        os.rename(path + ".new", path)
                    np.testing.assert_array_equal(ds["temperature"].values,
                                                  expected["temperature"])
                    np.testing.assert_array_equal(ds["sonde_station_id"].values, ids)
                    np.testing.assert_array_equal(ids, expected["sonde_station_id"])
                finally:
                    ds.close()
                if how == "renamed over":
                    with xarray.open_dataset(path, engine="sonde_granule") as again:
                        self.assertEqual(again.sizes[table.row_dimension()], 9)

    def test_one_handle_a_file_closed_with_its_last_dataset_and_closing_twice_is_harmless(self):
        path = self.copy("shared")
        first = xarray.open_dataset(path, engine="sonde_granule")
        second = xarray.open_dataset(path, engine="sonde_granule")
        expected = whole(path, "temperature")
        np.testing.assert_array_equal(first["temperature"].values[0] > 0, expected[0] > 0)
        second["latitude"].values
        self.assertEqual(granule_fds(path), 1)
        first.close()
        self.assertEqual(granule_fds(path), 1)
        np.testing.assert_array_equal(np.isnan(second["temperature"].values),
                                      expected == table.missing_marker("float"))
        second.close()
        self.assertEqual(granule_fds(path), 0)
        handle = granule.open_file(path)
        handle.close()
        handle.close()
        with self.assertRaises(OSError):
            handle.variables()
        self.assertEqual(granule_fds(path), 0)

    def test_variables_the_table_does_not_name_are_read_in_the_files_order(self):
        # The engine looks the table's variables up by name: one it does not name,
        # added to the file, must still be found, as netCDF4-python lists them.
        path = self.copy("extra")
        with netCDF4.Dataset(path, "a") as nc:
            extra = nc.createVariable("extra_count", "i2", (table.row_dimension(),))
            extra[:] = np.arange(extra.shape[0], dtype=np.int16)
            extra.setncattr("flag_values", np.array([1, 2], dtype=np.int16))
            extra.setncattr("note", "not in the table")
        with netCDF4.Dataset(path) as nc:
            order = list(nc.variables)
            attrs = {a: nc["extra_count"].getncattr(a) for a in nc["extra_count"].ncattrs()}
        with xarray.open_dataset(path, engine="sonde_granule") as ds:
            self.assertEqual([name for name in ds.data_vars if name in order],
                             [name for name in order if name in ds.data_vars])
            self.assertIn("extra_count", ds.data_vars)
            np.testing.assert_array_equal(ds["extra_count"].values, np.arange(20))
            self.assertEqual(ds["extra_count"].attrs["note"], attrs["note"])
            self.assertEqual(ds["extra_count"].attrs["flag_values"].dtype, np.int16)
        # Dropped, the identity variables still give the launch time and profile ids.
        launch = table.variable_table()["launch_time"]["name"]
        with xarray.open_dataset(path, engine="sonde_granule") as ds:
            launches, ids = ds[launch].values, ds["profile_id"].values
        with xarray.open_dataset(path, engine="sonde_granule",
                                 drop_variables=["extra_count", "temperature", "date",
                                                 "sonde_station_id"]) as ds:
            for name in ("extra_count", "temperature", "date", "sonde_station_id"):
                self.assertNotIn(name, ds.variables)
            np.testing.assert_array_equal(ds[launch].values, launches)
            np.testing.assert_array_equal(ds["profile_id"].values, ids)

    def test_a_handle_closed_while_its_thread_is_in_a_library_call_does_not_hang(self):
        # The garbage collector closes a dropped dataset's handle wherever the thread
        # is: also between two calls of the library, with its lock held.
        handle = granule.open_file(self.path)
        closed = threading.Event()

        def close_in_a_call():
            with netcdf_library.LOCK:
                handle.close()
                closed.set()

        thread = threading.Thread(target=close_in_a_call, daemon=True)
        thread.start()
        thread.join(10)
        self.assertTrue(closed.is_set(), "closing with the library's lock held hung")


class LibraryLookup(unittest.TestCase):
    """Which libnetcdf the package's calls use: the one netCDF4-python has loaded, never
    a second beside it; each case in a child process of its own."""

    def child(self, code, *arguments):
        run = subprocess.run([sys.executable, "-c", code, *arguments], text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        return run.stdout.split()

    def test_a_wheels_bundled_copy_is_used_and_no_second_library_loaded(self):
        netcdf_library.library()
        system = netcdf_library.mapped_library()  # this process's, the system's
        self.assertIsNotNone(system)
        with tempfile.TemporaryDirectory() as work:
            path = fixtures.make_day(os.path.join(work, "day"), DAY, 12, seed=5)
            with netCDF4.Dataset(path) as nc:
                expected_rows = len(nc.dimensions[table.row_dimension()])
            # A netCDF4 wheel loads its own copy, under a name of its own.
            copy = os.path.join(work, "libnetcdf-0123abcd.so.19")
            shutil.copyfile(system, copy)
            code = """if True:
                import ctypes, ctypes.util, sys, types
                ctypes.CDLL(sys.argv[1])
                sys.modules["netCDF4"] = types.ModuleType("netCDF4")  # the wheel, imported
                from sonde_granule.io import netcdf_library
                used = netcdf_library.library()._name
                with open("/proc/self/maps") as maps:
                    names = {line.split()[-1] for line in maps if "libnetcdf" in line}
                with netcdf_library.File(sys.argv[2]) as nc:
                    rows = nc.dimensions()[sys.argv[3]]
                print(used, len(names), rows)
            """
            used, loaded, rows = self.child(code, copy, path, table.row_dimension())
        self.assertEqual((used, loaded, rows), (copy, "1", str(expected_rows)))

    def test_netcdf4s_own_library_when_it_is_imported(self):
        code = """if True:
            import netCDF4, sys
            from sonde_granule.io import netcdf_library
            with open("/proc/self/maps") as maps:
                names = {line.split()[-1] for line in maps if "libnetcdf" in line}
            print(netcdf_library.library()._name, *sorted(names))
        """
        used, *loaded = self.child(code)
        self.assertEqual(loaded, [used])

    def test_without_a_library_the_error_says_what_to_install(self):
        code = """if True:
            import ctypes.util, sys
            ctypes.util.find_library = lambda name: None   # no system library
            sys.modules["netCDF4"] = None                  # and no netCDF4 to bring one
            from sonde_granule.io import netcdf_library
            try:
                netcdf_library.library()
            except OSError as error:
                print(str(error).replace(" ", "_"))
        """
        self.assertEqual(self.child(code), [
            "the_netCDF_library_(libnetcdf)_is_not_found:_install_Debian's_python3-netcdf4,"
            "_or_netCDF4_with_pip"])


if __name__ == "__main__":
    fixtures.GRANULE_EXE, fixtures.SAMPLE_EXE = (os.path.realpath(p) for p in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
