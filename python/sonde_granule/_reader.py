"""open_granule, open_days and the xarray backend "sonde_granule": granules as xarray.Datasets."""

import collections
import contextlib
import ctypes
import datetime
import errno
import fcntl
import os
import stat
import struct
import sys
import threading
import time
import warnings

import netCDF4
import numpy as np
import pandas as pd
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager, NetCDF4DataStore
from xarray.core import indexing

from ._profile_id import profile_ids
from ._variables import day_protocol, variable_table

ROW_DIMENSION = "Num_Collocations"
GRANULE_NAME = "sonde.nc"
STATION_ID = "sonde_station_id"
IDENTITY_VARIABLES = ("latitude", "longitude", "date", "time", STATION_ID)
DAY, ROW = "day", "row"
PROFILE_ID = "profile_id"
DAY_ATTRIBUTE = "Date_of_data"

# Per value type: its name in the variable table, the global attribute that
# announces the converter's missing marker, the netCDF library's default fill
# value, and the floating type the values are given in once masked (the type
# xarray itself gives masked integers: float32 for 8 and 16 bits, float64 for
# 32 bits, which holds every int exactly).
VALUE_TYPES = {
    np.dtype("float32"): ("float", "missing_float_value", netCDF4.default_fillvals["f4"], np.float32),
    np.dtype("int32"): ("int", "missing_integer_value", netCDF4.default_fillvals["i4"], np.float64),
    np.dtype("int16"): ("short", "missing_integer_value", netCDF4.default_fillvals["i2"], np.float32),
    np.dtype("int8"): ("byte", "missing_byte_value", netCDF4.default_fillvals["i1"], np.float32),
}

# A unified sonde file's header: the record length, a little-endian int at byte 16,
# gives the file type code.
SONDE_FILE_TYPES = {4000: 1, 6000: 2, 6500: 3, 8500: 5}
NETCDF_SIGNATURES = (b"\x89HDF\r\n\x1a\n", b"CDF\x01", b"CDF\x02", b"CDF\x05")

# Attributes that xarray keeps in a decoded variable's encoding, not its attributes.
ENCODING_ATTRIBUTES = ("_FillValue", "coordinates", "units", "calendar")


class MissingDaysWarning(UserWarning):
    """open_days found no granule for some days of the range."""


class NotAGranuleError(ValueError):
    """The file is not a sonde granule, or not a readable one."""


class GranuleChangedError(RuntimeError):
    """A granule was replaced (its day made again) while a dataset of it was open."""


class PairLockTimeout(TimeoutError):
    """A run of sonde-granule held the day's pair lock longer than the reader waits."""


class PairLockWarning(UserWarning):
    """The reader waits for a day's pair lock, or reads a day without it."""


# How long a reader waits for a day's pair lock, in seconds, unless lock_wait= or the
# environment variable SONDE_LOCK_WAIT says otherwise.
DEFAULT_LOCK_WAIT = 60.0


def _lock_wait(lock_wait):
    """The wait in seconds: lock_wait, else SONDE_LOCK_WAIT, else DEFAULT_LOCK_WAIT."""
    where = "lock_wait"
    if lock_wait is None:
        lock_wait = os.environ.get("SONDE_LOCK_WAIT") or DEFAULT_LOCK_WAIT
        where = "SONDE_LOCK_WAIT"
    try:
        seconds = float(lock_wait)
    except (TypeError, ValueError):
        seconds = float("nan")
    if not 0 <= seconds < float("inf"):
        raise ValueError(f"{where} needs a number of seconds, 0 or more: {lock_wait!r}")
    return seconds


# The HDF5 library under netCDF prints its error stack on standard error unless told
# not to, and the setting is one per thread: netCDF turns it off in the thread that
# first uses it, so every other thread (dask's) printed an "HDF5-DIAG" block for each
# attribute netCDF merely looks for. Turned off in each thread before it opens or reads.
_quiet_threads = threading.local()


def _hdf5_library():
    """The HDF5 library netCDF is linked with, as already loaded in this process."""
    try:
        with open("/proc/self/maps", encoding="utf-8") as maps:
            names = {line.split()[-1] for line in maps if "/libhdf5" in line}
    except OSError:
        return None
    for name in sorted(names):
        base = os.path.basename(name)
        if "_hl" in base or "cpp" in base or "fortran" in base:
            continue
        try:
            library = ctypes.CDLL(name)
            function = library.H5Eset_auto2
        except (OSError, AttributeError):
            continue
        function.argtypes = (ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p)
        function.restype = ctypes.c_int
        return function
    return None


