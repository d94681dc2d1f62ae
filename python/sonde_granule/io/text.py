"""Text read from files, decoded tolerantly: station ids and attributes are data.

A granule's strings are bytes written by whatever made the inputs: a byte that
is not UTF-8 must not end a program. Undecodable bytes become ``\\xNN`` escapes,
so the text stays printable and says which byte it was.
"""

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
    if flat.size and all(type(value) is str for value in flat):
        return np.char.rstrip(np.array(list(flat), dtype=str), " \0").astype(object).reshape(
            array.shape)
    if flat.size and all(type(value) is bytes for value in flat):
        # Bytes that are all UTF-8 (every granule so far): decoded by numpy at once.
        try:
            texts = np.char.rstrip(np.char.decode(np.array(list(flat), dtype=bytes), "utf-8"),
                                   " \0")
            return texts.astype(object).reshape(array.shape)
        except UnicodeDecodeError:
            pass
    out = np.array([station_id(value) for value in flat], dtype=object)
    return out.reshape(array.shape)


def strings(variable):
    """The values of a netCDF4 string variable as station ids, decoded tolerantly:
    netCDF4-python decodes strings as strict UTF-8, so one byte that is not UTF-8
    ends its read; then the bytes are read again through the same handle."""
    try:
        return station_ids(variable[...])
    except UnicodeDecodeError:
        from .netcdf_library import raw_strings

        return station_ids([value or b"" for value in raw_strings(variable).ravel()]).reshape(
            variable.shape)
