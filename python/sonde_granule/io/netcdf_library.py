"""The few calls of the netCDF C library that reading a granule whole takes, through ctypes.

netCDF4-python's Dataset makes an object of each of a granule's 139 variables
when it opens the file, which takes about twice the library's own time to open
it; a program that reads a few variables of many granules (sonde-inventory over
a year of days) reads them through these calls instead. Only
:mod:`.granule` opens files with them. Every failure is an ``OSError`` with the
library's message; calls are serialised by one lock (the library is not
thread-safe).
"""

import ctypes
import ctypes.util
import functools
import math
import os
import threading

import numpy as np

NC_NOWRITE = 0
NC_GLOBAL = -1
NC_MAX_NAME = 256
# The netCDF types the granules use, and numpy's type of each.
NC_BYTE, NC_CHAR, NC_SHORT, NC_INT, NC_FLOAT, NC_DOUBLE, NC_STRING = 1, 2, 3, 4, 5, 6, 12
NUMPY_TYPES = {NC_BYTE: np.int8, NC_SHORT: np.int16, NC_INT: np.int32, NC_FLOAT: np.float32,
               NC_DOUBLE: np.float64}

LOCK = threading.Lock()


@functools.lru_cache(maxsize=None)
def library():
    """libnetcdf, as netCDF4-python links it."""
    name = ctypes.util.find_library("netcdf")
    if name is None:
        raise OSError("the netCDF library (libnetcdf) is not found")
    loaded = ctypes.CDLL(name)
    loaded.nc_strerror.restype = ctypes.c_char_p
    return loaded


def check(status):
    if status != 0:
        raise OSError(library().nc_strerror(status).decode(errors="replace"))


class File:
    """An open netCDF file: ``with File(path) as nc:``; closed on leaving."""

    def __init__(self, path):
        self.ncid = ctypes.c_int()
        with LOCK:
            check(library().nc_open(os.fsencode(path), NC_NOWRITE, ctypes.byref(self.ncid)))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        with LOCK:
            library().nc_close(self.ncid)

    def dimensions(self):
        """name -> length of every dimension."""
        lib = library()
        count = ctypes.c_int()
        with LOCK:
            check(lib.nc_inq_ndims(self.ncid, ctypes.byref(count)))
            ids = (ctypes.c_int * max(count.value, 1))()
            check(lib.nc_inq_dimids(self.ncid, ctypes.byref(count), ids, 0))
            out = {}
            for dimid in ids[:count.value]:
                name, length = ctypes.create_string_buffer(NC_MAX_NAME + 1), ctypes.c_size_t()
                check(lib.nc_inq_dim(self.ncid, dimid, name, ctypes.byref(length)))
                out[name.value.decode(errors="replace")] = length.value
        return out

    def variable_names(self):
        """The names of every variable, in the file's order (a group's variable ids
        are 0 to the number of variables less one)."""
        lib = library()
        count = ctypes.c_int()
        names = []
        with LOCK:
            check(lib.nc_inq_nvars(self.ncid, ctypes.byref(count)))
            for varid in range(count.value):
                text = ctypes.create_string_buffer(NC_MAX_NAME + 1)
                check(lib.nc_inq_varname(self.ncid, varid, text))
                names.append(text.value.decode(errors="replace"))
        return names

    def variable(self, name):
        """(varid, netCDF type, dimension names) of a variable, or None when there is none."""
        lib = library()
        varid, kind, ndims = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        with LOCK:
            if lib.nc_inq_varid(self.ncid, name.encode(), ctypes.byref(varid)) != 0:
                return None
            check(lib.nc_inq_vartype(self.ncid, varid, ctypes.byref(kind)))
            check(lib.nc_inq_varndims(self.ncid, varid, ctypes.byref(ndims)))
            dimids = (ctypes.c_int * max(ndims.value, 1))()
            check(lib.nc_inq_vardimid(self.ncid, varid, dimids))
            names = []
            for dimid in dimids[:ndims.value]:
                text = ctypes.create_string_buffer(NC_MAX_NAME + 1)
                check(lib.nc_inq_dimname(self.ncid, dimid, text))
                names.append(text.value.decode(errors="replace"))
        return varid.value, kind.value, tuple(names)

    def values(self, varid, kind, shape):
        """A numeric variable's values, whole, as a numpy array of shape; for a string
        variable the bytes of each value (None where there is none)."""
        lib = library()
        count = math.prod(shape)
        if kind == NC_STRING:
            texts = (ctypes.c_char_p * max(count, 1))()
            with LOCK:
                check(lib.nc_get_var_string(self.ncid, varid, texts))
                try:
                    out = [texts[i] for i in range(count)]
                finally:
                    lib.nc_free_string(ctypes.c_size_t(count), texts)
            return np.array(out, dtype=object).reshape(shape)
        if kind not in NUMPY_TYPES:
            raise OSError(f"variable of netCDF type {kind}, which a granule does not have")
        out = np.empty(shape, dtype=NUMPY_TYPES[kind])
        if count:
            with LOCK:
                check(lib.nc_get_var(self.ncid, varid, out.ctypes.data_as(ctypes.c_void_p)))
        return out

    def attributes(self):
        """The global attributes: text (char or string) as bytes, numbers as numpy arrays
        (a single value as a scalar)."""
        lib = library()
        count = ctypes.c_int()
        out = {}
        with LOCK:
            check(lib.nc_inq_natts(self.ncid, ctypes.byref(count)))
            for number in range(count.value):
                name = ctypes.create_string_buffer(NC_MAX_NAME + 1)
                check(lib.nc_inq_attname(self.ncid, NC_GLOBAL, number, name))
                kind, length = ctypes.c_int(), ctypes.c_size_t()
                check(lib.nc_inq_att(self.ncid, NC_GLOBAL, name, ctypes.byref(kind),
                                     ctypes.byref(length)))
                out[name.value.decode(errors="replace")] = self._attribute(
                    name, kind.value, length.value)
        return out

    def _attribute(self, name, kind, length):
        lib = library()
        if kind == NC_CHAR:
            text = ctypes.create_string_buffer(length + 1)
            check(lib.nc_get_att_text(self.ncid, NC_GLOBAL, name, text))
            return text.raw[:length].rstrip(b"\0")
        if kind == NC_STRING:
            texts = (ctypes.c_char_p * max(length, 1))()
            check(lib.nc_get_att_string(self.ncid, NC_GLOBAL, name, texts))
            try:
                values = [texts[i] or b"" for i in range(length)]
            finally:
                lib.nc_free_string(ctypes.c_size_t(length), texts)
            return values[0] if length == 1 else values
        if kind not in NUMPY_TYPES:
            return None
        values = np.empty(length, dtype=NUMPY_TYPES[kind])
        if length:
            check(lib.nc_get_att(self.ncid, NC_GLOBAL, name, values.ctypes.data_as(ctypes.c_void_p)))
        return values[0] if length == 1 else values


def raw_strings(variable):
    """The values of a netCDF4-python string variable as bytes, read again through the
    same handle (its group and variable ids): netCDF4-python decodes them as strict
    UTF-8, and one byte that is not UTF-8 ends its read."""
    handle = File.__new__(File)
    handle.ncid = ctypes.c_int(variable._grp._grpid)
    return handle.values(variable._varid, NC_STRING, variable.shape)
