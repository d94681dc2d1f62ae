"""The one writer of the Python programs' files (sonde_granule.io.output), and
sonde-levels, sonde-inventory --html and sonde-quicklook through it.

Usage: test_output_writer.py SONDE_GRANULE SONDE_SAMPLE SOURCE_DIR
       (with SONDE_VARIABLES_JSON=BUILD/sonde_variables.json)
Exits 77 (skipped) without Debian's python3-netcdf4 and python3-xarray.

Each case plants what the fault needs: a device node (mknod, as root), a FIFO,
links of the running user and of another user, the predictable temporary name
an earlier page writer used, a tmpfs too small for the file (as root), SIGTERM at
points of a write, and a week of granules with one cut short.
"""

import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import sample_archive

try:
    import netCDF4
    import numpy  # noqa: F401
    import xarray  # noqa: F401
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-xarray, python3-netcdf4)")
    sys.exit(77)

GRANULE_EXE = SAMPLE_EXE = SOURCE = None
WEEK = [20240110 + k for k in range(7)]
NOBODY = 65534
SOUNDINGS = 100


def make_archive(work, days, soundings):
    return sample_archive.make_archive(work, days, soundings, SAMPLE_EXE, GRANULE_EXE, 70)


def script(name):
    return os.path.join(SOURCE, "scripts", name)


def run(name, *arguments, cwd):
    return subprocess.run([sys.executable, script(name), *arguments], cwd=cwd, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def put(path, data=b"the operator's file\n"):
    with open(path, "wb") as f:
        f.write(data)


class Mount:
    """A tmpfs of the given size over a directory for the block (root only)."""

    def __init__(self, where, size):
        self.where, self.size = where, size

    def __enter__(self):
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.size},mode=0755",
                                 "tmpfs", self.where], capture_output=True, text=True)
        if result.returncode != 0:
            raise unittest.SkipTest(f"mounting a tmpfs was refused: {result.stderr.strip()}")
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.where], check=False)


