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
            (no_directory, "missing", ""),
            (journal_left, "unsettled", ".sonde-granule.commit left in"),
            (staging_left, "present", "staging temporaries left: .sonde-granule.sonde.nc.x7Qz.tmp"),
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
        # What reprocess writes is read back the same.
        with open(path, "w") as f:
            f.write(self.state.status_lines("ok 3 soundings; x", ["20240104"]))
        self.assertEqual(self.state.read_status(out, day),
                         self.state.Status("ok 3 soundings; x", ("20240104",)))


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