_hdf5_set_auto = None


def _quiet_hdf5():
    """Turns HDF5's printing of its error stack off in this thread (errors still
    come back through netCDF as exceptions)."""
    global _hdf5_set_auto
    if getattr(_quiet_threads, "done", False):
        return
    if _hdf5_set_auto is None:
        _hdf5_set_auto = _hdf5_library() or False
    if _hdf5_set_auto:
        _hdf5_set_auto(0, None, None)  # H5E_DEFAULT: this thread's stack
    _quiet_threads.done = True


def _markers(attrs, dtype, table):
    """The converter's missing marker and the library's fill value for values of dtype."""
    type_name, attribute, fill, _ = VALUE_TYPES[dtype]
    marker = table["missing_markers"][type_name]
    text = attrs.get(attribute)
    if text is not None:
        try:
            marker = float(text)
        except ValueError:
            pass
    return dtype.type(marker), dtype.type(fill)


class _MaskedArray(BackendArray):
    """A granule variable read on demand, both missing markers of its type as NaN."""

    def __init__(self, raw, missing, dtype):
        self.raw = raw
        self.shape = raw.shape
        self.dtype = np.dtype(dtype)
        self.missing = np.asarray(missing, dtype=raw.dtype)

    def __getitem__(self, key):
        _quiet_hdf5()
        raw = np.asarray(self.raw[key])
        values = raw.astype(self.dtype)
        values[np.isin(raw, self.missing)] = np.nan
        return values


def _station_ids(values):
    """Station ids without their blank padding; "" where the row has no sounding."""
    ids = np.array([str(value).rstrip(" \0") for value in np.ravel(values)], dtype=object)
    return ids.reshape(np.shape(values))


def _launch_times(date, time):
    """datetime64 from yyyymmdd and hhmmss; NaT where either is missing or no valid time."""
    text = pd.Series([f"{d:08.0f}{t:06.0f}" if np.isfinite(d) and np.isfinite(t) and d >= 0 and t >= 0
                      else "" for d, t in zip(date, time)], dtype=object)
    times = pd.to_datetime(text, format="%Y%m%d%H%M%S", errors="coerce")
    return times.to_numpy(dtype="datetime64[ns]")


class UnsettledDayError(RuntimeError):
    """The day directory holds a commit or roll-back journal: its pair is not in place."""


def _try_read_lock(fd):
    """The pair lock for reading without waiting: True, or False while a run holds it."""
    try:
        fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, day_protocol()["pair_lock_byte"], os.SEEK_SET)
        return True
    except OSError as error:
        if error.errno in (errno.EAGAIN, errno.EACCES):
            return False
        raise


