"""One granule: what it is, its missing values, and its arrays read whole.

:func:`check_file` refuses, saying what it is, anything netCDF should not be
asked to open as a granule; :func:`missing_values` gives the two missing
markers of a value type; :func:`read_granule` reads the variables a path needs
as whole numpy arrays, masked, under the day's pair lock (the fast path of the
programs; the xarray path is :mod:`.backend`).
"""

import ctypes
import dataclasses
import datetime
import functools
import os
import stat
import struct

import numpy as np

from . import hdf5, locks, netcdf_library, table, text
from .errors import NotAGranuleError

# The granule's identity: variables along the row dimension, and its day.
IDENTITY_VARIABLES = ("latitude", "longitude", "date", "time", "sonde_station_id")
STATION_ID = "sonde_station_id"
DAY_ATTRIBUTE = "Date_of_data"

# The first bytes of a netCDF file (HDF5, classic, 64-bit offset, CDF-5).
NETCDF_SIGNATURES = (b"\x89HDF\r\n\x1a\n", b"CDF\x01", b"CDF\x02", b"CDF\x05")

# numpy's names of the granule's value types, as the table names them.
TYPE_NAMES = {np.dtype("int8"): "byte", np.dtype("int16"): "short", np.dtype("int32"): "int",
              np.dtype("float32"): "float"}
# The floating type masked values are given in: the one xarray gives masked integers
# (float32 for 8 and 16 bits, float64 for 32 bits, which holds every int exactly).
MASKED_TYPES = {"byte": np.float32, "short": np.float32, "int": np.float64, "float": np.float32}

FILE_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
              (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"))


def granule_path(path):
    """The granule of a path that names a granule or its day's directory."""
    path = os.fspath(path)
    return os.path.join(path, table.granule_file()) if os.path.isdir(path) else path


def check_regular(path, info):
    if not stat.S_ISREG(info.st_mode):
        kind = next((name for test, name in FILE_KINDS if test(info.st_mode)), "not a regular file")
        raise NotAGranuleError(f"{path} is not a sonde granule: it is {kind}, not a regular file")


def check_file(path):
    """Refuses, with what the file is, a file that netCDF cannot open as a granule.
    Only a regular file is opened at all, without blocking: a FIFO never hangs."""
    check_regular(path, os.stat(path))
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    types = table.file_types()
    offset = types["record_length_offset"]
    with open(fd, "rb") as f:
        check_regular(path, os.fstat(fd))
        head = f.read(max(28, offset + 4))
    if head.startswith(NETCDF_SIGNATURES):
        return
    if len(head) >= offset + 4:
        record_length = struct.unpack_from("<i", head, offset)[0]
        file_type = table.file_type_of(record_length)
        if file_type is not None:
            raise NotAGranuleError(
                f"{path} is a unified sonde file (records of {record_length} bytes, file type "
                f"{file_type}), not a granule: convert it with sonde-granule first")
    raise NotAGranuleError(f"{path} is not a sonde granule: it is not a netCDF file")


def unreadable(path, error):
    return NotAGranuleError(f"{path} is not a readable granule (cut short or damaged?): {error}")


def check_granule(path, dims_of, attrs):
    """The granule's day (yyyymmdd) from its attributes; NotAGranuleError for a netCDF
    file without the granule's identity variables (``dims_of``: name -> dimensions)
    or day."""
    rows = table.row_dimension()
    wrong = [name for name in IDENTITY_VARIABLES if tuple(dims_of.get(name, ())) != (rows,)]
    if wrong:
        raise NotAGranuleError(
            f"{path} is not a sonde granule: it has no variable " + ", ".join(wrong) + f" along {rows}")
    try:
        return int(datetime.datetime.strptime(text.decode(attrs[DAY_ATTRIBUTE]), "%Y%m%d")
                   .strftime("%Y%m%d"))
    except (KeyError, ValueError):
        raise NotAGranuleError(f"{path} is not a sonde granule: it has no global attribute "
                               f"{DAY_ATTRIBUTE} holding its day as yyyymmdd") from None


def type_name(dtype):
    """The table's name of a numpy value type (byte, short, int, float), or None."""
    return TYPE_NAMES.get(np.dtype(dtype))


def missing_values(type_name, attrs):
    """The converter's marker (as the granule's global attribute announces it, else the
    table's) and the netCDF library's fill value of a value type."""
    marker = table.missing_marker(type_name)
    announced = attrs.get(table.marker_attribute(type_name))
    if announced is not None:
        try:
            marker = float(text.decode(announced))
        except ValueError:
            pass
    return marker, table.fill_value(type_name)


def masked(raw, attrs):
    """Raw values of a granule variable with both missing markers of their type as NaN,
    in the floating type of MASKED_TYPES (float32 values are masked in place); other
    types unchanged."""
    raw = np.asarray(raw)
    name = type_name(raw.dtype)
    if name is None:
        return raw
    marker, fill = (raw.dtype.type(value) for value in missing_values(name, attrs))
    missing = raw == marker
    missing |= raw == fill
    # Floats are masked in place (the array is the reader's own), the others copied.
    values = raw.astype(MASKED_TYPES[name], copy=False)
    values[missing] = np.nan
    return values


def identity(info):
    """What tells a file from the one that replaces it: device, inode, size, mtime and
    the change time. A file overwritten in place to the same size, its mtime set back
    (``touch -r``), keeps all but the change time, which no user can set back (a new
    link or a chmod changes it too: the file is then taken as changed, read again)."""
    return (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns, info.st_ctime_ns)


def open_file(path):
    """The netCDF library's handle (:class:`.netcdf_library.File`) of a checked granule
    path, HDF5's error printing off in this thread; NotAGranuleError when netCDF
    cannot read it. The caller closes it."""
    netcdf_library.library()  # loaded first: hdf5.quiet finds HDF5 among its libraries
    hdf5.quiet()
    try:
        return netcdf_library.File(path)
    except OSError as error:
        raise unreadable(path, error) from None


@dataclasses.dataclass
class Granule:
    """A granule's variables read whole: ``values`` maps each name asked for to a numpy
    array (masked: NaN where missing; station ids as text), ``attrs`` the global
    attributes (text decoded), ``day`` yyyymmdd, ``rows`` the number of rows,
    ``dimensions`` name -> length."""

    path: str
    day: int
    rows: int
    attrs: dict
    dimensions: dict
    values: dict


# glibc's mallopt parameters: the size from which an allocation is a mapping of its own,
# and the free memory at the top of the heap kept rather than given back.
M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
MMAP_THRESHOLD = 32 * 2 ** 20  # glibc's largest on 64 bits
TRIM_THRESHOLD = 512 * 2 ** 20


@functools.cache
def keep_freed_memory():
    """Asks the C library to keep the memory of freed arrays for the next ones: a day's
    arrays (a megabyte a level variable) are then made in the pages the day before's
    had, instead of new mappings whose every page the kernel zeroes and faults in
    (a third of the processor time of reading a week whole). The heap stays at about
    one day's arrays. Without glibc's mallopt, nothing. A setting of the whole process,
    so the programs that read day after day call it, never the reading functions."""
    try:
        libc = ctypes.CDLL(None)
        libc.mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD)
        libc.mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD)
    except (OSError, AttributeError):
        pass


