"""The few calls of the netCDF C library that reading a granule takes, through ctypes.

netCDF4-python's Dataset makes an object of each of a granule's 139 variables
when it opens the file, which takes about twice the library's own time to open
it; a program that reads a few variables of many granules (sonde-inventory over
a year of days) and the xarray engine read them through these calls instead:
whole variables, slabs of them (:meth:`File.outer`, the outer indexing xarray
asks of a backend), their attributes and the global ones. Only :mod:`.granule`
opens files with them. Every failure is an ``OSError`` with the library's
message; every call is serialised by one lock (the library is not thread-safe:
dask reads from several threads).
"""

import collections
import ctypes
import ctypes.util
import functools
import math
import operator
import os
import re
import sys
import threading

import numpy as np

NC_NOWRITE = 0
NC_GLOBAL = -1
NC_MAX_NAME = 256
NC_MAX_VAR_DIMS = 1024
# The netCDF types the granules use, and numpy's type of each.
NC_BYTE, NC_CHAR, NC_SHORT, NC_INT, NC_FLOAT, NC_DOUBLE, NC_STRING = 1, 2, 3, 4, 5, 6, 12
NC_UBYTE, NC_USHORT, NC_UINT, NC_INT64, NC_UINT64 = 7, 8, 9, 10, 11
NUMPY_TYPES = {NC_BYTE: np.int8, NC_SHORT: np.int16, NC_INT: np.int32, NC_FLOAT: np.float32,
               NC_DOUBLE: np.float64, NC_UBYTE: np.uint8, NC_USHORT: np.uint16,
               NC_UINT: np.uint32, NC_INT64: np.int64, NC_UINT64: np.uint64}

# Reentrant: a handle dropped by the garbage collector while this thread is in a
# call (between two of the library's) is closed at once, not waited for forever.
LOCK = threading.RLock()


# A libnetcdf mapped into the process: the system's (libnetcdf.so.19) or the copy a
# netCDF4 wheel bundles under a name of its own (libnetcdf-<hash>.so.19).
_LIBNETCDF = re.compile(r"libnetcdf(-[0-9a-f]+)?\.so(\.[0-9]+)*")


def mapped_library():
    """The path of the libnetcdf this process has loaded, from /proc/self/maps; None
    when there is none (or no /proc)."""
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                fields = line.split(maxsplit=5)
                if len(fields) == 6:
                    path = fields[5].rstrip("\n")
                    if _LIBNETCDF.fullmatch(os.path.basename(path)):
                        return path
    except OSError:
        pass
    return None


@functools.lru_cache(maxsize=None)
def library():
    """libnetcdf, the one netCDF4-python uses: the one it has loaded when it is
    imported (a wheel's own copy, never a second library beside it), else the
    system's, else the one importing netCDF4 loads."""
    name = mapped_library() if "netCDF4" in sys.modules else None
    name = name or ctypes.util.find_library("netcdf")
    if name is None:
        try:
            import netCDF4  # noqa: F401  (a wheel's library, where the system has none)
        except ImportError:
            pass
        else:
            name = mapped_library()
    if name is None:
        raise OSError("the netCDF library (libnetcdf) is not found: install Debian's "
                      "python3-netcdf4, or netCDF4 with pip")
    loaded = ctypes.CDLL(name)
    loaded.nc_strerror.restype = ctypes.c_char_p
    return loaded


def check(status):
    if status != 0:
        raise OSError(library().nc_strerror(status).decode(errors="replace"))


class Variable(collections.namedtuple("Variable", "name varid kind dimensions shape")):
    """A variable of an open file: its name, id, netCDF type, dimension names and shape."""

    __slots__ = ()

    @property
    def dtype(self):
        """numpy's type of the values: object for strings, S1 for characters."""
        if self.kind == NC_STRING:
            return np.dtype(object)
        if self.kind == NC_CHAR:
            return np.dtype("S1")
        if self.kind not in NUMPY_TYPES:
            raise OSError(f"variable {self.name} of netCDF type {self.kind}, "
                          "which a granule does not have")
        return np.dtype(NUMPY_TYPES[self.kind])