def _lock_holder(fd):
    """The process id of the run holding the pair lock, as the kernel tells it (Linux), or None."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        asked = struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, day_protocol()["pair_lock_byte"], 1, 0)
        kind, _, _, _, pid = struct.unpack("hhqqi4x", fcntl.fcntl(fd, fcntl.F_GETLK, asked))
        return pid if kind != fcntl.F_UNLCK and pid > 0 else None
    except (OSError, struct.error):
        return None


def _wait_for_pair_lock(fd, directory, lock_wait):
    """Takes the pair lock for reading, waiting at most lock_wait seconds while a run
    holds it (saying once what for), trying again every few milliseconds."""
    if _try_read_lock(fd):
        return
    pid = _lock_holder(fd)
    who = f"process {pid}" if pid else "a run of sonde-granule"
    warnings.warn(f"waiting at most {lock_wait:g} s for {who} to finish putting the pair of "
                  f"{directory} in place", PairLockWarning, stacklevel=5)
    deadline = time.monotonic() + lock_wait
    pause = 0.001
    while True:
        now = time.monotonic()
        if now >= deadline:
            break
        time.sleep(min(pause, deadline - now))
        pause = min(pause * 2, 0.05)
        if _try_read_lock(fd):
            return
    raise PairLockTimeout(
        f"{directory}: {who} did not finish putting its pair of files in place within "
        f"{lock_wait:g} s (lock_wait); it may be stopped: open the day again once it ends")


@contextlib.contextmanager
def _settled_day(directory, lock_wait=None):
    """Holds the day's pair lock for reading: the converter takes it for writing
    only while it changes the final names, so a file opened meanwhile belongs to a
    whole pair. Needs only read access; a day without a lock file is not locked,
    one whose lock file cannot be opened or locked is read unlocked with a
    PairLockWarning. While a run holds the lock, waits at most lock_wait seconds
    (see _lock_wait), then raises PairLockTimeout. Refuses a day whose directory
    holds a commit or roll-back journal."""
    wait = _lock_wait(lock_wait)
    path = os.path.join(directory, day_protocol()["lock_file"])
    fd = None
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        pass
    except OSError as error:
        warnings.warn(f"{path} cannot be opened ({error.strerror}): {directory} is read "
                      "without its pair lock", PairLockWarning, stacklevel=4)
    try:
        if fd is not None:
            try:
                _wait_for_pair_lock(fd, directory, wait)
            except PairLockTimeout:
                raise
            except OSError as error:
                warnings.warn(f"{path} cannot be locked ({error.strerror}): {directory} is "
                              "read without its pair lock", PairLockWarning, stacklevel=4)
        for name in day_protocol()["unsettled_journals"]:
            if os.path.lexists(os.path.join(directory, name)):
                raise UnsettledDayError(
                    f"{directory} holds {name}: its sonde.nc and Collocation_Info.nc are being "
                    "put in place or were left half-way by an interrupted run; the next run of "
                    "sonde-granule for the day settles them")
        yield
    finally:
        if fd is not None:
            os.close(fd)  # lets the lock go


def _granule_path(path):
    path = os.fspath(path)
    return os.path.join(path, GRANULE_NAME) if os.path.isdir(path) else path


FILE_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
              (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"))


def _check_regular(path, info):
    if not stat.S_ISREG(info.st_mode):
        kind = next((name for test, name in FILE_KINDS if test(info.st_mode)), "not a regular file")
        raise NotAGranuleError(f"{path} is not a sonde granule: it is {kind}, not a regular file")


def _check_netcdf(path):
    """Refuses, with what the file is, a file that netCDF cannot open as a granule.
    Only a regular file is opened at all, without blocking: a FIFO never hangs."""
    _check_regular(path, os.stat(path))
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    with open(fd, "rb") as f:
        _check_regular(path, os.fstat(fd))
        head = f.read(28)
    if head.startswith(NETCDF_SIGNATURES):
        return
    if len(head) == 28:
        record_length = struct.unpack_from("<i", head, 16)[0]
        if record_length in SONDE_FILE_TYPES:
            raise NotAGranuleError(
                f"{path} is a unified sonde file (records of {record_length} bytes, file type "
                f"{SONDE_FILE_TYPES[record_length]}), not a granule: convert it with sonde-granule first")
    raise NotAGranuleError(f"{path} is not a sonde granule: it is not a netCDF file")


def _check_granule(path, variables, attrs):
    """Refuses a netCDF file without the granule's identity variables and day."""
    wrong = [name for name in IDENTITY_VARIABLES
             if name not in variables or variables[name].dims != (ROW_DIMENSION,)]
    if wrong:
        raise NotAGranuleError(
            f"{path} is not a sonde granule: it has no variable " + ", ".join(wrong)
            + f" along {ROW_DIMENSION}")
    try:
        return int(datetime.datetime.strptime(str(attrs[DAY_ATTRIBUTE]), "%Y%m%d").strftime("%Y%m%d"))
    except (KeyError, ValueError):
        raise NotAGranuleError(f"{path} is not a sonde granule: it has no global attribute "
                               f"{DAY_ATTRIBUTE} holding its day as yyyymmdd") from None


def _described(variable, entry):
    """The variable's attributes with the table's CF attributes on top, and its encoding."""
    attrs = {**variable.attrs, **entry.get("cf_attributes", {})}
    encoding = {"dtype": variable.dtype}
    for name in ("_FillValue", "coordinates"):
        if name in attrs:
            encoding[name] = attrs.pop(name)
    if "flag_values" in attrs and variable.dtype.kind in "iuf":
        attrs["flag_values"] = np.asarray(attrs["flag_values"], dtype=variable.dtype)
    if "_FillValue" in encoding and variable.dtype.kind in "iuf":
        encoding["_FillValue"] = variable.dtype.type(encoding["_FillValue"])
    return attrs, encoding


def _launch_time_variable(date, time, table):
    entry = table["launch_time"]
    attrs = dict(entry.get("attributes", {}))
    encoding = {"dtype": np.dtype(np.float64)}
    for name in ENCODING_ATTRIBUTES:
        if name in attrs:
            encoding[name] = attrs.pop(name)
    return entry["name"], xr.Variable((ROW_DIMENSION,), _launch_times(date, time), attrs, encoding)