def read_granule(path, names=None, *, mask=True, wait=None, optional=()):
    """Reads ``names`` (default: every variable) of the granule at path (or of its
    day's directory), whole, under the day's pair lock; ``optional`` names may
    be absent.

    With ``mask`` every numeric value equal to its type's missing marker or fill
    value is NaN (floating types as :data:`MASKED_TYPES`); without, the raw
    values. Station ids are text without padding, decoded tolerantly. Read
    through the netCDF library's own calls (:mod:`.netcdf_library`), which open
    a granule in half the time netCDF4-python takes. Raises NotAGranuleError,
    UnsettledDayError, PairLockTimeout or OSError.
    """
    path = granule_path(path)
    with locks.settled_day(os.path.dirname(os.path.abspath(path)), wait):
        check_file(path)
        try:
            with netcdf_library.File(path) as nc:
                return _read_open(path, nc, nc.variable_names() if names is None else names,
                                  mask, optional)
        except OSError as error:
            raise unreadable(path, error) from None


def _read_open(path, nc, names, mask, optional):
    attrs = decoded(nc.attributes())
    dimensions = nc.dimensions()
    found = {name: nc.variable(name) for name in dict.fromkeys((*IDENTITY_VARIABLES, *names))}
    day = check_granule(path, {name: v.dimensions for name, v in found.items() if v}, attrs)
    rows = dimensions[table.row_dimension()]
    values = {}
    for name in names:
        if found[name] is None:
            if name in optional:
                continue
            raise NotAGranuleError(f"{path} is not a sonde granule: it has no variable {name}")
        raw = nc.values(found[name])
        if found[name].kind == netcdf_library.NC_STRING:
            values[name] = text.station_ids(raw)
        else:
            values[name] = masked(raw, attrs) if mask else raw
    return Granule(path, day, rows, attrs, dimensions, values)


def decoded(attrs):
    """Attributes as :meth:`.netcdf_library.File.attributes` gives them with their
    text decoded tolerantly (several strings as a list of text), numbers unchanged."""
    return {name: _decoded(value) for name, value in attrs.items()}


def _decoded(value):
    if isinstance(value, bytes):
        return text.decode(value)
    if isinstance(value, list):
        return [text.decode(item) for item in value]
    return value


def launch_times(date, time):
    """Launch times (datetime64[s]) from a granule's ``date`` (yyyymmdd) and ``time``
    (hhmmss) values, NaN where missing; NaT where either is missing or they give no
    valid time (a 13th month, 30 February, 24:00:00, a minute 60); seconds 60 and 61
    carry into the next minute, as in the reader's ``launch_time``. With numpy alone."""
    date = np.asarray(date, dtype=np.float64)
    time = np.asarray(time, dtype=np.float64)
    with np.errstate(invalid="ignore"):
        usable = (np.isfinite(date) & np.isfinite(time) & (date >= 0) & (time >= 0)
                  & (date == np.floor(date)) & (time == np.floor(time)))
    d = np.where(usable, date, 0).astype(np.int64)
    t = np.where(usable, time, 0).astype(np.int64)
    year, month, day = d // 10000, d // 100 % 100, d % 100
    hour, minute, second = t // 10000, t // 100 % 100, t % 100
    usable &= (year >= 1) & (year <= 9999) & (month >= 1) & (month <= 12) & (day >= 1)
    usable &= (hour < 24) & (minute < 60) & (second <= 61)
    months = np.where(usable, (year - 1970) * 12 + month - 1, 0).astype("datetime64[M]")
    days = months.astype("datetime64[D]") + np.where(usable, day - 1, 0)
    # A day past its month's end falls into the next month.
    usable &= days.astype("datetime64[M]") == months
    seconds = days.astype("datetime64[s]") + (hour * 3600 + minute * 60 + second)
    return np.where(usable, seconds, np.datetime64("NaT", "s"))
