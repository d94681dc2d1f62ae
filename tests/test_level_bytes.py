"""sonde-levels' text and standard levels made on whole arrays: the characters of the
profile and station ids (calc/profile_id.profile_id_chars, io/text.utf8_chars) and
the standard levels picked from a granule's raw values (calc/profiles.at_standard_levels
with a mask).

Usage: test_level_bytes.py  (with the package on PYTHONPATH and SONDE_VARIABLES_JSON
naming the variable table)
Exits 77 (skipped) when python3-numpy is missing.

The expected texts are written out by hand from the rules of the ids (STATION_
yyyymmddThhmmssZ, _rROW for a repeated id, STATION_DAY_rROW without a launch time)
and of UTF-8 (a character of 2, 3 or 4 bytes is cut whole or not at all); the
expected levels are read off the rows by hand.
"""

import sys
import unittest

try:
    import numpy as np
except ImportError as error:
    print(f"SKIPPED: {error} (Debian python3-numpy)")
    sys.exit(77)

from sonde_granule.calc import profiles  # noqa: E402
from sonde_granule.calc.profile_id import profile_id_chars  # noqa: E402
from sonde_granule.io import granule, table, text  # noqa: E402

NAN = np.nan
DAY = 20240115


def texts(chars):
    """The rows of a char array as bytes without their NUL padding."""
    return [bytes(row).rstrip(b"\0") for row in np.asarray(chars).view(np.uint8)]


class CharactersOfText(unittest.TestCase):
    # (the text, the bytes kept within the length, the length)
    CASES = [
        ("72469", b"72469", 8),
        ("12345678", b"12345678", 8),  # exactly the length
        ("123456789", b"12345678", 8),
        ("", b"", 8),
        ("1234567\u00e9", b"1234567", 8),  # e acute, 2 bytes, split by the cut: left out
        ("123456\u00e9", "123456\u00e9".encode(), 8),  # ends at the cut: kept
        ("\u00e91234567", "\u00e9123456".encode(), 8),
        ("12345\u20ac", b"12345", 7),  # the euro sign, 3 bytes, cut after its second
        ("1234\u20ac", "1234\u20ac".encode(), 7),
        ("1234\U0001d11e", b"1234", 7),  # a 4-byte character cut after its third byte
        ("\U0001d11e\U0001d11e", "\U0001d11e".encode(), 5),
        ("\u6771\u4eac", "\u6771".encode(), 5),  # two 3-byte characters
        ("A\0B", b"A\0B", 8),  # a NUL within the text stays
        (b"\xff1234", b"\\xff1234", 8),  # a byte that is not UTF-8, as \xNN
        (b"\xff12345", b"\\xff1234", 8),
        (b"\xc3\xa9", "\u00e9".encode(), 8),  # UTF-8 bytes
    ]

    def test_each_text_alone_and_all_together(self):
        for value, want, length in self.CASES:
            with self.subTest(value=value, length=length):
                chars = text.utf8_chars([value], length)
                self.assertEqual(chars.shape, (1, length))
                self.assertEqual(chars.dtype, np.dtype("S1"))
                self.assertEqual(texts(chars), [want])
        # All at once: ASCII and other text, str and bytes mixed in one array.
        for length in (5, 7, 8):
            cases = [case for case in self.CASES if case[2] == length]
            self.assertEqual(texts(text.utf8_chars([c[0] for c in cases], length)),
                             [c[1] for c in cases])

    def test_no_values(self):
        self.assertEqual(text.utf8_chars([], 8).shape, (0, 8))


def launches(*values):
    return np.array([v or "NaT" for v in values], dtype="datetime64[s]")


