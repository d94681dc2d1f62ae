#!/usr/bin/python3
"""sonde-inventory over a small archive made with sonde-sample and sonde-granule:
the state of each day, its soundings and sonde_qc share counted from the raw
records, the formats and exit statuses, reprocess --only-needed, and each check of
the report of suspect values on a granule spoilt in that one way.

Usage: test_inventory.py SONDE_GRANULE SONDE_SAMPLE
(SONDE_VARIABLES_JSON names the build's variable table.) Exit status 77 when
python3-netcdf4 or python3-numpy is missing.
"""

import csv
import datetime
import io
import json
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import netCDF4
    import numpy as np
except ImportError:
    print("python3-netcdf4 and python3-numpy are needed", file=sys.stderr)
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
INVENTORY = os.path.join(HERE, "..", "scripts", "inventory")
REPROCESS = os.path.join(HERE, "..", "scripts", "reprocess")
GRANULE_EXE = SAMPLE_EXE = None
FIRST, LAST = 20240101, 20240107  # the archive; granules of 0102 to 0106
RECORD, HEADER = 6500, 64


def run(*args, cwd=None, check=True):
    result = subprocess.run(list(args), cwd=cwd, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} exited {result.returncode}: {result.stderr}")
    return result


def inventory(*args):
    return run(INVENTORY, *args, check=False)


def records_of(path):
    """The words of a unified sonde file's records, read here from its bytes."""
    with open(path, "rb") as f:
        data = f.read()
    header_length = int.from_bytes(data[8:12], "little")
    count = (len(data) - header_length) // RECORD
    return np.frombuffer(data[header_length:header_length + count * RECORD], "<i2").reshape(count, -1)


def expected_day(archive, day):
    """Soundings of a day in the three files a run reads, and how many pass sonde_qc
    (word 47 is 0), counted from the records: date = w35 * 10000 + w36 * 100 + w37."""
    soundings = passing = 0
    for other in (day - 1, day, day + 1):
        path = os.path.join(archive, f"raob_{other}.file")
        if not os.path.exists(path):
            continue
        words = records_of(path).astype(np.int64)
        dated = words[:, 35] * 10000 + words[:, 36] * 100 + words[:, 37] == day
        soundings += int(dated.sum())
        passing += int((dated & (words[:, 47] == 0)).sum())
    return soundings, passing


def make_day(archive, out, day, *options):
    """Runs the converter for a day as sonde-reprocess lays it out."""
    work = os.path.join(out, "work", str(day))
    os.makedirs(work, exist_ok=True)
    for role, other in (("before", day - 1), ("baseday", day), ("after", day + 1)):
        link = os.path.join(work, f"raob_{role}.file")
        if not os.path.lexists(link):
            os.symlink(os.path.join(archive, f"raob_{other}.file"), link)
    if not os.path.lexists(os.path.join(work, "out.dir")):
        os.symlink(out, os.path.join(work, "out.dir"))
    run(GRANULE_EXE, *options, str(day - 1), str(day), str(day + 1), cwd=work)
    return os.path.join(out, str(day), "sonde.nc")


def set_mtime_earlier(path, seconds=1000):
    stat = os.stat(path)
    os.utime(path, (stat.st_atime - seconds, stat.st_mtime - seconds))