class Writer(unittest.TestCase):
    """io.output itself: what is at the path decides how it is written."""

    def setUp(self):
        from sonde_granule.io import output
        self.output = output
        self.dir = tempfile.mkdtemp(prefix="sonde-output-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data=b"new\n"):
        self.output.write_bytes(self.path(name), data, prefix=".sonde-test-")

    def test_new_and_regular_files_are_replaced_whole_keeping_their_mode(self):
        self.write("new")
        self.assertEqual(read(self.path("new")), b"new\n")
        put(self.path("old"))
        os.chmod(self.path("old"), 0o640)
        before = os.stat(self.path("old")).st_ino
        self.write("old")
        after = os.stat(self.path("old"))
        self.assertEqual(read(self.path("old")), b"new\n")
        self.assertNotEqual(after.st_ino, before, "written in place, not replaced")
        self.assertEqual(stat.S_IMODE(after.st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(self.dir)), ["new", "old"])

    def test_a_device_node_is_written_in_place_never_replaced(self):
        if os.geteuid() != 0:
            self.skipTest("making a device node needs root")
        # A node of the null device, as /dev/null is, in the test's own directory.
        os.mknod(self.path("null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        self.write("null")
        self.assertTrue(stat.S_ISCHR(os.lstat(self.path("null")).st_mode))
        self.assertEqual(os.listdir(self.dir), ["null"])

    def test_a_fifo_is_written_in_place_for_its_reader(self):
        os.mkfifo(self.path("pipe"))
        reader = os.open(self.path("pipe"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            self.write("pipe", b"through the pipe\n")
            got = b""
            while chunk := os.read(reader, 4096):
                got += chunk
        finally:
            os.close(reader)
        self.assertEqual(got, b"through the pipe\n")
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("pipe")).st_mode))
        self.assertEqual(os.listdir(self.dir), ["pipe"])

    def test_links_are_replaced_never_followed_to_a_file(self):
        os.mkdir(self.path("elsewhere"))
        put(self.path("victim"))
        os.symlink("victim", self.path("ours"))
        os.symlink("nothing-here", self.path("dangling"))
        os.symlink("elsewhere", self.path("to-directory"))
        links = ["ours", "dangling", "to-directory"]
        if os.geteuid() == 0:
            os.symlink("victim", self.path("planted"))
            os.lchown(self.path("planted"), NOBODY, NOBODY)
            links.append("planted")
        for name in links:
            with self.subTest(name):
                self.write(name)
                self.assertTrue(stat.S_ISREG(os.lstat(self.path(name)).st_mode))
                self.assertEqual(read(self.path(name)), b"new\n")
        self.assertEqual(read(self.path("victim")), b"the operator's file\n")
        self.assertFalse(os.path.lexists(self.path("nothing-here")))
        self.assertEqual(os.listdir(self.path("elsewhere")), [])
        # Our link to a FIFO (as /dev/stdout may be): written through, both kept.
        os.mkfifo(self.path("pipe"))
        os.symlink("pipe", self.path("to-pipe"))
        reader = os.open(self.path("pipe"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            self.write("to-pipe", b"through the link\n")
            got = os.read(reader, 4096)
        finally:
            os.close(reader)
        self.assertEqual(got, b"through the link\n")
        self.assertTrue(os.path.islink(self.path("to-pipe")))
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("pipe")).st_mode))

    def test_what_is_refused_is_named(self):
        os.mkdir(self.path("directory"))
        for name, says in (("directory", "is a directory"), ("no/file", "no such directory")):
            with self.subTest(name):
                with self.assertRaises(self.output.OutputError) as raised:
                    self.write(name)
                self.assertTrue(str(raised.exception).startswith(f"{self.path(name)}: {says}"),
                                str(raised.exception))
        self.assertEqual(os.listdir(self.dir), ["directory"])

    def test_a_full_file_system_names_the_users_path_and_keeps_the_file(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        os.mkdir(self.path("small"))
        with Mount(self.path("small"), "64k"):
            put(self.path("small/out"))
            with self.assertRaises(self.output.OutputError) as raised:
                self.write("small/out", b"x" * (1 << 20))
            kept, left = read(self.path("small/out")), os.listdir(self.path("small"))
        self.assertEqual(str(raised.exception),
                         f"{self.path('small/out')}: {os.strerror(28)}")
        self.assertEqual(kept, b"the operator's file\n")
        self.assertEqual(left, ["out"])

    def test_sigterm_at_each_point_of_a_write_leaves_no_temporary(self):
        # A child process writes in three steps and sends itself SIGTERM before the
        # step named, or after the last.
        program = (
            "import os, signal, sys\n"
            "from sonde_granule.io import output\n"
            "point = int(sys.argv[2])\n"
            "try:\n"
            "    with output.replacing(sys.argv[1], prefix='.sonde-test-') as temporary:\n"
            "        with open(temporary, 'wb') as f:\n"
            "            for step in range(3):\n"
            "                if step == point:\n"
            "                    os.kill(os.getpid(), signal.SIGTERM)\n"
            "                f.write(b'step\\n')\n"
            "                f.flush()\n"
            "        if point == 3:\n"
            "            os.kill(os.getpid(), signal.SIGTERM)\n"
            "except output.Interrupted as interruption:\n"
            "    print(interruption, file=sys.stderr)\n"
            "    sys.exit(interruption.status)\n")
        for point in range(4):
            with self.subTest(point=point):
                put(self.path("out"))
                done = subprocess.run([sys.executable, "-c", program, self.path("out"), str(point)],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 128 + signal.SIGTERM, done.stderr)
                self.assertIn("interrupted by SIGTERM", done.stderr)
                self.assertEqual(read(self.path("out")), b"the operator's file\n")
                self.assertEqual(os.listdir(self.dir), ["out"])


class Programs(unittest.TestCase):
    """sonde-levels, sonde-inventory --html and sonde-quicklook through the writer."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sonde-output-programs-")
        cls.archive = make_archive(cls.work, WEEK, SOUNDINGS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="out-", dir=self.work)

    def levels(self, output, archive=None, days=WEEK):
        return run("levels", "--output", output, archive or self.archive, str(days[0]),
                   str(days[-1]), cwd=self.dir)

    def test_levels_inventory_and_quicklook_leave_a_device_node_and_a_fifo(self):
        planted = []
        if os.geteuid() == 0:
            os.mknod(os.path.join(self.dir, "null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
            planted.append(("null", stat.S_ISCHR))
        os.mkfifo(os.path.join(self.dir, "pipe"))
        planted.append(("pipe", stat.S_ISFIFO))
        granule = os.path.join(self.archive, str(WEEK[0]), "sonde.nc")
        for name, kind in planted:
            target = os.path.join(self.dir, name)
            for program, arguments in (("levels", ["--output", target, self.archive,
                                                   str(WEEK[0]), str(WEEK[1])]),
                                       ("inventory", [self.archive, "--html", target]),
                                       ("quicklook", [granule, "--no-coastlines",
                                                      "--output", target])):
                with self.subTest(program=program, target=name):
                    reader = None
                    if name == "pipe":
                        # The FIFO's reader keeps what it reads in a file of its own.
                        got = tempfile.TemporaryFile(dir=self.work)
                        reader = subprocess.Popen(["cat", target], stdout=got)
                    done = run(program, *arguments, cwd=self.dir)
                    if reader is not None:
                        reader.wait(timeout=60)
                        self.assertGreater(os.fstat(got.fileno()).st_size, 1000)
                        got.close()
                    self.assertIn(done.returncode, (0, 1, 4), done.stderr)
                    self.assertNotIn("Traceback", done.stderr)
                    self.assertTrue(kind(os.lstat(target).st_mode), f"{target} was replaced")
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(name for name, _ in planted))

    def test_the_page_never_writes_through_a_planted_name(self):
        # The earlier writer used PAGE.PID.tmp: a link planted there took the page
        # into the victim's file. Run in this process, so the PID is known.
        from sonde_granule.programs import inventory

        page = os.path.join(self.dir, "p.html")
        victim = os.path.join(self.dir, "victim")
        put(victim)
        os.symlink(victim, f"{page}.{os.getpid()}.tmp")
        saved = sys.stdout
        sys.stdout = open(os.devnull, "w")
        try:
            inventory.main([self.archive, "--html", page])
        finally:
            sys.stdout.close()
            sys.stdout = saved
        self.assertEqual(read(victim), b"the operator's file\n")
        self.assertTrue(stat.S_ISREG(os.lstat(page).st_mode))
        self.assertIn(b"<!DOCTYPE html>", read(page))

    def test_a_missing_directory_is_named_as_given(self):
        for program, arguments in (
                ("levels", ["--output", "no/levels.nc", self.archive, str(WEEK[0]), str(WEEK[0])]),
                ("inventory", [self.archive, "--html", "no/p.html"]),
                ("quicklook", [os.path.join(self.archive, str(WEEK[0]), "sonde.nc"),
                               "--no-coastlines", "--output", "no/q.png"])):
            with self.subTest(program):
                done = run(program, *arguments, cwd=self.dir)
                self.assertNotEqual(done.returncode, 0)
                name = arguments[arguments.index("--output") + 1 if "--output" in arguments
                                 else arguments.index("--html") + 1]
                self.assertIn(f": {name}: no such directory ", done.stderr)
                self.assertNotIn(".sonde-", done.stderr)
                self.assertNotIn("Traceback", done.stderr)

    def test_levels_on_a_full_file_system(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        small = os.path.join(self.dir, "small")
        os.mkdir(small)
        with Mount(small, "256k"):
            put(os.path.join(small, "levels.nc"))
            done = self.levels("small/levels.nc")
            kept, left = read(os.path.join(small, "levels.nc")), os.listdir(small)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("sonde-levels: small/levels.nc: No space left on device", done.stderr)
        for word in ("Traceback", "Segmentation", ".sonde-levels-"):
            self.assertNotIn(word, done.stderr)
        self.assertEqual(kept, b"the operator's file\n")
        self.assertEqual(left, ["levels.nc"])

    def test_levels_killed_at_eight_random_points_leaves_no_temporary(self):
        started = time.monotonic()
        whole = self.levels("levels.nc")
        took = time.monotonic() - started
        self.assertEqual(whole.returncode, 0, whole.stderr)
        complete = read(os.path.join(self.dir, "levels.nc"))
        points = random.Random(8).sample([took * k / 20 for k in range(2, 20)], 8)
        interrupted = 0
        for delay in points:
            with self.subTest(delay=round(delay, 2)):
                process = subprocess.Popen([sys.executable, script("levels"), "--output",
                                            "levels.nc", self.archive, str(WEEK[0]),
                                            str(WEEK[-1])], cwd=self.dir, text=True,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(delay)
                process.send_signal(signal.SIGTERM)
                _, errors = process.communicate(timeout=120)
                self.assertIn(process.returncode, (0, 128 + signal.SIGTERM, -signal.SIGTERM),
                              errors)
                if process.returncode == 128 + signal.SIGTERM:
                    interrupted += 1
                    self.assertIn("interrupted by SIGTERM: levels.nc was not written", errors)
                self.assertNotIn("Traceback", errors)
                self.assertEqual(os.listdir(self.dir), ["levels.nc"])
                # The earlier file whole, or a complete new one of the same soundings.
                with netCDF4.Dataset(os.path.join(self.dir, "levels.nc")) as nc:
                    self.assertEqual(len(nc.dimensions["profile"]), 7 * SOUNDINGS)
        self.assertGreater(len(complete), 0)
        self.assertGreater(interrupted, 0, "no kill fell while the file was being written")

    def test_a_week_with_one_granule_cut_short_writes_the_other_days(self):
        archive = os.path.join(self.dir, "archive")
        shutil.copytree(self.archive, archive)
        cut = os.path.join(archive, str(WEEK[3]), "sonde.nc")
        os.truncate(cut, os.path.getsize(cut) // 2)
        done = self.levels("week.nc", archive=archive)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(f"sonde-levels: {WEEK[3]}: ", done.stderr)
        self.assertIn(f"1 of 7 days could not be read and are not in the file: {WEEK[3]}",
                      done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        with netCDF4.Dataset(os.path.join(self.dir, "week.nc")) as nc:
            days = set(int(d) for d in nc["day"][:])
            self.assertEqual(len(nc.dimensions["profile"]), 6 * SOUNDINGS)
            self.assertNotIn(cut, nc.getncattr("source"))
        self.assertEqual(days, set(WEEK) - {WEEK[3]})
        # Only unreadable days: nothing written, status 1.
        done = self.levels("none.nc", archive=archive, days=[WEEK[3]])
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(f"{WEEK[3]} could be read: none.nc was not written", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "none.nc")))


if __name__ == "__main__":
    GRANULE_EXE, SAMPLE_EXE, SOURCE = sys.argv[1:4]
    sys.path.insert(0, os.path.join(SOURCE, "python"))
    unittest.main(argv=sys.argv[:1], verbosity=2)