class File:
    """An open netCDF file: ``with File(path) as nc:``; closed on leaving, or by
    :meth:`close` (closing again does nothing). Calls on a closed file raise OSError."""

    def __init__(self, path):
        ncid = ctypes.c_int()
        with LOCK:
            check(library().nc_open(os.fsencode(path), NC_NOWRITE, ctypes.byref(ncid)))
        self.ncid = ncid

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        with LOCK:
            ncid, self.ncid = self.ncid, None
            if ncid is not None:
                library().nc_close(ncid)

    def _open_id(self):
        """The file's id; OSError once closed. Called with LOCK held."""
        if self.ncid is None:
            raise OSError("the netCDF file is closed")
        return self.ncid

    def dimensions(self):
        """name -> length of every dimension."""
        with LOCK:
            return dict(self._dimensions().values())

    def _dimensions(self):
        """dimension id -> (name, length) of every dimension. Called with LOCK held."""
        lib = library()
        ncid = self._open_id()
        count = ctypes.c_int()
        check(lib.nc_inq_ndims(ncid, ctypes.byref(count)))
        ids = (ctypes.c_int * max(count.value, 1))()
        check(lib.nc_inq_dimids(ncid, ctypes.byref(count), ids, 0))
        out = {}
        for dimid in ids[:count.value]:
            name, length = ctypes.create_string_buffer(NC_MAX_NAME + 1), ctypes.c_size_t()
            check(lib.nc_inq_dim(ncid, dimid, name, ctypes.byref(length)))
            out[dimid] = (name.value.decode(errors="replace"), length.value)
        return out

    def variable_names(self):
        """The names of every variable, in the file's order (a group's variable ids
        are 0 to the number of variables less one)."""
        lib = library()
        count = ctypes.c_int()
        names = []
        with LOCK:
            ncid = self._open_id()
            check(lib.nc_inq_nvars(ncid, ctypes.byref(count)))
            for varid in range(count.value):
                text = ctypes.create_string_buffer(NC_MAX_NAME + 1)
                check(lib.nc_inq_varname(ncid, varid, text))
                names.append(text.value.decode(errors="replace"))
        return names

    def variables(self, known=(), skip=()):
        """Every variable but those named in ``skip``, as a :class:`Variable`, in the
        file's order. The library reads a variable's metadata from HDF5 the first time
        it is asked about it by its id (about 30 microseconds a variable of a granule,
        4 ms for all 139), not when it is looked up by name: the names of ``known``
        (those the file is expected to have) are looked up by name, and only the
        variables kept, and those ``known`` does not name, are asked about by id."""
        lib = library()
        count, varid = ctypes.c_int(), ctypes.c_int()
        names = {}
        with LOCK:
            ncid = self._open_id()
            check(lib.nc_inq_nvars(ncid, ctypes.byref(count)))
            for name in known:
                if lib.nc_inq_varid(ncid, name.encode(), ctypes.byref(varid)) == 0:
                    names[varid.value] = name
            if len(names) < count.value:
                for number in range(count.value):
                    if number not in names:
                        text = ctypes.create_string_buffer(NC_MAX_NAME + 1)
                        check(lib.nc_inq_varname(ncid, number, text))
                        names[number] = text.value.decode(errors="replace")
            dimensions = self._dimensions()
            return [self._described(ncid, number, names[number], dimensions)
                    for number in sorted(names) if names[number] not in skip]

    def variable(self, name):
        """The :class:`Variable` of that name, or None when there is none."""
        varid = ctypes.c_int()
        with LOCK:
            ncid = self._open_id()
            if library().nc_inq_varid(ncid, name.encode(), ctypes.byref(varid)) != 0:
                return None
            return self._described(ncid, varid.value, name, self._dimensions())

    @staticmethod
    def _described(ncid, varid, name, dimensions):
        """The :class:`Variable` of an id (``dimensions``: those of :meth:`_dimensions`).
        Called with LOCK held."""
        kind, ndims = ctypes.c_int(), ctypes.c_int()
        dimids = (ctypes.c_int * NC_MAX_VAR_DIMS)()
        check(library().nc_inq_var(ncid, varid, None, ctypes.byref(kind), ctypes.byref(ndims),
                                   dimids, None))
        dims = [dimensions[dimid] for dimid in dimids[:ndims.value]]
        return Variable(name, varid, kind.value, tuple(d[0] for d in dims),
                        tuple(d[1] for d in dims))

    def values(self, variable):
        """A :class:`Variable`'s values, whole, as :meth:`slab` gives them."""
        return self.slab(variable.varid, variable.kind, (0,) * len(variable.shape),
                         variable.shape)

    def slab(self, varid, kind, start, count, stride=None):
        """The values of a variable from ``start`` on, ``count`` of them along each
        dimension, every ``stride``-th (default 1), as an array of shape count: a
        numpy array of the variable's type, or for a string variable an object array
        of the bytes of each value (b"" where the file has none). Without a stride
        the library reads unit strides (a NULL stride)."""
        lib = library()
        count = tuple(int(n) for n in count)
        size = math.prod(count)
        rank = max(len(count), 1)
        starts = (ctypes.c_size_t * rank)(*start)
        counts = (ctypes.c_size_t * rank)(*count)
        strides = None if stride is None else (ctypes.c_ssize_t * rank)(*stride)
        if kind == NC_STRING:
            texts = (ctypes.c_char_p * max(size, 1))()
            if size:
                with LOCK:
                    check(lib.nc_get_vars_string(self._open_id(), varid, starts, counts, strides,
                                                 texts))
                    try:
                        out = [texts[i] or b"" for i in range(size)]
                    finally:
                        lib.nc_free_string(ctypes.c_size_t(size), texts)
            else:
                out = []
            array = np.empty(size, dtype=object)
            array[:] = out
            return array.reshape(count)
        if kind == NC_CHAR:
            dtype = np.dtype("S1")
        elif kind in NUMPY_TYPES:
            dtype = np.dtype(NUMPY_TYPES[kind])
        else:
            raise OSError(f"variable of netCDF type {kind}, which a granule does not have")
        out = np.empty(count, dtype=dtype)
        if size:
            pointer = out.ctypes.data_as(ctypes.c_void_p)
            with LOCK:
                check(lib.nc_get_vars(self._open_id(), varid, starts, counts, strides, pointer))
        return out

    def outer(self, variable, key):
        """The values of ``variable`` (a :class:`Variable`) at ``key``, a tuple of one
        index a dimension as numpy takes them one dimension at a time (xarray's outer
        indexing): an integer, a slice, or an array of integers. Read as one slab:
        strided for a slice with a step, the range from the least to the greatest
        index for an array, then indexed in memory."""
        start, count, stride, then = outer_slab(key, variable.shape)
        values = self.slab(variable.varid, variable.kind, start, count, stride)
        return index_slab(values, then)

    def attributes(self, varid=NC_GLOBAL):
        """The global attributes, or a variable's: text (char or string) as bytes,
        several strings as a list of bytes, numbers as numpy arrays of their type
        (a single value as a numpy scalar), in the file's order."""
        lib = library()
        count = ctypes.c_int()
        out = {}
        with LOCK:
            ncid = self._open_id()
            check(lib.nc_inq_varnatts(ncid, varid, ctypes.byref(count)))
            for number in range(count.value):
                name = ctypes.create_string_buffer(NC_MAX_NAME + 1)
                check(lib.nc_inq_attname(ncid, varid, number, name))
                kind, length = ctypes.c_int(), ctypes.c_size_t()
                check(lib.nc_inq_att(ncid, varid, name, ctypes.byref(kind), ctypes.byref(length)))
                out[name.value.decode(errors="replace")] = self._attribute(
                    ncid, varid, name, kind.value, length.value)
        return out

    @staticmethod
    def _attribute(ncid, varid, name, kind, length):
        lib = library()
        if kind == NC_CHAR:
            text = ctypes.create_string_buffer(length + 1)
            check(lib.nc_get_att_text(ncid, varid, name, text))
            return text.raw[:length].rstrip(b"\0")
        if kind == NC_STRING:
            texts = (ctypes.c_char_p * max(length, 1))()
            check(lib.nc_get_att_string(ncid, varid, name, texts))
            try:
                values = [texts[i] or b"" for i in range(length)]
            finally:
                lib.nc_free_string(ctypes.c_size_t(length), texts)
            return values[0] if length == 1 else values
        if kind not in NUMPY_TYPES:
            return None
        values = np.empty(length, dtype=NUMPY_TYPES[kind])
        if length:
            check(lib.nc_get_att(ncid, varid, name, values.ctypes.data_as(ctypes.c_void_p)))
        return values[0] if length == 1 else values


