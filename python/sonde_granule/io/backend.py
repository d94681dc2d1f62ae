"""The xarray engine "sonde_granule": a granule as a lazy xarray.Dataset.

Values are read on demand through xarray's backend interface
(``BackendArray``, ``CachingFileManager``), through the netCDF library's own
calls (:mod:`.netcdf_library`: a slab a read, of the variables asked for), and
decoded by xarray's own CF coders (``xarray.conventions.decode_cf_variable``):
each numeric variable is given both missing markers of its type, the
converter's as ``missing_value`` and the netCDF library's fill as
``_FillValue``, so ``mask_and_scale`` masks both; the launch time is made from
``date`` and ``time`` and decoded as a CF time by ``decode_times``.
"""

import os
import warnings

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.backends.netCDF4_ import NETCDF4_PYTHON_LOCK
from xarray.core import indexing

from . import file_manager, granule, hdf5, locks, netcdf_library, table, text
from .errors import GranuleChangedError, NotAGranuleError
from ..calc.profile_id import profile_ids

DAY, ROW = "day", "row"
PROFILE_ID = "profile_id"
# Attributes that xarray keeps in a decoded variable's encoding, not its attributes.
ENCODING_ATTRIBUTES = ("_FillValue", "missing_value", "coordinates", "units", "calendar")
# Every read of the netCDF library, serialised with xarray's own netCDF4 reads (of a
# user's other files in other threads) by xarray's lock of them, whose two locks are
# taken in its order (the other order deadlocks against its reads); the library's
# calls take netcdf_library.LOCK too.
_LOCK = NETCDF4_PYTHON_LOCK


class RawArray(BackendArray):
    """A granule variable's raw values, read from its file when indexed: the slab
    that holds the key (xarray's outer indexing), strings as text."""

    def __init__(self, manager, variable, path, check):
        self.manager = manager
        self.path = path
        self.variable = variable
        self.check = check
        self.shape = variable.shape
        self.dtype = variable.dtype

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER,
                                                  self._read)

    def _read(self, key):
        hdf5.quiet()
        with _LOCK:
            handle = self.manager.acquire()
            try:
                values = handle.outer(self.variable, key)
            except OSError as error:  # the library's: a damaged chunk
                self.check()
                raise granule.unreadable(self.path, error) from None
            # HDF5 reads the part of a file cut short under an open handle as zeros,
            # and a file overwritten in place gives the new file's values: read from
            # the file the dataset was made from, or GranuleChangedError.
            self.check()
        if self.variable.kind == netcdf_library.NC_STRING:
            return np.array([text.decode(value) for value in values.ravel()],
                            dtype=object).reshape(values.shape)
        return values


def _raw(manager, variable, path, check):
    return indexing.LazilyIndexedArray(RawArray(manager, variable, path, check))


def _attributes(variable, raw_attrs, entry):
    """The variable's attributes with the table's CF attributes on top, and its encoding."""
    attrs = granule.decoded(raw_attrs)
    attrs.update(entry.get("cf_attributes", {}))
    dtype = variable.dtype
    encoding = {"dtype": dtype}
    if "coordinates" in attrs:
        encoding["coordinates"] = attrs.pop("coordinates")
    if "flag_values" in attrs and dtype.kind in "iuf":
        attrs["flag_values"] = np.asarray(attrs["flag_values"], dtype=dtype)
    return attrs, encoding


def _decoded(name, dims, data, attrs, encoding, type_name, global_attrs, mask_and_scale):
    """A numeric variable decoded by xarray's CF coders, both missing markers masked;
    its encoding keeps the raw type and the converter's marker as _FillValue, so
    that to_netcdf writes it back as the granule has it."""
    attrs = {k: v for k, v in attrs.items() if k not in ("_FillValue", "missing_value")}
    dtype = encoding["dtype"]
    marker, fill = granule.missing_values(type_name, global_attrs)
    raw_attrs = dict(attrs, _FillValue=dtype.type(fill), missing_value=dtype.type(marker))
    with warnings.catch_warnings():
        # Two missing values of one variable: both are meant, as the module says.
        warnings.filterwarnings("ignore", message=".*multiple fill values.*")
        decoded = xr.conventions.decode_cf_variable(
            name, xr.Variable(dims, data, raw_attrs if mask_and_scale else attrs),
            mask_and_scale=mask_and_scale, decode_times=False)
    decoded.encoding = dict(encoding, _FillValue=dtype.type(marker))
    return decoded


def launch_seconds(date, time):
    """Seconds since 1970-01-01 from yyyymmdd and hhmmss values (NaN where missing);
    NaN where either is missing or they give no valid time (granule.launch_times)."""
    times = granule.launch_times(date, time)
    seconds = (times - np.datetime64(0, "s")) / np.timedelta64(1, "s")
    return np.where(np.isnat(times), np.nan, seconds)


def _launch_time(date, time, decode_times):
    """The launch time variable, as the table describes it, decoded as a CF time."""
    entry = table.variable_table()["launch_time"]
    rows = table.row_dimension()
    raw = xr.Variable((rows,), launch_seconds(date, time), dict(entry.get("attributes", {})))
    decoded = xr.conventions.decode_cf_variable(entry["name"], raw, decode_times=decode_times)
    for name in ENCODING_ATTRIBUTES:  # as xarray reading a --cf granule keeps them
        if name in decoded.attrs:
            decoded.encoding[name] = decoded.attrs.pop(name)
    return entry["name"], decoded


