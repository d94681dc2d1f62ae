"""The generated variables.json against what the programs really do.

Usage: test_variables_json.py SONDE_GRANULE SONDE_SAMPLE SONDE_DUMP SONDE_MATCH SONDE_STALLED_COMMIT
with SONDE_VARIABLES_JSON naming the build's sonde_variables.json.
Exits 77 (skipped) when python3-netcdf4 or python3-numpy is missing.

The Python and shell side take the converter's facts from the JSON document alone,
so each fact is checked here against a source that does not read it: a sample day
made by sonde-sample and converted by sonde-granule, read back with netCDF4-python;
the day directory while a run is stopped in its commit; sonde-dump's reading of file
headers; sonde-match's output; the netCDF library's own default fill values
(netCDF4.default_fillvals); and the unified sonde file's layout as the format
describes it (header words at bytes 8, 16 and 24, date words 35 to 37, standard-level
dewpoints in words 248 to 265).
"""

import errno
import fcntl
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    import netCDF4
    import numpy as np
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-netcdf4, python3-numpy)")
    sys.exit(77)

GRANULE_EXE = SAMPLE_EXE = DUMP_EXE = MATCH_EXE = STALLED_COMMIT_EXE = None
TABLE = None
DAY = 20240115
DAYS = ["20240114", "20240115", "20240116"]
SOUNDINGS = 40
# The netCDF types by the names CDL (ncdump) gives them, as netCDF4-python reads them.
NUMPY_TYPES = {"byte": "i1", "short": "i2", "int": "i4", "float": "f4"}
KINDS = {"continuous", "direction", "flag", "count", "identity"}
# The unified sonde file as the format describes it.
HEADER_LENGTH_AT, RECORD_COUNT_AT = 8, 24
DATE_WORDS = slice(35, 38)
STD_TEMPERATURE_WORD = 194  # the standard levels' temperatures, tenths of a degree Celsius
STD_DEWPOINT_WORD = 248  # the standard levels' dewpoints, tenths of a degree Celsius
MISSING_WORD = -32768


