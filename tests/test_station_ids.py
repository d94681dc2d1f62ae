#!/usr/bin/python3
"""Station ids that are not ASCII through every program that reads granules.

A granule of a sample day whose station ids are patched: b"\\xff1234" (a byte that is
not UTF-8) and "é1234" (UTF-8, not ASCII), each on two rows of the same launch, so
that the report of suspect values names them as duplicate soundings. Each path,
under the C locale, must end with its documented status, no traceback, and show the
ids as the reader decodes them: "\\xff1234" (the byte as \\xNN) and "é1234".

Usage: test_station_ids.py SONDE_GRANULE SONDE_SAMPLE
(PYTHONPATH=python:tests, SONDE_VARIABLES_JSON=the build's variable table.) Exit status
77 without python3-xarray, python3-netcdf4 or python3-matplotlib.
"""

import ast
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    import matplotlib  # noqa: F401  (sonde-quicklook draws with it)
    import netCDF4
    import xarray
except ImportError as error:
    print(f"skipped: {error}")
    sys.exit(77)

from test_io_layer import put_station_ids  # noqa: E402  (raw bytes through the netCDF library)

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "scripts")
GRANULE_EXE = SAMPLE_EXE = None
DAY = 20240115
NOT_UTF8, NOT_ASCII = b"\xff1234", "é1234".encode("utf-8")
# As the reader decodes them.
SHOWN = {NOT_UTF8: "\\xff1234", NOT_ASCII: "é1234"}
# Rows given each id: the second of each pair a copy of the first's launch.
ROWS = {NOT_UTF8: (0, 2), NOT_ASCII: (1, 3)}


class StationIdsThroughEveryPath(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="station-ids-")
        work = os.path.join(cls.tmp, "work")
        os.makedirs(os.path.join(work, "out.dir"))
        subprocess.run([SAMPLE_EXE, "--day", str(DAY), "--soundings", "40"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([GRANULE_EXE, str(DAY - 1), str(DAY), str(DAY + 1)], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        cls.out = os.path.join(work, "out.dir")
        cls.granule = os.path.join(cls.out, str(DAY), "sonde.nc")
        with netCDF4.Dataset(cls.granule, "a") as nc:
            nc.set_auto_mask(False)
            for first, second in ROWS.values():
                for name in ("date", "time", "latitude", "longitude"):
                    nc[name][second] = nc[name][first]
        put_station_ids(cls.granule, {row: raw for raw, rows in ROWS.items() for row in rows})

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_program(self, name, *args, statuses=(0,)):
        environment = dict(os.environ, LC_ALL="C", LANG="C")
        result = subprocess.run([os.path.join(SCRIPTS, name), *args], capture_output=True,
                                env=environment, timeout=240)
        stderr = result.stderr.decode("utf-8", "replace")
        self.assertNotIn("Traceback", stderr)
        self.assertIn(result.returncode, statuses, stderr)
        return result.stdout.decode("utf-8")

    def test_every_path(self):
        def inventory_qc_json():
            report = json.loads(self.run_program("inventory", "--qc", "--format", "json",
                                                 "--examples", "100", self.out, statuses=(0, 1)))
            duplicates = report["qc"]["examples"]["duplicate_sounding"]
            return {example["station"] for example in duplicates
                    if example["row"] in (ROWS[NOT_UTF8][1], ROWS[NOT_ASCII][1])}

        def inventory_qc_text():
            return self.run_program("inventory", "--qc", "--examples", "100", self.out,
                                    statuses=(0, 1))

        def inventory_html():
            page = os.path.join(self.tmp, "page.html")
            self.run_program("inventory", "--html", page, "--examples", "100", self.out,
                             statuses=(0, 1))
            with open(page, encoding="utf-8") as f:
                return f.read()

        def open_days():
            script = ("import sys, sonde_granule; ds = sonde_granule.open_days(sys.argv[1], "
                      f"{DAY}, {DAY}); print(repr(list(ds['sonde_station_id'].values[:4])))")
            result = subprocess.run([sys.executable, "-c", script, self.out], capture_output=True,
                                    text=True, env=dict(os.environ, LC_ALL="C", LANG="C"))
            self.assertEqual(result.returncode, 0, result.stderr)
            return set(ast.literal_eval(result.stdout))

        def skewt_of_each_station():
            shown = set()
            for raw in (NOT_UTF8, NOT_ASCII):
                png = os.path.join(self.tmp, f"skewt-{ROWS[raw][0]}.png")
                # The id as the user types it: its bytes on the command line.
                self.run_program("quicklook", "--skewt", "--station", os.fsdecode(raw),
                                 "--output", png, self.granule)
                with open(png, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                shown.add(SHOWN[raw])
            # A station of no sounding: the selection above did match the ids.
            self.run_program("quicklook", "--skewt", "--station", os.fsdecode(b"\xfe1234"),
                             "--output", os.path.join(self.tmp, "none.png"), self.granule,
                             statuses=(2,))
            return shown

        def levels():
            output = os.path.join(self.tmp, "levels.nc")
            self.run_program("levels", "--output", output, self.out, str(DAY), str(DAY))
            with xarray.open_dataset(output) as ds:
                return set(ds["sonde_station_id"].values.tolist()) | \
                    {profile.split("_")[0] for profile in ds["profile_id"].values.tolist()}

        for path in (inventory_qc_json, inventory_qc_text, inventory_html, open_days,
                     skewt_of_each_station, levels):
            with self.subTest(path.__name__):
                shown = path()
                for text in SHOWN.values():
                    self.assertIn(text, shown)


if __name__ == "__main__":
    GRANULE_EXE, SAMPLE_EXE = (os.path.realpath(p) for p in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