def outer_slab(key, shape):
    """The slab that holds what an outer key (see :meth:`File.outer`) picks from an
    array of shape: (start, count, stride, then), ``then`` the key that picks it
    from the slab, one entry a dimension (None: all of it; an integer; a slice; an
    array of integers). IndexError for an index outside the array."""
    if len(key) != len(shape):
        raise IndexError(f"{len(key)} indices for an array of {len(shape)} dimensions")
    start, count, stride, then = [], [], [], []
    for k, n in zip(key, shape):
        if isinstance(k, slice):
            picked = range(*k.indices(n))
            if len(picked) == 0:
                first, length, step, local = 0, 0, 1, None
            elif picked.step > 0:
                first, length, step, local = picked.start, len(picked), picked.step, None
            else:  # read forwards, then reversed
                first, length, step = picked[-1], len(picked), -picked.step
                local = slice(None, None, -1)
        elif isinstance(k, (int, np.integer)):
            index = operator.index(k)
            if not -n <= index < n:
                raise IndexError(f"index {index} is out of bounds for a dimension of {n}")
            first, length, step, local = index % n, 1, 1, 0
        else:
            indices = np.asarray(k)
            if indices.size and indices.dtype.kind not in "iu":
                raise IndexError(f"indices of type {indices.dtype}, not integers")
            indices = indices.astype(np.intp)
            if indices.size and (indices.min() < -n or indices.max() >= n):
                raise IndexError(f"an index out of bounds for a dimension of {n}")
            indices = np.where(indices < 0, indices + n, indices)
            if indices.size == 0:
                first, length, step, local = 0, 0, 1, indices
            else:
                first = int(indices.min())
                first, length, step = first, int(indices.max()) - first + 1, 1
                local = indices - first
                if length == indices.size and (np.diff(local) == 1).all():
                    local = None  # a run of indices: the slab itself
        start.append(first)
        count.append(length)
        stride.append(step)
        then.append(local)
    return tuple(start), tuple(count), tuple(stride), tuple(then)


def index_slab(values, then):
    """The slab's values picked by ``then`` of :func:`outer_slab`, dimension by dimension."""
    axis = 0
    for local in then:
        if local is None:
            axis += 1
        elif isinstance(local, int):
            values = values[(slice(None),) * axis + (local,)]
        elif isinstance(local, slice):
            values = values[(slice(None),) * axis + (local,)]
            axis += 1
        else:
            values = np.take(values, local, axis=axis)
            axis += local.ndim
    return np.asarray(values)  # a single value as an array of no dimensions