def _granule_dataset(path, store, drop_variables=()):
    """The granule open in store as a lazy dataset: masked values, CF attributes,
    the launch time (indexed), latitude, longitude, day and row as coordinates."""
    table = variable_table()
    variables, attrs = store.load()
    day = _check_granule(path, variables, attrs)
    rows = variables["latitude"].shape[0]
    described = table["variables"]
    out = {}
    for name, variable in variables.items():
        # A --cf granule's profile number and id: the id is made again below for
        # every granule, and day and row say what the number says.
        if name in drop_variables or name in (ROW_DIMENSION, PROFILE_ID):
            continue
        new_attrs, encoding = _described(variable, described.get(name, {}))
        if name == STATION_ID:
            data = _station_ids(variable.values)
        elif variable.dtype in VALUE_TYPES:
            marker, fill = _markers(attrs, variable.dtype, table)
            # The store's lazily indexed array (Variable.data would read it all).
            data = indexing.LazilyIndexedArray(
                _MaskedArray(variable._data, (marker, fill), VALUE_TYPES[variable.dtype][3]))
            # Written back with to_netcdf, a variable keeps its type and missing
            # values become the granule's marker, announced as _FillValue.
            encoding["_FillValue"] = marker
        else:
            data = variable._data
        out[name] = xr.Variable(variable.dims, data, new_attrs, encoding)
    date = np.asarray(out["date"].values if "date" in out else [np.nan] * rows)
    time = np.asarray(out["time"].values if "time" in out else [np.nan] * rows)
    launch_name, launch = _launch_time_variable(date, time, table)
    out[launch_name] = launch
    out[DAY] = xr.Variable((ROW_DIMENSION,), np.full(rows, day, dtype=np.int32),
                           {"long_name": "day of the granule that holds the sounding",
                            "format": "yyyymmdd"})
    out[ROW] = xr.Variable((ROW_DIMENSION,), np.arange(rows, dtype=np.int32),
                           {"long_name": "row of the sounding in its day's granule, from 0"})
    if PROFILE_ID not in drop_variables and STATION_ID in out:
        ids = profile_ids(out[STATION_ID].values, launch.values, day, np.arange(rows))
        out[PROFILE_ID] = xr.Variable((ROW_DIMENSION,), ids, {
            "long_name": "profile id: station id and launch time", "cf_role": "profile_id"})
    dataset = xr.Dataset(out, attrs={**attrs, **table["global_attributes_cf"]})
    coordinates = [name for name in (launch_name, "latitude", "longitude", DAY, ROW) if name in dataset]
    return dataset.set_coords(coordinates).set_xindex(launch_name)


# Datasets open on each file, by the file's identity: its handle is closed with the last.
_open_datasets = collections.Counter()
_open_datasets_lock = threading.Lock()


def _identity(info):
    return (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns)


def _unreadable(path, error):
    return NotAGranuleError(f"{path} is not a readable granule (cut short or damaged?): {error}")


class _SameGranule:
    """The opener of a granule's netCDF handle, for xarray's cache of open files,
    which closes files it has too many of and opens them again when read: every
    opening checks that the path still names the file the dataset was made from
    (device, inode, size, modification time, before and after the open), and
    raises GranuleChangedError when the day was made again meanwhile, so that a
    dataset never mixes two granules' values."""

    def __init__(self, identity, day):
        self.identity = identity
        self.day = day

    # Part of the key of xarray's cache: openers of one file are one, so that every
    # dataset of the file shares one handle (see _shared_file).
    def __eq__(self, other):
        return isinstance(other, _SameGranule) and other.identity == self.identity

    def __hash__(self):
        return hash(self.identity)

    def _check(self, path):
        if _identity(os.stat(path)) != self.identity:
            raise GranuleChangedError(
                f"the granule of {self.day} ({path}) was replaced since the dataset was opened "
                "(the day was made again): open the day again to read the new granule")

    def __call__(self, path, mode="r"):
        _quiet_hdf5()
        self._check(path)
        try:
            dataset = netCDF4.Dataset(path, mode=mode)
        except OSError as error:
            raise _unreadable(path, error) from None
        try:
            self._check(path)
        except BaseException:
            dataset.close()
            raise
        return dataset


