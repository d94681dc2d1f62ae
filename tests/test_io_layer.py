"""The input/output layer of the Python package: what every program reads granules through.

Usage: test_io_layer.py SONDE_GRANULE SONDE_SAMPLE
       (with PYTHONPATH=python:BUILD/python and SONDE_VARIABLES_JSON=BUILD/sonde_variables.json)

- Station ids are data: a byte that is not UTF-8, or UTF-8 that is not ASCII,
  is read (\\xNN for the byte), never an exception, on both reading paths.
- The holder of a day's pair lock is the process the kernel lists.
- The engine's mask_and_scale and decode_times are xarray's: off, the raw
  values and the launch time in seconds.
- read_granule's arrays equal the raw values with both markers masked.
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
from sonde_granule import open_granule  # noqa: E402
from sonde_granule.io import granule, locks, table  # noqa: E402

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


if __name__ == "__main__":
    fixtures.GRANULE_EXE, fixtures.SAMPLE_EXE = (os.path.realpath(p) for p in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
