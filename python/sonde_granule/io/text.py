"""Text read from files, decoded tolerantly: station ids and attributes are data.

A granule's strings are bytes written by whatever made the inputs: a byte that
is not UTF-8 must not end a program. Undecodable bytes become ``\\xNN`` escapes,
so the text stays printable and says which byte it was.
"""

import os
import re

import numpy as np


def decode(value):
    """A text value as str: bytes decoded as UTF-8 with \\xNN for bytes that are not."""
    if isinstance(value, (bytes, bytearray, np.bytes_)):
        return bytes(value).decode("utf-8", errors="backslashreplace")
    return str(value)


def station_id(value):
    """A station id without its blank or NUL padding; "" for a row without a sounding."""
    return decode(value).rstrip(" \0")


def station_ids(values):
    """Station ids (any array-like of str or bytes) as an object array of the same shape."""
    array = np.asarray(values, dtype=object)
    flat = array.ravel()
    # The types of the values, found without a Python step a value.
    kinds = set(map(type, flat))
    if flat.size and kinds == {str}:
        return np.char.rstrip(np.array(list(flat), dtype=str), " \0").astype(object).reshape(
            array.shape)
    if flat.size and kinds == {bytes}:
        # As station_id does, a value at a time: six times as fast as numpy.char's
        # decode and strip of the whole array (1.2 ms for a day of 2,400 ids).
        out = np.empty(flat.size, dtype=object)
        out[:] = [value.decode("utf-8", "backslashreplace").rstrip(" \0") for value in flat]
        return out.reshape(array.shape)
    out = np.array([station_id(value) for value in flat], dtype=object)
    return out.reshape(array.shape)


def utf8_chars(values, length):
    """Text values (str or bytes) as the characters of a char variable (values, length):
    UTF-8, cut at a character's boundary to at most ``length`` bytes, NUL-padded, as
    an S1 array to write with netCDF4's automatic conversion off (numpy's and
    netCDF4's own conversions of str take ASCII alone)."""
    return utf8_cut(utf8_bytes(values), length).view("S1")


def utf8_bytes(values):
    """Text values (str or bytes, bytes decoded as :func:`decode` does) as the rows of
    a uint8 array (values, longest), UTF-8, NUL-padded: ASCII text all at once,
    other text value by value. A NUL at the end of a value is padding."""
    flat = np.asarray(values, dtype=object).ravel()
    encoded = None
    if set(map(type, flat)) <= {str}:
        try:
            encoded = np.asarray(flat.astype(str).astype(bytes))
        except UnicodeEncodeError:
            pass
    if encoded is None:
        encoded = np.array([decode(value).encode("utf-8") for value in flat], dtype=bytes)
    width = max(encoded.dtype.itemsize, 1)
    return np.ascontiguousarray(encoded, dtype=f"S{width}").view(np.uint8).reshape(flat.size, width)


def utf8_cut(chars, length):
    """Rows of UTF-8 bytes (n, width), NUL-padded, cut to ``length`` bytes at a
    character's boundary: a character the cut would split is left out whole, as
    ``text.encode()[:length].decode(errors="ignore")`` leaves it. A new (n, length)
    array."""
    chars = np.asarray(chars, dtype=np.uint8)
    out = np.zeros((chars.shape[0], length), dtype=np.uint8)
    kept = min(length, chars.shape[1])
    out[:, :kept] = chars[:, :kept]
    if chars.shape[1] > length:
        # A continuation byte (10xxxxxx) just past the cut: the character it belongs to
        # begins at the last byte before it that is not one, and goes.
        continuation = (chars[:, :length + 1] & 0xC0) == 0x80
        split = np.flatnonzero(continuation[:, length])
        if split.size:
            begins = length - np.argmax(~continuation[split, ::-1], axis=1)
            out[split] = np.where(np.arange(length)[None, :] < begins[:, None], out[split], 0)
    return out


def argument(value):
    """A command-line argument as the text of :func:`decode`: bytes that are not UTF-8
    (which Python's arguments hold as surrogates) as \\xNN, as in a granule's station ids."""
    return decode(os.fsencode(value)) if isinstance(value, str) else decode(value)


# Characters that a terminal or a reader of lines takes as more than text: the C0
# and C1 controls, DEL, the line and paragraph separators and the bidirectional
# overrides and isolates.
_CONTROLS = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069]")
_NAMED = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def _escaped(match):
    character = match.group()
    if character in _NAMED:
        return _NAMED[character]
    code = ord(character)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def printable(value):
    """Text read from a file, fit for a line of text output or a terminal: every
    control character written as an escape (LF as \\n, CR as \\r, TAB as \\t, ESC
    as \\x1b, U+2028 as \\u2028), the rest unchanged."""
    return _CONTROLS.sub(_escaped, decode(value))


# The first characters that make a spreadsheet read a cell as a formula.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def spreadsheet_safe(value):
    """A text field of a CSV file that a spreadsheet shows as text: one that begins
    with =, +, -, @, TAB or CR gets a leading single quote (a lone "-", the mark of
    no value, is no formula and stays). For text fields only: numbers (-3.5) are
    written as they are."""
    text = decode(value)
    return "'" + text if text.startswith(FORMULA_STARTS) and text != "-" else text