class Inventory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="inventory-")
        cls.archive = os.path.join(cls.tmp, "archive")
        cls.out = os.path.join(cls.tmp, "out")
        os.makedirs(cls.out)
        run(SAMPLE_EXE, "--archive", cls.archive, "--from", str(FIRST), "--to", str(LAST),
            "--soundings", "40", "--seed", "3")
        for day in range(20240102, 20240107):
            make_day(cls.archive, cls.out, day)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_a_complete_tree_is_all_present_with_the_counts_of_the_records(self):
        result = inventory("--archive", self.archive, "--format", "json", self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertEqual([d["day"] for d in report["days"]],
                         [str(day) for day in range(20240102, 20240107)])
        total = total_passing = 0
        for entry in report["days"]:
            soundings, passing = expected_day(self.archive, int(entry["day"]))
            total += soundings
            total_passing += passing
            self.assertEqual(entry["status"], "present", entry)
            self.assertEqual(entry["soundings"], soundings, entry)
            self.assertEqual(entry["qc_pass"], passing, entry)
            self.assertAlmostEqual(entry["qc_share"], passing / soundings)
            self.assertEqual((entry["view"], entry["version"]), ("plain", "-"))
        self.assertEqual(report["summary"]["soundings"], total)
        self.assertEqual(report["summary"]["qc_pass"], total_passing)
        self.assertEqual(report["summary"]["needed"], [])
        # Without --archive the links in OUT/work tell the same.
        text = inventory(self.out)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn(f"5 days, 20240102 to 20240106: 5 present; {total:,} soundings, "
                      f"{100 * total_passing / total:.1f}% pass sonde_qc", text.stdout)

    def test_each_state_of_a_day(self):
        out = os.path.join(self.tmp, "states")
        shutil.copytree(self.out, out, symlinks=True)
        for day in range(20240102, 20240107):  # the work links point to the copied tree's days
            os.unlink(os.path.join(out, "work", str(day), "out.dir"))
            os.symlink(out, os.path.join(out, "work", str(day), "out.dir"))
        archive = os.path.join(self.tmp, "states-archive")
        shutil.copytree(self.archive, archive)
        shutil.rmtree(os.path.join(out, "20240103"))                          # missing
        os.mkdir(os.path.join(out, "20240104", ".sonde-granule.commit"))      # unsettled
        # Made with an empty stand-in for the day before, which the archive now has.
        os.makedirs(os.path.join(out, "logs"), exist_ok=True)
        with open(os.path.join(out, "logs", "20240102.status"), "w") as f:
            f.write("ok 33 soundings; empty stand-in for the missing day before 20240101\n"
                    "stand_in=20240101\n")
        # A granule with the CF view and the version that made it.
        with netCDF4.Dataset(os.path.join(out, "20240106", "sonde.nc"), "a") as granule:
            granule.setncattr("Conventions", "CF-1.10")
            granule.setncattr("product_version", "9.8.7")
        # Granules older than the file of 20240106, one of their inputs: stale.
        for day in ("20240105", "20240106"):
            set_mtime_earlier(os.path.join(out, day, "sonde.nc"))

        result = inventory("--archive", archive, "--format", "csv", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        rows = {row["day"]: row for row in csv.DictReader(io.StringIO(result.stdout))}
        self.assertEqual({day: row["status"] for day, row in rows.items()},
                         {"20240102": "stale", "20240103": "missing", "20240104": "unsettled",
                          "20240105": "stale", "20240106": "stale"})
        self.assertIn("stand-in", rows["20240102"]["note"])
        self.assertIn("is newer than its sonde.nc", rows["20240105"]["note"])
        self.assertEqual((rows["20240106"]["view"], rows["20240106"]["version"]), ("cf", "9.8.7"))
        self.assertEqual(rows["20240103"]["soundings"], "")
        text = inventory("--archive", archive, out).stdout
        self.assertIn("5 days, 20240102 to 20240106: 0 present, 1 missing, 1 unsettled, 3 stale",
                      text)

        # sonde-reprocess --only-needed runs the missing and stale days, and no other.
        def granule_times():
            return {day: os.stat(os.path.join(out, day, "sonde.nc")).st_mtime_ns
                    for day in ("20240102", "20240104", "20240105", "20240106")}
        before = granule_times()
        result = run("bash", REPROCESS, "--only-needed", "--no-parallel", "--exe", GRANULE_EXE,
                     "20240102", "20240106", archive, out, check=False)
        # The unsettled day is not run: status 1, and the summary says why.
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("unsettled in the inventory", result.stdout)
        after = granule_times()
        self.assertTrue(os.path.isfile(os.path.join(out, "20240103", "sonde.nc")))
        for day in ("20240102", "20240105", "20240106"):
            self.assertNotEqual(after[day], before[day], f"{day} was not run")
        self.assertEqual(after["20240104"], before["20240104"], "the unsettled day was run")
        self.assertFalse(os.path.exists(os.path.join(out, "logs", "20240104.status")))
        report = json.loads(inventory("--archive", archive, "--format", "json", out).stdout)
        self.assertEqual(report["summary"]["needed"], [])
        self.assertEqual(report["summary"]["unsettled"], 1)

    def test_only_needed_with_a_hostile_product_version(self):
        """A product_version holding a newline and a comma is the granule's text, not a
        line of its own: --only-needed still sees every day present."""
        out = os.path.join(self.tmp, "hostile-version")
        shutil.copytree(self.out, out, symlinks=True)
        planted = {"20240103": "1.0\n20240102,stale", "20240104": "1.0\n,boom"}
        for day, version in planted.items():
            with netCDF4.Dataset(os.path.join(out, day, "sonde.nc"), "a") as granule:
                granule.setncattr("product_version", version)
        result = run("bash", REPROCESS, "--only-needed", "--no-parallel", "--exe", GRANULE_EXE,
                     "20240102", "20240106", self.archive, out, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("5 days, 20240102 to 20240106: 0 to run (only needed)", result.stdout)
        summary = result.stdout[result.stdout.index("Summary:"):].splitlines()
        self.assertEqual(summary[1:6], [f"  {day}  present (not needed, not rerun)"
                                        for day in range(20240102, 20240107)])
        self.assertEqual(summary[6], "5 of 5 days succeeded, 0 failed.")
        self.assertNotIn("bad array subscript", result.stderr)
        # The inventory keeps the versions whole, each in its own CSV field.
        rows = list(csv.DictReader(io.StringIO(inventory("--format", "csv", out).stdout)))
        self.assertEqual({row["day"]: row["version"] for row in rows if row["day"] in planted},
                         planted)

    def test_stale_days_without_the_archive_after_sonde_reprocess(self):
        """sonde-reprocess removes OUT/work/DAY; the inputs its status files record tell
        the inventory, given no --archive, which days a newer file makes stale."""
        out = os.path.join(self.tmp, "reprocessed")
        archive = os.path.join(self.tmp, "reprocessed-archive")
        shutil.copytree(self.archive, archive)
        os.makedirs(out)
        run("bash", REPROCESS, "--no-parallel", "--exe", GRANULE_EXE, "20240102", "20240104",
            archive, out)
        self.assertFalse(os.path.exists(os.path.join(out, "work", "20240103")))
        result = inventory("--format", "csv", out)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # A corrected file of 20240104: the day before and the day, not 20240102.
        later = os.stat(os.path.join(out, "20240104", "sonde.nc")).st_mtime + 100
        os.utime(os.path.join(archive, "raob_20240104.file"), (later, later))
        result = inventory("--format", "csv", out)
        self.assertEqual(result.returncode, 1)
        rows = {row["day"]: row for row in csv.DictReader(io.StringIO(result.stdout))}
        self.assertEqual({day: row["status"] for day, row in rows.items()},
                         {"20240102": "present", "20240103": "stale", "20240104": "stale"})
        self.assertEqual(rows["20240103"]["note"],
                         f"{os.path.join(archive, 'raob_20240104.file')} (after) is newer than "
                         "its sonde.nc")
        # With the records gone (a tree made by hand), nothing says it is up to date.
        for day in ("20240102", "20240103", "20240104"):
            os.unlink(os.path.join(out, "logs", f"{day}.status"))
        result = inventory(out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("3 days, 20240102 to 20240104: 0 present, 3 unknown;", result.stdout)

    def test_text_from_the_granules_is_data(self):
        """A hostile product_version and station ids: escaped in the text output, kept
        whole and neutralised in CSV, kept whole in strict JSON."""
        out = os.path.join(self.tmp, "hostile-text")
        shutil.copytree(os.path.join(self.out, "20240103"), os.path.join(out, "20240103"))
        granule = os.path.join(out, "20240103", "sonde.nc")
        version = '=HYPERLINK("x")\r\n<script>\x1b[31m'
        with netCDF4.Dataset(granule, "a") as dataset:
            dataset.setncattr("product_version", version)
            dataset.set_auto_mask(False)
            dataset["temperature"][0, 0] = np.inf       # out of bounds, an infinite value
            for name in ("sonde_station_id", "date", "time", "latitude", "longitude"):
                dataset[name][2] = dataset[name][1]     # row 2 repeats row 1
        sys.path.insert(0, HERE)
        from test_io_layer import put_station_ids
        put_station_ids(granule, {0: b"\x1b[2J\nA\xff", 1: b"-@\r7", 2: b"-@\r7"})

        text = inventory("--qc", "--examples", "9", out)
        self.assertEqual(text.returncode, 1, text.stderr)  # no input known: unknown
        line = next(line for line in text.stdout.splitlines() if line.startswith("20240103"))
        self.assertIn(r'plain  =HYPERLINK("x")\r\n<script>\x1b[31m  not checked whether', line)
        for raw in ("\x1b", "\r", "\t"):
            self.assertNotIn(raw, text.stdout)
        self.assertEqual(len(text.stdout.split("\n")), len(text.stdout.splitlines()) + 1)
        self.assertIn("20240103 row 0 station \\x1b[2J\\nA\\xff temperature level 0 = inf",
                      text.stdout)
        self.assertIn("20240103 row 2 station -@\\r7 sonde_station_id (the station, date and "
                      "time of row 1)", text.stdout)

        raw = subprocess.run([INVENTORY, "--format", "csv", out], capture_output=True).stdout
        rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
        self.assertEqual(rows[0][6], "version")
        self.assertEqual(rows[1][6], "'" + version)
        self.assertRegex(rows[1][2], r"^[0-9]+$")  # a number, as it is

        def refuse(constant):
            raise ValueError(f"not strict JSON: {constant}")

        result = inventory("--qc", "--format", "json", "--examples", "9", out)
        report = json.loads(result.stdout, parse_constant=refuse)
        self.assertEqual(report["days"][0]["version"], version)
        found = [ex for ex in report["qc"]["examples"]["out_of_bounds"] if ex["row"] == 0]
        self.assertEqual((found[0]["station"], found[0]["value"]), ("\x1b[2J\nA\\xff", None))
        self.assertNotIn("\x1b", result.stdout)  # JSON writes it as \u001b

    def test_stray_and_empty_day_directories_cost_nothing(self):
        """OUT/99991231 and empty 20240101 and 99991230 around two days: a few lines, in
        a second or so; years outside 1000-9999 refused."""
        out = os.path.join(self.tmp, "stray")
        for day in ("20240102", "20240103"):
            shutil.copytree(os.path.join(self.out, day), os.path.join(out, day))
        for day in ("20240101", "99991230", "99991231", "09990101"):
            os.mkdir(os.path.join(out, day))
        started = time.monotonic()
        text = inventory("--archive", self.archive, out)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(text.returncode, 1, text.stderr)
        lines = text.stdout.splitlines()
        # 20240104 to 99991229: 2,913,169 days (date(9999,12,29) - date(2024,1,4) + 1).
        span = (datetime.date(9999, 12, 29) - datetime.date(2024, 1, 4)).days + 1
        self.assertEqual(span, 2913169)
        self.assertEqual([line.split()[:2] for line in lines[1:7]],
                         [["20240101", "missing"], ["20240102", "present"],
                          ["20240103", "present"], ["20240104", "to"],
                          ["99991230", "missing"], ["99991231", "missing"]])
        self.assertEqual(lines[4], "20240104 to 99991229 missing (2,913,169 days)")
        self.assertTrue(lines[7].startswith("2,913,174 days, 20240101 to 99991231: 2 present, "
                                            "2,913,172 missing;"), lines[7])
        self.assertEqual(len(lines), 8)
        started = time.monotonic()
        result = inventory("--archive", self.archive, "--format", "json", out)
        self.assertLess(time.monotonic() - started, 20)
        self.assertLess(len(result.stdout), 10000)
        summary = json.loads(result.stdout)["summary"]
        self.assertEqual(summary["missing_runs"], [["20240104", "99991229", 2913169]])
        self.assertEqual(summary["needed"], ["20240101", "99991230", "99991231"])
        # A range given: the gaps between existing days, short ones day by day.
        result = inventory("--from", "20231230", "--to", "20240105", "--format", "csv", out)
        days = [row["day"] for row in csv.DictReader(io.StringIO(result.stdout))]
        self.assertEqual(days, ["20231230", "20231231", "20240101", "20240102", "20240103",
                                "20240104", "20240105"])
        # sonde-levels over a millennia-long range costs the days there are.
        levels = os.path.join(HERE, "..", "scripts", "levels")
        started = time.monotonic()
        result = run(levels, "--output", os.path.join(self.tmp, "stray-levels.nc"), out,
                     "10000101", "99991230")
        self.assertLess(time.monotonic() - started, 60)
        # 10000101..20231231 is 1024 x 365 + 248 days, and 20240101 one more; the range
        # holds 9000 x 365 + 2182 days less 99991231, two of them with a granule.
        self.assertIn("sonde-levels: no granule for 3,287,179 of 3,287,181 days: 10000101 to "
                      "20240101 (374,009 days) 20240104 to 99991230 (2,913,170 days)",
                      result.stderr)
        for value in ("09991231", "00010101"):
            result = inventory("--from", value, out)
            self.assertEqual(result.returncode, 2)
            self.assertIn(f"{value}: the year {int(value[:4])} is outside 1000 to 9999",
                          result.stderr)

    def test_a_granule_that_cannot_be_read(self):
        out = os.path.join(self.tmp, "damaged")
        shutil.copytree(os.path.join(self.out, "20240102"), os.path.join(out, "20240102"))
        with open(os.path.join(out, "20240102", "sonde.nc"), "r+b") as f:
            f.write(b"not a netCDF file")
        result = inventory("--format", "json", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        entry = json.loads(result.stdout)["days"][0]
        self.assertEqual((entry["status"], entry["soundings"]), ("unreadable", None))
        self.assertIn("sonde.nc", entry["note"])

    def test_command_line(self):
        for args, message in ((["--from", "20240230", self.out], "not a day"),
                              (["--from", "20240105", "--to", "20240102", self.out], "is after"),
                              ([os.path.join(self.tmp, "nothing")], "is not a directory"),
                              (["--format", "xml", self.out], "invalid choice")):
            result = inventory(*args)
            self.assertEqual(result.returncode, 2, args)
            self.assertTrue(result.stderr.startswith("sonde-inventory: "), result.stderr)
            self.assertIn(message, result.stderr)
            self.assertIn("Run 'sonde-inventory --help' for the options.", result.stderr)
        self.assertEqual(inventory("--help").returncode, 0)
        self.assertIn("Exit status", inventory("--help").stdout)
        self.assertEqual(inventory("--version").stdout, "sonde-inventory 1.0.0\n")
        # A range beyond the tree: the days without a directory are missing.
        result = inventory("--from", "20240105", "--to", "20240108", "--format", "json", self.out)
        self.assertEqual(result.returncode, 1)
        states = [d["status"] for d in json.loads(result.stdout)["days"]]
        self.assertEqual(states, ["present", "present", "missing", "missing"])
        # No progress line when standard error is not a terminal; a count of days on one.
        self.assertEqual(result.stderr, "")
        primary, secondary = pty.openpty()
        try:
            process = subprocess.run([INVENTORY, "--from", "20240102", "--to", "20240105", self.out],
                                     stdout=subprocess.PIPE, stderr=secondary, timeout=120)
            os.close(secondary)
            shown = b""
            while True:
                try:
                    chunk = os.read(primary, 4096)
                except OSError:  # the terminal's other end is closed
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            os.close(primary)
        self.assertEqual(process.returncode, 0)
        self.assertIn(b"sonde-inventory: 4/4 days", shown)
        self.assertNotIn(b"days", process.stdout.splitlines()[0])


class DayStates(unittest.TestCase):
    """io.state.day_state over a table of planted day directories, each a whole pair of
    the fixture spoilt in one way, and the status files it reads."""

    DAY = "20240103"

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(HERE, "..", "python"))
        from sonde_granule.io import granule, state
        cls.state, cls.granule = state, granule
        cls.tmp = tempfile.mkdtemp(prefix="day-states-")
        cls.archive = os.path.join(cls.tmp, "archive")
        run(SAMPLE_EXE, "--archive", cls.archive, "--from", "20240102", "--to", "20240104",
            "--soundings", "10", "--seed", "4")
        cls.clean = os.path.join(cls.tmp, "clean")
        os.makedirs(cls.clean)
        make_day(cls.archive, cls.clean, int(cls.DAY))

    @classmethod
    def tearDownClass(cls):
        for root, dirs, _ in os.walk(cls.tmp):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def planted(self, plant):
        """A tree holding the clean day with plant(out, day_directory) applied; its state."""
        out = tempfile.mkdtemp(dir=self.tmp)
        directory = os.path.join(out, self.DAY)
        shutil.copytree(os.path.join(self.clean, self.DAY), directory)
        plant(out, directory)
        day = datetime.datetime.strptime(self.DAY, "%Y%m%d").date()
        inputs = self.state.archive_inputs(self.archive, "raob_%Y%m%d.file", day)
        try:
            return self.state.day_state(out, day, inputs=inputs,
                                        read=lambda path: self.granule.read_granule(path, []))
        finally:
            if os.path.isdir(directory):
                os.chmod(directory, 0o755)

    def test_each_planted_day(self):
        def nothing(out, directory):
            pass

        def no_index(out, directory):
            os.unlink(os.path.join(directory, "Collocation_Info.nc"))

        def no_directory(out, directory):
            shutil.rmtree(directory)

        def journal_left(out, directory):
            open(os.path.join(directory, ".sonde-granule.commit"), "w").close()

        def staging_left(out, directory):
            open(os.path.join(directory, ".sonde-granule.sonde.nc.x7Qz.tmp"), "w").close()

        def big_staging_left(out, directory):  # a killed run's staging directory
            staging = os.path.join(directory, ".sonde-granule.k3v9q2xa.tmp")
            os.mkdir(staging, 0o700)
            with open(os.path.join(staging, "sonde.nc"), "w") as f:
                f.truncate(22 * 1024 * 1024)  # sparse
            with open(os.path.join(staging, "Collocation_Info.nc"), "w") as f:
                f.truncate(1000)

        def directory_for_granule(out, directory):
            os.unlink(os.path.join(directory, "sonde.nc"))
            os.mkdir(os.path.join(directory, "sonde.nc"))

        def cut_short(out, directory):
            path = os.path.join(directory, "sonde.nc")
            os.truncate(path, os.path.getsize(path) // 2)

        def file_for_directory(out, directory):
            shutil.rmtree(directory)
            with open(directory, "w") as f:
                f.write("not a day directory")

        def mode_000(out, directory):
            os.chmod(directory, 0)

        def input_newer(out, directory):
            set_mtime_earlier(os.path.join(directory, "sonde.nc"))

        def status(text):
            def plant(out, directory):
                os.makedirs(os.path.join(out, "logs"), exist_ok=True)
                with open(os.path.join(out, "logs", f"{self.DAY}.status"), "w") as f:
                    f.write(text)
            return plant

        def status_link(out, directory):
            real = os.path.join(out, "elsewhere.status")
            with open(real, "w") as f:
                f.write("ok 9 soundings\nstand_in=20240104\n")
            os.makedirs(os.path.join(out, "logs"))
            os.symlink(real, os.path.join(out, "logs", f"{self.DAY}.status"))

        def status_fifo(out, directory):
            os.makedirs(os.path.join(out, "logs"))
            os.mkfifo(os.path.join(out, "logs", f"{self.DAY}.status"))

        # Root reads a directory of mode 000 all the same: there it is present.
        blocked = "present" if os.geteuid() == 0 else "unreadable"
        stand_in_line = "ok 9 soundings; empty stand-in for the missing day after 20240104\n"
        cases = (
            (nothing, "present", ""),
            (no_index, "missing", "no Collocation_Info.nc"),
            (no_directory, "missing", "no directory "),
            (journal_left, "unsettled", ".sonde-granule.commit left in"),
            (staging_left, "present",
             "staging temporaries left: .sonde-granule.sonde.nc.x7Qz.tmp (0 bytes)"),
            # 22 x 1024 x 1024 + 1000 = 23,069,672 bytes
            (big_staging_left, "present", "staging temporaries left: "
             ".sonde-granule.k3v9q2xa.tmp (23,069,672 bytes, 22.0 MiB)"),
            (directory_for_granule, "unreadable", "sonde.nc in "),
            (cut_short, "unreadable", "sonde.nc"),
            (file_for_directory, "unreadable", "is not a directory"),
            (mode_000, blocked, ""),
            (input_newer, "stale", "(before) is newer than its sonde.nc"),
            (status(stand_in_line + "stand_in=20240104\n"), "stale",
             "made with an empty stand-in for"),
            # The sentence alone, a value that is not a day, the day itself: not stale.
            (status(stand_in_line), "present", ""),
            (status("ok 9 soundings\nstand_in=2024010\nstand_in=20240104x\n"), "present", ""),
            (status("ok 9 soundings\nstand_in=20240103\n"), "present", ""),
            # A status file is read only as a regular file of its own name.
            (status_link, "present", ""),
            (status_fifo, "present", ""),
        )
        for plant, expected, note in cases:
            with self.subTest(plant.__name__ if plant.__name__ != "plant" else note or expected):
                found = self.planted(plant)
                self.assertEqual(found.state, expected, found.note)
                self.assertIn(note, found.note)
                if expected == "present" and not note:
                    self.assertEqual(found.note, "")
        self.assertEqual(self.planted(staging_left).temporaries,
                         (".sonde-granule.sonde.nc.x7Qz.tmp",))
        if os.geteuid() != 0:
            self.assertIn("cannot be read", self.planted(mode_000).note)
        found = self.planted(no_directory)
        self.assertEqual(found.note, f"no directory {found.directory}")
        self.assertTrue(self.planted(directory_for_granule).note.endswith("is not a regular file"))

    def test_states_for_a_user_without_permission(self):
        """As a user other than the owner (nobody), a day directory holding a whole pair
        that cannot be read or searched is unreadable, never missing."""
        if os.geteuid() != 0:
            self.skipTest("needs root to act as another user")
        out = tempfile.mkdtemp(dir=self.tmp)
        for path in (self.tmp, out):
            os.chmod(path, 0o755)
        modes = {"20240103": 0o000, "20240104": 0o444, "20240105": 0o111, "20240106": 0o755}
        for day, mode in modes.items():
            shutil.copytree(os.path.join(self.clean, self.DAY), os.path.join(out, day))
            for name in os.listdir(os.path.join(out, day)):
                os.chmod(os.path.join(out, day, name), 0o644)
            os.chmod(os.path.join(out, day), mode)
        script = (
            "import datetime, json, sys\n"
            "from sonde_granule.io import state\n"
            "found = {}\n"
            "for day in sys.argv[2:]:\n"
            "    date = datetime.datetime.strptime(day, '%Y%m%d').date()\n"
            "    s = state.day_state(sys.argv[1], date, inputs=[])\n"
            "    found[day] = [s.state, s.note]\n"
            "print(json.dumps(found))\n")
        env = dict(os.environ, PYTHONPATH=os.path.join(HERE, "..", "python"))

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)

        result = subprocess.run([sys.executable, "-c", script, out, *modes], env=env,
                                preexec_fn=as_nobody, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        found = json.loads(result.stdout)
        self.assertEqual({day: state for day, (state, _) in found.items()},
                         {"20240103": "unreadable", "20240104": "unreadable",
                          "20240105": "unreadable", "20240106": "present"})
        self.assertEqual(found["20240103"][1],
                         f"{os.path.join(out, '20240103')} cannot be read: Permission denied")
        self.assertEqual(found["20240104"][1],
                         f"{os.path.join(out, '20240104', 'sonde.nc')} cannot be looked at: "
                         "Permission denied")

    def copied_day(self):
        """The clean day copied into an output tree of its own: (the tree, the day, the
        granule's mtime, the day's three archive inputs)."""
        out = tempfile.mkdtemp(dir=self.tmp)
        shutil.copytree(os.path.join(self.clean, self.DAY), os.path.join(out, self.DAY))
        made = os.stat(os.path.join(out, self.DAY, "sonde.nc")).st_mtime
        day = datetime.datetime.strptime(self.DAY, "%Y%m%d").date()
        return out, day, made, self.state.archive_inputs(self.archive, "raob_%Y%m%d.file", day)

    def test_a_neighbours_newer_input_makes_the_day_stale(self):
        """The file of the day before or the day after, newer than the granule, makes
        the day stale; inputs all older leave it present."""
        out, day, made, inputs = self.copied_day()
        self.assertEqual([item.day for item in inputs], ["20240102", "20240103", "20240104"])
        for newer, role in (("20240102", "before"), ("20240104", "after"), (None, None)):
            with self.subTest(newer):
                for item in inputs:
                    later = item.day == newer
                    os.utime(item.path, (made, made + 100 if later else made - 100))
                found = self.state.day_state(out, day, inputs=inputs)
                if newer is None:
                    self.assertEqual((found.state, found.note), ("present", ""))
                else:
                    path = os.path.join(self.archive, f"raob_{newer}.file")
                    self.assertEqual((found.state, found.note),
                                     ("stale", f"{path} ({role}) is newer than its sonde.nc"))

    def test_staleness_without_the_archive(self):
        """Without the archive: the inputs the status file records are compared; with
        no record and no links the day is unknown, never present."""
        out, day, made, inputs = self.copied_day()
        for item in inputs:
            os.utime(item.path, (made, made - 100))

        def state_now():
            return self.state.day_state(out, day, inputs=self.state.known_inputs(out, day))

        found = state_now()
        self.assertEqual(found.state, "unknown")
        self.assertIn("not checked whether it is up to date", found.note)
        os.makedirs(os.path.join(out, "logs"))
        status = os.path.join(out, "logs", f"{self.DAY}.status")
        with open(status, "w") as f:
            f.write(self.state.status_lines("ok 9 soundings",
                                            inputs=[(i.day, i.path) for i in inputs]))
        self.assertEqual((state_now().state, state_now().note), ("present", ""))
        os.utime(inputs[2].path, (made, made + 100))  # the day after arrives again
        self.assertEqual(state_now().state, "stale")
        self.assertIn(f"{inputs[2].path} (after) is newer", state_now().note)
        # Recorded lines that are no input (relative, another day) are not trusted.
        with open(status, "w") as f:
            f.write("ok 9 soundings\ninput=20240104 relative/raob.file\n"
                    f"input=20240109 {inputs[2].path}\ninput=2024010 {inputs[2].path}\n")
        self.assertEqual(state_now().state, "unknown")
        with self.assertRaises(ValueError):
            self.state.status_lines("ok", inputs=[("20240104", "/a\nb")])

    def test_status_file_reading(self):
        out = tempfile.mkdtemp(dir=self.tmp)
        os.makedirs(os.path.join(out, "logs"))
        day = datetime.datetime.strptime(self.DAY, "%Y%m%d").date()
        path = os.path.join(out, "logs", f"{self.DAY}.status")
        cases = (
            (b"ok 3 soundings\nstand_in=20240102\nstand_in=20240104\n",
             "ok 3 soundings", ("20240102", "20240104")),
            (b"ok 3 soundings\xff\nstand_in=20240102\n", "ok 3 soundings\ufffd", ("20240102",)),
            (b"ok\nstand_in =20240102\nstand_in=20240102 \nnote=stand_in=20240102\n", "ok", ()),
            # Only the first few KiB: a line beyond them is not read.
            (b"ok\n" + b"x" * 8192 + b"\nstand_in=20240102\n", "ok", ()),

        )
        for data, line, stand_ins in cases:
            with self.subTest(data[:40]):
                with open(path, "wb") as f:
                    f.write(data)
                self.assertEqual(self.state.read_status(out, day), self.state.Status(line, stand_ins))
        # Inputs: an absolute path after a day; a line cut at the limit is not taken.
        cases = (
            (b"ok\ninput=20240102 /a/raob_20240102.file\ninput=20240104 relative.file\n"
             b"input=20240104\ninput=2024010 /a/b\n", (("20240102", "/a/raob_20240102.file"),)),
            (b"ok\n" + b"x" * 4070 + b"\ninput=20240102 /archive/raob_20240102.file\n", ()),
            (b"ok\ninput=20240103 /a b/raob 20240103.file\n",
             (("20240103", "/a b/raob 20240103.file"),)),
        )
        for data, inputs in cases:
            with self.subTest(data[:60]):
                with open(path, "wb") as f:
                    f.write(data)
                self.assertEqual(self.state.read_status(out, day).inputs, inputs)
        # What reprocess writes is read back the same.
        with open(path, "w") as f:
            f.write(self.state.status_lines("ok 3 soundings; x", ["20240104"]))
        self.assertEqual(self.state.read_status(out, day),
                         self.state.Status("ok 3 soundings; x", ("20240104",)))


class DayRanges(unittest.TestCase):
    """io.days: names of days checked, ranges that cost the days that exist."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(HERE, "..", "python"))
        from sonde_granule.io import days
        cls.days = days

    def test_years_outside_1000_to_9999_are_refused(self):
        for value in ("09991231", "00000101", 10101, "0999-12-31", datetime.date(999, 12, 31)):
            with self.subTest(value):
                with self.assertRaises(ValueError):
                    self.days.parse_day(value)
        with self.assertRaisesRegex(ValueError, "the year 999 is outside 1000 to 9999"):
            self.days.parse_yyyymmdd("09991231")
        for value, day in (("10000101", datetime.date(1000, 1, 1)), (99991231, datetime.date.max),
                           ("2024-02-29", datetime.date(2024, 2, 29))):
            self.assertEqual(self.days.parse_day(value), day)

    def test_a_range_of_millennia_costs_the_days_there_are(self):
        out = tempfile.mkdtemp(prefix="day-ranges-")
        try:
            for day in ("20240101", "20240103", "99991230", "99991231", "09990101", "2024013x"):
                os.mkdir(os.path.join(out, day))
            for day in ("20240101", "20240103"):
                open(os.path.join(out, day, "sonde.nc"), "w").close()
            first, last = datetime.date(1000, 1, 1), datetime.date(9999, 12, 31)
            started = time.monotonic()
            present, runs = self.days.granules_between(out, first, last)
            self.assertLess(time.monotonic() - started, 1.0)
            self.assertEqual([day for day, _ in present],
                             [datetime.date(2024, 1, 1), datetime.date(2024, 1, 3)])
            # 10000101..20231231: 1024 years, 256 - 8 of them leap: 1024 x 365 + 248 days;
            # 20240104..99991231: the range's 9000 x 365 + 2182 days less 374008 + 3.
            self.assertEqual(runs, [(first, datetime.date(2023, 12, 31), 374008),
                                    (datetime.date(2024, 1, 2), datetime.date(2024, 1, 2), 1),
                                    (datetime.date(2024, 1, 4), last, 2913171)])
            self.assertEqual(self.days.missing_message(present, runs),
                             "no granule for 3,287,180 of 3,287,182 days: 10000101 to 20231231 "
                             "(374,008 days) 20240102 20240104 to 99991231 (2,913,171 days)")
            self.assertEqual(list(self.days.days_between(first, last, within=out)),
                             [datetime.date(2024, 1, 1), datetime.date(2024, 1, 3),
                              datetime.date(9999, 12, 30), last])
            self.assertEqual(self.days.missing_runs([last], last, last), [])
        finally:
            shutil.rmtree(out)


def qc_report(out, day):
    result = inventory("--qc", "--format", "json", "--examples", "50", "--from", str(day),
                       "--to", str(day), out)
    if result.returncode not in (0, 1):
        raise AssertionError(result.stderr)
    return json.loads(result.stdout)["qc"]


class SuspectValues(unittest.TestCase):
    """Each check on a clean granule spoilt in one way: only that kind, at that place."""

    DAY = 20240115

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="suspects-")
        cls.archive = os.path.join(cls.tmp, "archive")
        run(SAMPLE_EXE, "--archive", cls.archive, "--from", str(cls.DAY - 1), "--to",
            str(cls.DAY + 1), "--soundings", "120", "--seed", "5")
        cls.clean = os.path.join(cls.tmp, "clean")
        os.makedirs(cls.clean)
        make_day(cls.archive, cls.clean, cls.DAY)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def spoilt(self, spoil):
        """A copy of the clean day with spoil(granule) applied; its QC report."""
        out = tempfile.mkdtemp(dir=self.tmp)
        shutil.copytree(os.path.join(self.clean, str(self.DAY)), os.path.join(out, str(self.DAY)))
        with netCDF4.Dataset(os.path.join(out, str(self.DAY), "sonde.nc"), "a") as granule:
            granule.set_auto_mask(False)
            spoil(granule)
        return qc_report(out, self.DAY)

    def test_a_clean_day_has_none(self):
        report = qc_report(self.clean, self.DAY)
        self.assertEqual(report["total"], {kind: 0 for kind in report["kinds"]})

    def test_each_check_finds_its_fault(self):
        def levels_with(granule, row, *names):
            """Levels of a row where every named variable holds a value (not -32768)."""
            present = np.ones(118, bool)
            for name in names:
                present &= granule[name][row, :] != -32768
            return np.flatnonzero(present)

        def saturated_gfs_height(granule):  # raw rule: the word is the value
            granule["gfs_analysis_geopotential_height"][3, 0] = 32767
            return 3, "gfs_analysis_geopotential_height", 0

        def saturated_temperature(granule):  # kelvin rule: 273.13 + (-32767) / 10
            level = levels_with(granule, 1, "temperature")[2]
            granule["temperature"][1, level] = 273.13 - 3276.7
            return 1, "temperature", level

        def saturated_pressure(granule):  # scaled rule, divisor 10
            granule["gfs_analysis_sea_level_pressure"][2] = 3276.7
            return 2, "gfs_analysis_sea_level_pressure", None

        def height_above_the_level_above(granule):
            levels = levels_with(granule, 2, "pressure", "geopotential_height")
            above, below = levels[-3], levels[-2]  # near the ground, ordered by pressure
            granule["geopotential_height"][2, below] = granule["geopotential_height"][2, above] + 500
            return 2, "geopotential_height", below

        def level_twice(granule):
            levels = levels_with(granule, 4, "pressure")
            flags = granule["standard_or_significant_level_flag"][4, :]
            level = next(k for k in levels[1:] if flags[k] == flags[k - 1] and k - 1 in levels)
            granule["pressure"][4, level] = granule["pressure"][4, level - 1]
            return 4, "pressure", level

        def hot_air(granule):
            level = levels_with(granule, 5, "temperature")[3]
            granule["temperature"][5, level] = 390.0
            return 5, "temperature", level

        def wet_air(granule):
            level = levels_with(granule, 6, "water_vapor_mixing_ratio")[-1]
            granule["water_vapor_mixing_ratio"][6, level] = 75.0
            return 6, "water_vapor_mixing_ratio", level

        def station_moved(granule):
            ids = [str(s).rstrip() for s in granule["sonde_station_id"][:]]
            row = next(r for r in range(len(ids)) if ids[r] in ids[:r])
            granule["latitude"][row] = granule["latitude"][row] + 5.0  # 556 km north
            return row, "latitude", None

        def sounding_twice(granule):
            source, row = 8, 9
            for name in ("sonde_station_id", "date", "time", "latitude", "longitude"):
                granule[name][row] = granule[name][source]
            return row, "sonde_station_id", None

        cases = (("limit_word", saturated_gfs_height), ("limit_word", saturated_temperature),
                 ("limit_word", saturated_pressure),
                 ("pressure_order", height_above_the_level_above),
                 ("repeated_level", level_twice), ("out_of_bounds", hot_air),
                 ("out_of_bounds", wet_air), ("two_positions", station_moved),
                 ("duplicate_sounding", sounding_twice))
        for kind, spoil in cases:
            with self.subTest(spoil.__name__):
                place = []
                report = self.spoilt(lambda granule: place.append(spoil(granule)))
                row, variable, level = place[0]
                expected = {k: 0 for k in report["kinds"]}
                expected[kind] = 1
                self.assertEqual(report["total"], expected)
                example = report["examples"][kind][0]
                self.assertEqual((example["day"], example["row"], example["variable"],
                                  example["level"]),
                                 (str(self.DAY), row, variable,
                                  None if level is None else int(level)))
                self.assertNotEqual(example["station"], "")

    def test_a_sample_with_faults_shows_every_kind(self):
        archive = os.path.join(self.tmp, "faulty")
        run(SAMPLE_EXE, "--archive", archive, "--from", str(self.DAY - 1), "--to",
            str(self.DAY + 1), "--soundings", "300", "--with-faults")
        out = os.path.join(self.tmp, "faulty-out")
        os.makedirs(out)
        make_day(archive, out, self.DAY)
        report = qc_report(out, self.DAY)
        for kind, count in report["total"].items():
            self.assertGreater(count, 0, kind)
        text = inventory("--qc", "--examples", "1", out).stdout
        self.assertIn("limit_word: words at the 16-bit limits", text)


if __name__ == "__main__":
    GRANULE_EXE, SAMPLE_EXE = (os.path.abspath(p) for p in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