def run(command, cwd, env=None, check=True):
    done = subprocess.run(command, cwd=cwd, env=env, text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    if check and done.returncode != 0:
        raise AssertionError(f"{command} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


def sample_day(work, soundings=SOUNDINGS, seed=5):
    """A working directory holding a sample day's inputs and the output directory."""
    os.makedirs(os.path.join(work, TABLE["day_directory"]["output_directory"]), exist_ok=True)
    run([SAMPLE_EXE, "--day", str(DAY), "--soundings", str(soundings), "--seed", str(seed)], work)
    return work


def day_dir(work):
    return os.path.join(work, TABLE["day_directory"]["output_directory"], str(DAY))


def output(work, key):
    return os.path.join(day_dir(work), TABLE["day_directory"][key])


def read_all(path):
    values, attributes = {}, {}
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        dims = {name: len(dim) for name, dim in nc.dimensions.items()}
        types, shapes = {}, {}
        for name, var in nc.variables.items():
            values[name] = var[:]
            types[name] = "string" if var.dtype is str else var.dtype.str[1:]
            shapes[name] = list(var.dimensions)
            attributes[name] = {key: var.getncattr(key) for key in var.ncattrs()}
        globals_ = {key: nc.getncattr(key) for key in nc.ncattrs()}
    return {"values": values, "types": types, "dims": shapes, "attributes": attributes,
            "sizes": dims, "globals": globals_}


def header_word(path, offset):
    with open(path, "rb") as f:
        f.seek(offset)
        return struct.unpack("<i", f.read(4))[0]


def records(path):
    """The records of a unified sonde file, each as its 16-bit words."""
    record_length = header_word(path, TABLE["file_types"]["record_length_offset"])
    header_length = header_word(path, HEADER_LENGTH_AT)
    with open(path, "rb") as f:
        data = f.read()
    for start in range(header_length, len(data) - record_length + 1, record_length):
        yield struct.unpack(f"<{record_length // 2}h", data[start:start + record_length])


def date_of(words):
    year, month, day = words[DATE_WORDS]
    return year * 10000 + month * 100 + day


def lock_is_held(path, byte):
    """Whether another process holds a lock on the byte that forbids a read lock."""
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, byte, os.SEEK_SET)
    except OSError as error:
        if error.errno in (errno.EACCES, errno.EAGAIN):
            return True
        raise
    else:
        fcntl.lockf(fd, fcntl.LOCK_UN, 1, byte, os.SEEK_SET)
        return False
    finally:
        os.close(fd)


def standard_level_value(granule):
    """The level flag's value of a standard level, from the granule's own attribute."""
    values = granule["attributes"]["standard_or_significant_level_flag"]["values"]
    return int(re.search(r"(\d+) *= *Standard Level", values).group(1))


def setUpModule():
    global TMP, PLAIN, GRANULE, INDEX, TRANSCRIPT, CF_UNITS
    TMP = tempfile.mkdtemp()
    PLAIN = sample_day(os.path.join(TMP, "plain"))
    # The same day with --cf, for the UDUNITS units it gives each variable ("1": codes).
    cf = os.path.join(TMP, "cf")
    shutil.copytree(PLAIN, cf)
    run([GRANULE_EXE, "--cf", *DAYS], cf)
    CF_UNITS = {name: attributes.get("units")
                for name, attributes in read_all(output(cf, "granule_file"))["attributes"].items()}
    TRANSCRIPT = run([GRANULE_EXE, *DAYS], PLAIN).stdout
    GRANULE = read_all(output(PLAIN, "granule_file"))
    INDEX = read_all(output(PLAIN, "index_file"))


def tearDownModule():
    shutil.rmtree(TMP)


class DayDirectory(unittest.TestCase):
    """The names and locks of a day's directory, as the converter makes and holds them."""

    def test_a_finished_run_leaves_the_two_outputs_and_the_lock_file(self):
        protocol = TABLE["day_directory"]
        self.assertEqual(os.listdir(os.path.join(PLAIN, protocol["output_directory"])), [str(DAY)])
        self.assertEqual(sorted(os.listdir(day_dir(PLAIN))),
                         sorted([protocol["granule_file"], protocol["index_file"], protocol["lock_file"]]))
        self.assertIn("Num_Collocations", GRANULE["sizes"])
        self.assertEqual(set(INDEX["values"]), {"latitude", "longitude", "date", "time"})

    def test_journals_and_locks_of_a_run_stopped_in_its_commit(self):
        protocol = TABLE["day_directory"]
        outputs = {protocol["granule_file"], protocol["index_file"], protocol["lock_file"]}
        staging = re.compile(re.escape(protocol["staging_prefix"]) + "[a-z0-9]+" +
                             re.escape(protocol["staging_suffix"]) + "$")
        # Where the run stops; the journal it then shows; whether the run lock and the
        # pair lock are held.
        cases = [
            ("staging", lambda name: staging.match(name) is not None, True, False),
            ("commit", lambda name: name in protocol["unsettled_journals"], True, True),
            ("done", lambda name: name == protocol["done_journal"], True, False),
        ]
        for where, is_journal, run_locked, pair_locked in cases:
            with self.subTest(stopped_at=where):
                work = sample_day(os.path.join(TMP, "stalled-" + where))
                process = subprocess.Popen([STALLED_COMMIT_EXE, *DAYS], cwd=work,
                                           env=dict(os.environ, SONDE_STALL_AT=where),
                                           stdout=subprocess.DEVNULL)
                try:
                    _, status = os.waitpid(process.pid, os.WUNTRACED)
                    self.assertTrue(os.WIFSTOPPED(status), f"the run did not stop ({status})")
                    journals = set(os.listdir(day_dir(work))) - outputs
                    self.assertEqual(len(journals), 1, journals)
                    journal = journals.pop()
                    self.assertTrue(is_journal(journal), journal)
                    if where == "staging":
                        held = set(os.listdir(os.path.join(day_dir(work), journal)))
                        self.assertLessEqual({protocol["granule_file"], protocol["index_file"]}, held)
                    lock = output(work, "lock_file")
                    self.assertEqual(lock_is_held(lock, protocol["run_lock_byte"]), run_locked)
                    self.assertEqual(lock_is_held(lock, protocol["pair_lock_byte"]), pair_locked)
                    other = max(protocol["run_lock_byte"], protocol["pair_lock_byte"]) + 1
                    self.assertFalse(lock_is_held(lock, other), "a byte the protocol does not use")
                finally:
                    os.kill(process.pid, signal.SIGCONT)
                    self.assertEqual(process.wait(timeout=120), 0)
                self.assertEqual(set(os.listdir(day_dir(work))), outputs)

    def test_lock_wait_is_sonde_matchs_default(self):
        help_text = run([MATCH_EXE, "--help"], TMP).stdout
        default = re.search(r"--lock-wait S .*?\(default (\d+)\)", help_text, re.S)
        self.assertIsNotNone(default, help_text)
        self.assertEqual(float(default.group(1)), TABLE["day_directory"]["lock_wait_seconds"])


class InputFiles(unittest.TestCase):
    def test_the_sample_writes_the_files_the_converter_reads(self):
        names = [f["name"] for f in TABLE["input_files"]]
        self.assertEqual([f["role"] for f in TABLE["input_files"]], ["before", "day", "after"])
        self.assertEqual(sorted(n for n in os.listdir(PLAIN) if n.endswith(".file")), sorted(names))
        # The transcript counts the day's soundings file by file, in the order of the list.
        labels = {"before": "Day before", "day": "Baseday", "after": "Day after"}
        for entry in TABLE["input_files"]:
            with self.subTest(file=entry["name"]):
                dates = [date_of(words) for words in records(os.path.join(PLAIN, entry["name"]))]
                counted = re.search(rf"^   {labels[entry['role']]}: +(\d+)$", TRANSCRIPT, re.M)
                self.assertEqual(int(counted.group(1)), dates.count(DAY))
                # The soundings of another day in the file are of the file's own day.
                others = {d for d in dates if d != DAY}
                if entry["day_offset"] != 0:
                    self.assertEqual(others, {int(DAYS[1 + entry["day_offset"]])})

    def test_the_converter_takes_the_offsets_for_the_days_around(self):
        offsets = {f["role"]: f["day_offset"] for f in TABLE["input_files"]}
        self.assertEqual(offsets["day"], 0)
        in_order = [DAYS[1 + offsets["before"]], DAYS[1], DAYS[1 + offsets["after"]]]
        self.assertNotIn("Warning", TRANSCRIPT)
        self.assertEqual(in_order, DAYS)
        work = sample_day(os.path.join(TMP, "shifted"), soundings=4)
        shifted = run([GRANULE_EXE, "20240113", DAYS[1], DAYS[2]], work).stdout
        self.assertIn("Warning: DAY_BEFORE 20240113 is not the day before 20240115", shifted)


class FileTypes(unittest.TestCase):
    def test_the_sample_files_are_of_the_decoded_type(self):
        types = TABLE["file_types"]
        for entry in TABLE["input_files"]:
            with self.subTest(file=entry["name"]):
                path = os.path.join(PLAIN, entry["name"])
                length = header_word(path, types["record_length_offset"])
                count = header_word(path, RECORD_COUNT_AT)
                header_length = header_word(path, HEADER_LENGTH_AT)
                self.assertGreater(count, 0)
                self.assertEqual(os.path.getsize(path), header_length + count * length)
                self.assertEqual(types["record_lengths"][str(length)], types["decoded_type"])

    def test_sonde_dump_gives_each_record_length_its_type(self):
        lengths = {int(k): v for k, v in TABLE["file_types"]["record_lengths"].items()}
        self.assertEqual(len(set(lengths.values())), len(lengths), "one type per length")
        cases = list(lengths.items()) + [(5000, None), (6502, None)]  # lengths of no type
        for length, code in cases:
            with self.subTest(record_length=length):
                path = os.path.join(TMP, f"header-{length}.file")
                header = bytearray(32)
                struct.pack_into("<i", header, HEADER_LENGTH_AT, len(header))
                struct.pack_into("<i", header, TABLE["file_types"]["record_length_offset"], length)
                with open(path, "wb") as f:
                    f.write(header)
                dumped = json.loads(run([DUMP_EXE, "--json", path], TMP).stdout)
                self.assertEqual(dumped["header"]["record_length"], length)
                self.assertEqual(dumped["header"]["file_type"], code)


class Variables(unittest.TestCase):
    def test_every_variable_has_the_granules_type_and_dimensions(self):
        variables = TABLE["variables"]
        self.assertEqual(list(variables), list(GRANULE["values"]))
        for name, info in variables.items():
            with self.subTest(variable=name):
                expected = "string" if info["type"] == "string" else NUMPY_TYPES[info["type"]]
                self.assertEqual(GRANULE["types"][name], expected)
                self.assertEqual(GRANULE["dims"][name], info["dimensions"])

    def test_dimensions_are_the_granules(self):
        names = TABLE["dimensions"]
        self.assertEqual(set(names), {"rows", "levels", "lpw", "tropopause", "gfs"})
        self.assertEqual(set(names.values()), set(GRANULE["sizes"]))
        self.assertEqual(GRANULE["sizes"][names["rows"]], SOUNDINGS)
        for name, dims in GRANULE["dims"].items():
            self.assertEqual(dims[0], names["rows"], name)
        # Each profile dimension by a variable of the granule that runs over it.
        for key, variable in (("levels", "standard_or_significant_level_flag"),
                              ("lpw", "layer_precipitable_water"),
                              ("tropopause", "reported_tropopause_pressure"),
                              ("gfs", "gfs_analysis_pressure")):
            with self.subTest(dimension=key):
                self.assertEqual(GRANULE["dims"][variable], [names["rows"], names[key]])
        for name, dims in INDEX["dims"].items():
            self.assertEqual(dims, [names["rows"]], name)

    def test_marker_attributes_give_the_missing_markers(self):
        for type_name, attribute in TABLE["marker_attributes"].items():
            with self.subTest(type=type_name):
                self.assertIn(type_name, NUMPY_TYPES)
                self.assertEqual(float(GRANULE["globals"][attribute]),
                                 TABLE["missing_markers"][type_name])

    def test_fill_values_are_the_netcdf_librarys(self):
        self.assertEqual(set(TABLE["fill_values"]), set(NUMPY_TYPES))
        for type_name, fill in TABLE["fill_values"].items():
            with self.subTest(type=type_name):
                library = netCDF4.default_fillvals[NUMPY_TYPES[type_name]]
                self.assertEqual(fill, library)
                self.assertEqual(type(fill), type(library))

    def test_rows_of_an_undecoded_file_hold_the_fill_values(self):
        # raob_after.file replaced by a file of 6000-byte records: its soundings of the
        # day are counted, never decoded, and their rows keep the library's fill values.
        work = sample_day(os.path.join(TMP, "reserved"))
        length = next(int(k) for k, v in TABLE["file_types"]["record_lengths"].items()
                      if v != TABLE["file_types"]["decoded_type"] and int(k) >= 76)
        reserved = 3
        header = bytearray(32)
        struct.pack_into("<i", header, HEADER_LENGTH_AT, len(header))
        struct.pack_into("<i", header, TABLE["file_types"]["record_length_offset"], length)
        struct.pack_into("<i", header, RECORD_COUNT_AT, reserved)
        after = next(f["name"] for f in TABLE["input_files"] if f["role"] == "after")
        with open(os.path.join(work, after), "wb") as f:
            f.write(header)
            for _ in range(reserved):
                words = [0] * (length // 2)
                words[DATE_WORDS] = [DAY // 10000, DAY // 100 % 100, DAY % 100]
                f.write(struct.pack(f"<{len(words)}h", *words))
        run([GRANULE_EXE, *DAYS], work)
        granule = read_all(output(work, "granule_file"))
        for name, info in TABLE["variables"].items():
            if info["type"] == "string":
                continue
            with self.subTest(variable=name):
                rows = granule["values"][name][-reserved:]
                self.assertTrue(np.all(rows == np.asarray(TABLE["fill_values"][info["type"]],
                                                          rows.dtype)), rows)

    def test_standard_pressures_are_the_standard_levels_of_the_soundings(self):
        # The sample's soundings, each with a temperature at every standard level (the
        # sample's balloons burst below the highest ones), so that every row holds all
        # 18 standard levels.
        pressures = TABLE["standard_pressures"]
        self.assertEqual(len(pressures), 18)
        work = os.path.join(TMP, "all-standard-levels")
        shutil.copytree(PLAIN, work, ignore=shutil.ignore_patterns(
            TABLE["day_directory"]["output_directory"]))
        os.makedirs(os.path.join(work, TABLE["day_directory"]["output_directory"]))
        for entry in TABLE["input_files"]:
            path = os.path.join(work, entry["name"])
            header_length = header_word(path, HEADER_LENGTH_AT)
            with open(path, "rb") as f:
                head = f.read(header_length)
            rewritten = []
            for words in records(path):
                words = list(words)
                words[STD_TEMPERATURE_WORD:STD_TEMPERATURE_WORD + 18] = [-500] * 18
                rewritten.append(struct.pack(f"<{len(words)}h", *words))
            with open(path, "wb") as f:
                f.write(head + b"".join(rewritten))
        run([GRANULE_EXE, *DAYS], work)
        granule = read_all(output(work, "granule_file"))
        flag = granule["values"]["standard_or_significant_level_flag"]
        standard = standard_level_value(granule)
        for row in range(SOUNDINGS):
            with self.subTest(row=row):
                levels = granule["values"]["pressure"][row][flag[row] == standard]
                self.assertEqual(sorted(levels.tolist(), reverse=True), [float(p) for p in pressures])
        self.assertEqual(pressures, sorted(pressures, reverse=True))

    def test_kinds(self):
        for name, info in TABLE["variables"].items():
            with self.subTest(variable=name):
                kind = info["kind"]
                self.assertIn(kind, KINDS)
                cf = info["cf_attributes"]
                levels = TABLE["dimensions"]["levels"] in info["dimensions"]
                if levels and "flag_values" in cf:
                    self.assertEqual(kind, "flag")
                if name in INDEX["values"] or info["type"] == "string":
                    self.assertEqual(kind, "identity")
                self.assertEqual(kind == "direction", cf.get("standard_name") == "wind_from_direction")
                if kind in ("flag", "count"):
                    self.assertIn(GRANULE["types"][name], ("i1", "i2", "i4"))
                # Codes and flags have units "1"; a quantity or a direction has units.
                if kind in ("continuous", "direction"):
                    self.assertNotIn(CF_UNITS[name], (None, "1"))
                if CF_UNITS[name] == "1":
                    self.assertIn(kind, ("flag", "count", "identity"))
        level_kinds = {name: info["kind"] for name, info in TABLE["variables"].items()
                       if TABLE["dimensions"]["levels"] in info["dimensions"]}
        self.assertEqual(level_kinds["wind_direction"], "direction")
        self.assertEqual(level_kinds["pressure"], "continuous")

    def test_bounds_hold_the_values_of_a_sample_day_in_the_granules_units(self):
        bounded = {name: info for name, info in TABLE["variables"].items() if "bounds" in info}
        self.assertIn("temperature", bounded)
        self.assertIn("water_vapor_mixing_ratio", bounded)
        for name, info in bounded.items():
            with self.subTest(variable=name):
                low, high = info["bounds"]
                self.assertLess(low, high)
                values = GRANULE["values"][name].astype("f8")
                present = values[values != TABLE["missing_markers"][info["type"]]]
                self.assertGreater(present.size, 0)
                self.assertGreaterEqual(present.min(), low)
                self.assertLessEqual(present.max(), high)


class Magnus(unittest.TestCase):
    def test_the_mixing_ratios_of_standard_levels_follow_from_their_dewpoints(self):
        m = TABLE["magnus"]
        offset = TABLE["variables"]["water_vapor_mixing_ratio"]["decoding"]["param"]
        flag = GRANULE["values"]["standard_or_significant_level_flag"]
        standard = standard_level_value(GRANULE)
        pressure = GRANULE["values"]["pressure"]
        wvmr = GRANULE["values"]["water_vapor_mixing_ratio"]
        names = [f["name"] for f in TABLE["input_files"]]
        checked = 0
        for row in range(0, SOUNDINGS, 7):
            trace = json.loads(run([DUMP_EXE, "--day", str(DAY), "--json", "--trace", str(row),
                                    *names], PLAIN).stdout)["trace"]
            with open(os.path.join(PLAIN, trace["file"]), "rb") as f:
                f.seek(trace["offset"])
                words = struct.unpack(f"<{trace['record_length'] // 2}h", f.read(trace["record_length"]))
            for n, p in enumerate(TABLE["standard_pressures"]):
                w = words[STD_DEWPOINT_WORD + n]
                level = np.flatnonzero((flag[row] == standard) & (pressure[row] == p))
                if w == MISSING_WORD or level.size != 1:
                    continue
                # The converter's arithmetic: the dewpoint in float, the rest in double,
                # each result rounded to float.
                dewpoint = np.float32(offset + w * 0.1)
                t = float(dewpoint) - m["zero_celsius_k"]
                e = np.float32(m["e0_hpa"] * math.exp(t / (t + m["b_celsius"]) * m["a"]))
                d = np.float32(np.float32(p) - e)
                expected = np.float32(m["epsilon_g_per_kg"] * float(e) / float(d))
                with self.subTest(row=row, pressure=p):
                    np.testing.assert_allclose(wvmr[row, level[0]], expected, rtol=1e-6)
                checked += 1
        self.assertGreater(checked, 20)


class MatchOutput(unittest.TestCase):
    def test_columns_are_sonde_matchs(self):
        columns = TABLE["match_output"]["columns"]
        positions = TABLE["match_output"]["position_columns"]
        track = os.path.join(TMP, "track.csv")
        with open(track, "w") as f:
            f.write("time,latitude,longitude\n2024-01-15T12:00:00Z,0,0\n")
        common = [MATCH_EXE, "--archive", os.path.join(PLAIN, TABLE["day_directory"]["output_directory"]),
                  "--track", track, "--radius-km", "20100", "--window-minutes", "1440"]
        cases = [([], columns), (["--at-pressure", "500"], columns + positions)]
        for options, expected in cases:
            with self.subTest(options=options):
                csv = run(common + options, TMP).stdout.splitlines()
                self.assertEqual(csv[0].split(","), expected)
                self.assertGreater(len(csv), 1, "no match to read the JSON keys of")
                records = json.loads(run(common + options + ["--format", "json"], TMP).stdout)
                self.assertEqual(list(records[0]), expected)
                # Each column's type as sonde-match writes its values.
                described = TABLE["match_output"]["descriptions"]
                self.assertEqual(sorted(described), sorted(columns + positions))
                for name in expected:
                    value, kind = records[0][name], described[name]["type"]
                    self.assertIn(described[name]["role"],
                                  ("match", "sounding", "observation", "position"))
                    self.assertTrue(described[name]["long_name"])
                    with self.subTest(column=name, type=kind, value=value):
                        if kind == "integer":
                            self.assertIs(type(value), int)
                        elif kind == "real":
                            self.assertIn(type(value), (int, float))
                        elif kind == "text":
                            self.assertIsInstance(value, str)
                        else:
                            self.assertEqual(kind, "time")
                            self.assertRegex(value, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit("usage: test_variables_json.py SONDE_GRANULE SONDE_SAMPLE SONDE_DUMP SONDE_MATCH "
                 "SONDE_STALLED_COMMIT")
    GRANULE_EXE, SAMPLE_EXE, DUMP_EXE, MATCH_EXE, STALLED_COMMIT_EXE = \
        (os.path.realpath(p) for p in sys.argv[1:6])
    path = os.environ.get("SONDE_VARIABLES_JSON")
    if not path or not os.path.exists(path):
        sys.exit("SONDE_VARIABLES_JSON names no variables.json")
    with open(path) as table:
        TABLE = json.load(table)
    unittest.main(argv=sys.argv[:1] + sys.argv[6:], verbosity=2)