def _shared_file(path):
    """The file's manager in xarray's cache of open files, and the dataset's close function.

    Every dataset of the same file shares one netCDF handle: the netCDF and HDF5
    libraries can crash reading a file with string variables that another handle
    of the process had open and closed. Closing a dataset closes the handle only
    when no other dataset of the file is open. A file replaced since (a day
    published again) is another file; a handle opened again is checked to be of
    the same file (_SameGranule)."""
    info = os.stat(path)
    _check_regular(path, info)
    identity = ("sonde_granule", os.path.realpath(path)) + _identity(info)
    opener = _SameGranule(_identity(info), os.path.basename(os.path.dirname(os.path.abspath(path))))
    manager = CachingFileManager(opener, path, mode="r", manager_id=identity)
    with _open_datasets_lock:
        _open_datasets[identity] += 1

    def close():
        with _open_datasets_lock:
            _open_datasets[identity] -= 1
            last = _open_datasets[identity] <= 0
            if last:
                del _open_datasets[identity]
        if last:
            manager.close()

    return manager, opener, close


class SondeGranuleBackendEntrypoint(BackendEntrypoint):
    """xarray's engine "sonde_granule": ``xr.open_dataset(path, engine="sonde_granule")``.

    The dataset is the one :func:`open_granule` gives, read lazily: values are
    read from the file when used, and the file stays open until the dataset is
    closed.
    """

    description = "Open sonde granules (sonde.nc) with missing values masked and CF attributes"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "lock_wait")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, lock_wait=None):
        path = _granule_path(filename_or_obj)
        # Opened under the day's pair lock: the open file stays the one of a whole pair.
        with _settled_day(os.path.dirname(os.path.abspath(path)), lock_wait):
            _check_netcdf(path)
            manager, opener, close = _shared_file(path)
            try:
                dataset = _granule_dataset(path, NetCDF4DataStore(manager), drop_variables or ())
            except (OSError, RuntimeError) as error:
                close()
                if isinstance(error, (GranuleChangedError, NotAGranuleError)):
                    raise
                raise _unreadable(path, error) from None
            except BaseException:
                close()
                raise
            opener.day = str(dataset.attrs.get(DAY_ATTRIBUTE, opener.day))
        dataset.set_close(close)
        return dataset

    def guess_can_open(self, filename_or_obj):
        # Only when asked for by name: a granule is also a plain netCDF file.
        return False


def open_granule(path, lock_wait=None):
    """Opens a sonde granule as an xarray.Dataset with its missing values masked.

    ``path`` is the granule (``out.dir/<day>/sonde.nc``) or its day's directory.
    The whole granule is read into memory and the file is closed again; the file
    on disk is never changed. The file is opened under the day's pair lock, and a
    day whose directory holds a commit or roll-back journal of the converter is
    refused with UnsettledDayError. While a run of sonde-granule holds the lock
    (putting a new pair in place), the reader says so once (PairLockWarning) and
    waits at most ``lock_wait`` seconds (default: the environment variable
    ``SONDE_LOCK_WAIT``, else 60), then raises PairLockTimeout. A file that is
    not a granule raises NotAGranuleError, which says what it is (a FIFO or
    other file that is not regular is refused without being opened); one that
    netCDF cannot read (cut short, damaged) raises NotAGranuleError saying it is
    "not a readable granule", with its path.

    In the dataset, for every variable, both missing markers of its type read as
    missing: the converter's marker (the global attributes ``missing_float_value``,
    ``missing_integer_value``, ``missing_byte_value``) and the netCDF library's
    default fill value (rows of soundings from input files of another type).

    - Float variables stay float32, with NaN where a value is missing.
    - Byte, short and int variables (flags, codes, ``date``, ``time``, ...) are
      given as floating-point arrays with NaN where a value is missing: float32
      for bytes and shorts, float64 for ints, so every value is exact. Their
      ``encoding`` keeps the original type and the marker, so ``to_netcdf``
      writes them back as integers with the marker as ``_FillValue``.
    - ``sonde_station_id`` is a string without its blank padding; it is ""
      where the row holds no sounding.
    - Every variable carries the attributes that ``sonde-granule --cf`` writes
      (``long_name``, UDUNITS ``units``, ``standard_name``, ``flag_values`` and
      ``flag_meanings``, ...) on top of its own, and the dataset the globals
      ``Conventions`` and ``featureType``; as when xarray reads a ``--cf``
      granule, ``_FillValue`` and ``coordinates`` are in each variable's encoding.
    - Coordinates along ``Num_Collocations``: ``launch_time`` (datetime64, NaT
      where the row holds no sounding, built from ``date`` and ``time``, with
      an index: ``ds.sel(launch_time="2024-01-16")``), ``latitude``,
      ``longitude``, ``day`` (the granule's day, yyyymmdd) and ``row`` (the
      row in the granule, from 0, as ``sonde-dump --trace ROW`` takes it).

    Names with parentheses (``tropopause_pressure_(calculated)``) are ordinary
    keys: ``ds["tropopause_pressure_(calculated)"]``.
    """
    with xr.open_dataset(path, engine=SondeGranuleBackendEntrypoint, lock_wait=lock_wait) as dataset:
        return dataset.load()


