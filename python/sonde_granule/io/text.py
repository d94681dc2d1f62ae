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
    out = np.array([station_id(value) for value in array.ravel()], dtype=object)
    return out.reshape(array.shape)


def _netcdf_library():
    import ctypes
    import ctypes.util

    name = ctypes.util.find_library("netcdf")
    if name is None:
        raise OSError("the netCDF library is not found")
    library = ctypes.CDLL(name)
    library.nc_strerror.restype = ctypes.c_char_p
    return library


def strings(variable):
    """The values of a netCDF4 string variable as text, decoded tolerantly.

    netCDF4-python decodes strings as strict UTF-8, so one byte that is not
    UTF-8 ends the read; then the bytes are read again through the netCDF
    library the variable is open in (the same handle) and decoded by
    :func:`decode`."""
    try:
        return station_ids(variable[...])
    except UnicodeDecodeError:
        pass
    import ctypes

    library = _netcdf_library()
    count = int(np.prod(variable.shape))
    values = (ctypes.c_char_p * max(count, 1))()
    status = library.nc_get_var_string(variable._grp._grpid, variable._varid, values)
    if status != 0:
        raise OSError(library.nc_strerror(status).decode(errors="replace"))
    try:
        texts = [station_id(values[i] or b"") for i in range(count)]
    finally:
        library.nc_free_string(ctypes.c_size_t(count), values)
    return np.array(texts, dtype=object).reshape(variable.shape)