def granule_dataset(path, manager, drop_variables=(), mask_and_scale=True, decode_times=True,
                    check=lambda: None):
    """The granule behind manager as a lazy dataset: masked values, CF attributes,
    the launch time (indexed), latitude, longitude, day and row as coordinates;
    ``check()`` is called after every read (it raises when the file changed)."""
    rows_name = table.row_dimension()
    with _LOCK:
        nc = manager.acquire()
        global_attrs = granule.decoded(nc.attributes())
        # A --cf granule's profile number and id: the id is made again below for
        # every granule, and day and row say what the number says.
        skip = (set(drop_variables) | {rows_name, PROFILE_ID}) - set(granule.IDENTITY_VARIABLES)
        variables = {variable.name: variable
                     for variable in nc.variables(known=table.variables(), skip=skip)}
        day = granule.check_granule(path, {n: v.dimensions for n, v in variables.items()},
                                    global_attrs)
        ids = variables[granule.STATION_ID]  # along the rows: check_granule saw to it
        rows = ids.shape[0]
        station_ids = text.station_ids(nc.values(ids))
        date, time = (granule.masked(nc.values(v), global_attrs)
                      for v in (variables["date"], variables["time"]))
        kept = [variable for name, variable in variables.items()
                if name not in drop_variables and name not in (rows_name, PROFILE_ID)]
        raw_attrs = {variable.name: nc.attributes(variable.varid) for variable in kept}
    described = table.variables()
    out = {}
    for variable in kept:
        name = variable.name
        attrs, encoding = _attributes(variable, raw_attrs[name], described.get(name, {}))
        type_name = granule.type_name(encoding["dtype"])
        if name == granule.STATION_ID:
            out[name] = xr.Variable(variable.dimensions, station_ids, attrs, encoding)
        elif type_name is not None:
            out[name] = _decoded(name, variable.dimensions, _raw(manager, variable, path, check),
                                 attrs, encoding, type_name, global_attrs, mask_and_scale)
        else:
            out[name] = xr.Variable(variable.dimensions, _raw(manager, variable, path, check),
                                    attrs, encoding)
    launch_name, launch = _launch_time(date, time, decode_times)
    out[launch_name] = launch
    out[DAY] = xr.Variable((rows_name,), np.full(rows, day, dtype=np.int32),
                           {"long_name": "day of the granule that holds the sounding",
                            "format": "yyyymmdd"})
    out[ROW] = xr.Variable((rows_name,), np.arange(rows, dtype=np.int32),
                           {"long_name": "row of the sounding in its day's granule, from 0"})
    if PROFILE_ID not in drop_variables:
        launches = granule.launch_times(date, time).astype("datetime64[ns]")
        ids = profile_ids(station_ids, launches, day, np.arange(rows))
        out[PROFILE_ID] = xr.Variable((rows_name,), ids, {
            "long_name": "profile id: station id and launch time", "cf_role": "profile_id"})
    result = xr.Dataset(out, attrs={**global_attrs, **table.variable_table()["global_attributes_cf"]})
    coordinates = [name for name in (launch_name, "latitude", "longitude", DAY, ROW) if name in result]
    return result.set_coords(coordinates).set_xindex(launch_name)


class SondeGranuleBackendEntrypoint(BackendEntrypoint):
    """xarray's engine "sonde_granule": ``xr.open_dataset(path, engine="sonde_granule")``.

    The dataset is the one :func:`sonde_granule.open_granule` gives, read
    lazily: values are read from the file when used, and the file stays open
    until the dataset is closed. Options: ``drop_variables``, ``lock_wait``
    (seconds to wait for the day's pair lock), and xarray's ``mask_and_scale``
    (both missing markers as NaN; default True) and ``decode_times`` (the
    launch time as datetime64; default True).
    """

    description = "Open sonde granules with missing values masked and CF attributes"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "lock_wait", "mask_and_scale",
                               "decode_times")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, lock_wait=None,
                     mask_and_scale=True, decode_times=True):
        path = granule.granule_path(filename_or_obj)
        # Opened under the day's pair lock: the open file stays the one of a whole pair.
        with locks.settled_day(os.path.dirname(os.path.abspath(path)), lock_wait):
            granule.check_file(path)
            manager, opener, close = file_manager.shared_file(path)
            try:
                dataset = granule_dataset(path, manager, drop_variables or (),
                                          mask_and_scale=mask_and_scale is not False,
                                          decode_times=decode_times is not False,
                                          check=lambda: opener.check_read(path))
            except (OSError, RuntimeError) as error:
                close()
                if isinstance(error, (GranuleChangedError, NotAGranuleError)):
                    raise
                raise granule.unreadable(path, error) from None
            except BaseException:
                close()
                raise
            opener.day = str(dataset.attrs.get(granule.DAY_ATTRIBUTE, opener.day))
        dataset.set_close(close)
        return dataset

    def guess_can_open(self, filename_or_obj):
        # Only when asked for by name: a granule is also a plain netCDF file.
        return False