def _day(value):
    """A day given as yyyymmdd (int or text), an ISO date text, a datetime.date or a
    numpy/pandas date."""
    if isinstance(value, (int, np.integer, str)):
        text = str(value).strip()
        for form in ("%Y%m%d", "%Y-%m-%d"):
            try:
                return datetime.datetime.strptime(text, form).date()
            except ValueError:
                pass
        raise ValueError(f"{value!r} is not a day: give it as YYYYMMDD or YYYY-MM-DD")
    if isinstance(value, datetime.datetime):
        return value.date()
    if isinstance(value, datetime.date):
        return value
    return pd.Timestamp(value).date()


def _combined(datasets):
    return xr.concat(datasets, dim=ROW_DIMENSION, data_vars="minimal", coords="minimal",
                     compat="override", combine_attrs="drop_conflicts")


def open_paths(paths, chunks, lock_wait=None):
    """The granules at paths, in that order, as one dataset along Num_Collocations:
    read into memory when chunks is None, else lazily as dask arrays of those chunks."""
    if chunks is None:
        return _combined([open_granule(path, lock_wait) for path in paths])
    return xr.open_mfdataset(paths, engine=SondeGranuleBackendEntrypoint, chunks=chunks,
                             lock_wait=lock_wait,
                             combine="nested", concat_dim=ROW_DIMENSION, data_vars="minimal",
                             coords="minimal", compat="override", combine_attrs="drop_conflicts")


def open_days(out_dir, first_day, last_day, chunks=None, lock_wait=None):
    """Opens the granules ``out_dir/<day>/sonde.nc`` of the days first_day to last_day.

    Days are yyyymmdd (int or text), ISO dates (``"2024-01-15"``) or dates. The
    granules present are opened as :func:`open_granule` opens them and
    concatenated, in day order, along ``Num_Collocations``; the coordinates
    ``day`` and ``row`` tell each sounding's granule and row in it.

    Without ``chunks`` every granule is read into memory. With ``chunks`` (as
    xarray.open_mfdataset takes them, for example ``{}`` for one chunk per
    variable and day, or ``{"Num_Collocations": 1000}``), the values are dask
    arrays read only when computed, so years of days can be opened; the
    coordinates are read at once.

    A lazily read day whose granule is replaced while the dataset is open (the
    day made again) is never mixed in: when xarray opens the file again (it
    keeps at most ``file_cache_maxsize`` files open) the reader finds another
    file and raises GranuleChangedError naming the day: open the days again.
    ``lock_wait`` is as for :func:`open_granule`.

    Global attributes that differ from day to day (``Date_of_data``,
    ``file_creation_date``) are dropped; the dataset's attributes
    ``days_present`` and ``days_missing`` list the days (yyyymmdd, separated by
    blanks). When any day has no granule a MissingDaysWarning names them; when
    none has, FileNotFoundError.
    """
    first, last = _day(first_day), _day(last_day)
    if last < first:
        raise ValueError(f"the last day {last:%Y%m%d} is before the first day {first:%Y%m%d}")
    present, missing, paths = [], [], []
    day = first
    while day <= last:
        path = os.path.join(os.fspath(out_dir), f"{day:%Y%m%d}", GRANULE_NAME)
        if os.path.isfile(path):
            paths.append(path)
            present.append(f"{day:%Y%m%d}")
        else:
            missing.append(f"{day:%Y%m%d}")
        day += datetime.timedelta(days=1)
    if not paths:
        raise FileNotFoundError(
            f"no granule {os.path.join(os.fspath(out_dir), '<day>', GRANULE_NAME)} "
            f"for any day from {first:%Y%m%d} to {last:%Y%m%d}")
    if missing:
        warnings.warn(f"no granule for {len(missing)} of {len(missing) + len(present)} days: "
                      + " ".join(missing), MissingDaysWarning, stacklevel=2)
    combined = open_paths(paths, chunks, lock_wait)
    combined.attrs["days_present"] = " ".join(present)
    combined.attrs["days_missing"] = " ".join(missing)
    return combined