class ProfileIdCharacters(unittest.TestCase):
    # (what the rows show, station ids, launch times, rows, the ids, length)
    CASES = [
        ("one sounding", ["72469"], launches("2024-01-15T12:00:00"), [0],
         [b"72469_20240115T120000Z"], 40),
        ("every digit of the time", ["1"], launches("2024-11-28T23:59:58"), [4],
         [b"1_20241128T235958Z"], 40),
        ("before 1970 and before year 1000", ["A", "B"],
         launches("1969-12-31T23:59:59", "0999-02-03T04:05:06"), [0, 1],
         [b"A_19691231T235959Z", b"B_09990203T040506Z"], 40),
        ("a leap day, stations of different lengths", ["7", "12345678"],
         launches("2024-02-29T00:00:01", "2024-02-29T00:00:01"), [0, 1],
         [b"7_20240229T000001Z", b"12345678_20240229T000001Z"], 40),
        ("two rows of one launch carry their rows", ["72469", "72469", "72470"],
         launches("2024-01-15T00:00:00", "2024-01-15T00:00:00", "2024-01-15T00:00:00"), [7, 12, 3],
         [b"72469_20240115T000000Z_r7", b"72469_20240115T000000Z_r12", b"72470_20240115T000000Z"],
         40),
        ("no launch time", ["72469", "72469"], launches(None, "2024-01-15T06:00:00"), [5, 6],
         [b"72469_20240115_r5", b"72469_20240115T060000Z"], 40),
        ("no launch time, no station", [""], launches(None), [9], [b"_20240115_r9"], 40),
        ("not ASCII", ["\u00e91234"], launches("2024-01-15T12:00:00"), [0],
         ["\u00e91234_20240115T120000Z".encode()], 40),
        ("cut at the length", ["72469"], launches("2024-01-15T12:00:00"), [0],
         [b"72469_2024011"], 13),
        ("a long station cut within a character", ["\u20ac" * 14], launches("2024-01-15T12:00:00"),
         [0], [("\u20ac" * 13).encode()], 40),
    ]

    def test_hand_written_ids(self):
        for what, stations, times, rows, want, length in self.CASES:
            with self.subTest(what):
                chars = profile_id_chars(np.array(stations, dtype=object), times, DAY,
                                         np.array(rows), length)
                self.assertEqual(chars.shape, (len(stations), length))
                self.assertEqual(texts(chars), want)

    def test_no_rows(self):
        chars = profile_id_chars(np.array([], dtype=object), launches(), DAY, np.array([]), 40)
        self.assertEqual(chars.shape, (0, 40))


class StandardLevelsOfRawValues(unittest.TestCase):
    """at_standard_levels given the granule's raw values and a mask: only the values
    looked at are masked, and the outcome is the one of masked arrays."""

    FLOAT_MARKER = table.missing_marker("float")
    BYTE_MARKER = table.missing_marker("byte")

    def rows(self):
        m, b = self.FLOAT_MARKER, self.BYTE_MARKER
        s = profiles.STANDARD_LEVEL
        # Row 0: 1000 hPa standard with a missing temperature; 850 standard, 290 K;
        # 700 flagged standard with a missing pressure; 500 standard, 250 K.
        # Row 1: 1000 hPa with a missing kind; 925 standard, an impossible 400 K.
        pressures = np.array([[1000, 850, m, 500], [1000, 925, m, m]], dtype=np.float32)
        kinds = np.array([[s, s, s, s], [b, s, b, b]], dtype=np.int8)
        temperature = np.array([[m, 290, 280, 250], [300, 400, m, m]], dtype=np.float32)
        return kinds, pressures, temperature

    def levels(self, mask, keep_impossible, attrs):
        kinds, pressures, temperature = self.rows()
        if mask:
            chosen = lambda raw: granule.masked(raw, attrs)  # noqa: E731
        else:
            kinds, pressures, temperature = (granule.masked(a, attrs) for a in self.rows())
            chosen = None
        return profiles.at_standard_levels(kinds, pressures, temperature, names=["temperature"],
                                           outputs=["temperature"], rules=(),
                                           keep_impossible=keep_impossible, mask=chosen)

    def test_missing_values_are_never_taken_for_values(self):
        where = {p: k for k, p in enumerate(profiles.STANDARD_PRESSURES.tolist())}
        for keep in (False, True):
            expected = np.full((2, 18), NAN)
            expected[0, where[850.0]] = 290
            expected[0, where[500.0]] = 250
            if keep:
                expected[1, where[925.0]] = 400
            for mask in (True, False):
                with self.subTest(keep_impossible=keep, mask=mask):
                    np.testing.assert_array_equal(self.levels(mask, keep, {}), expected)

    def test_a_marker_announced_by_the_granule(self):
        # A granule that announces 500 as its missing float: the 500 hPa level has no
        # pressure, and 290 K is no value.
        attrs = {table.marker_attribute("float"): "500"}
        where = {p: k for k, p in enumerate(profiles.STANDARD_PRESSURES.tolist())}
        for mask in (True, False):
            with self.subTest(mask=mask):
                out = self.levels(mask, True, attrs)
                self.assertTrue(np.isnan(out[0, where[500.0]]))
                self.assertEqual(out[0, where[850.0]], 290)
                # The granule's own marker is a value then: out of bounds, but kept.
                self.assertEqual(out[0, where[1000.0]], self.FLOAT_MARKER)
        # One that announces the standard level's own code as its missing byte: no
        # level is flagged standard.
        attrs = {table.marker_attribute("byte"): str(profiles.STANDARD_LEVEL)}
        for mask in (True, False):
            with self.subTest(mask=mask, marker="byte"):
                self.assertTrue(np.isnan(self.levels(mask, True, attrs)).all())


if __name__ == "__main__":
    unittest.main(verbosity=2)
