"""The soundings on pressure levels: the 18 standard levels, or any pressure grid.

A granule's level variables lie along ``Levels``, the slots of the merged
profile in ascending pressure: the same slot holds 850 hPa in one sounding and
612 hPa in the next, so they are put on a pressure axis before they are
compared or averaged. Both functions take a dataset as the reader gives it
(missing values as NaN) and work lazily on dask arrays, block by block of
soundings.
"""

import numpy as np
import xarray as xr

from ..io import table

LEVEL_DIMENSION = table.level_dimension()
PRESSURE = "pressure"
LEVEL_KIND = "standard_or_significant_level_flag"
# The level kind flag's value of a standard level.
_LEVEL_KIND_CODES = table.variable(LEVEL_KIND)["cf_attributes"]
STANDARD_LEVEL = int(_LEVEL_KIND_CODES["flag_values"][
    _LEVEL_KIND_CODES["flag_meanings"].split().index("standard_level")])
PROFILE_DIMENSION = "profile"

# The pressures (hPa) of the standard levels, from the surface up.
STANDARD_PRESSURES = np.array(table.standard_pressures(), dtype=np.float32)

PRESSURE_ATTRIBUTES = {"standard_name": "air_pressure", "long_name": "pressure", "units": "hPa",
                       "positive": "down", "axis": "Z"}


def pressure_coordinate(values):
    return xr.Variable((PRESSURE,), np.asarray(values, dtype=np.float32), dict(PRESSURE_ATTRIBUTES))


def _row_dimension(ds):
    dims = [dim for dim in ds[PRESSURE].dims if dim != LEVEL_DIMENSION]
    if len(dims) != 1 or LEVEL_DIMENSION not in ds[PRESSURE].dims:
        raise ValueError(f"the dataset's {PRESSURE} is not a profile variable along one row "
                         f"dimension and {LEVEL_DIMENSION} (dimensions {ds[PRESSURE].dims})")
    return dims[0]


def _level_variables(ds, variables, exclude):
    if variables is None:
        return [name for name, v in ds.data_vars.items()
                if LEVEL_DIMENSION in v.dims and name not in exclude]
    names = [variables] if isinstance(variables, str) else list(variables)
    for name in names:
        if name not in ds or LEVEL_DIMENSION not in ds[name].dims:
            raise ValueError(f"{name!r} is not a level variable of the dataset "
                             f"(along {LEVEL_DIMENSION})")
    return names


def _whole_levels(array):
    """A dask array in one chunk along Levels (each sounding's profile in one block)."""
    if array.chunks is not None:
        return array.chunk({LEVEL_DIMENSION: -1})
    return array


def _interpolated(pressures, values, targets):
    """values (..., L) at pressures (..., L) on the targets (m,): linear in log pressure
    between the bracketing levels that have both a real pressure (finite, above 0) and
    a value; NaN outside them. Of levels of equal pressure the first counts."""
    p = np.asarray(pressures, dtype=np.float64)
    v = np.asarray(values, dtype=np.float64)
    shape = p.shape[:-1]
    p = p.reshape(-1, p.shape[-1])
    v = v.reshape(-1, v.shape[-1])
    with np.errstate(invalid="ignore"):
        usable = np.isfinite(p) & (p > 0) & np.isfinite(v)
    key = np.where(usable, p, np.inf)
    order = np.argsort(key, axis=1, kind="stable")
    key = np.take_along_axis(key, order, axis=1)
    v = np.take_along_axis(v, order, axis=1)
    # A tie: a level whose pressure the level before it already has.
    tie = np.zeros_like(usable)
    tie[:, 1:] = np.isfinite(key[:, 1:]) & (key[:, 1:] == key[:, :-1])
    key = np.where(tie, np.inf, key)
    order = np.argsort(key, axis=1, kind="stable")
    key = np.take_along_axis(key, order, axis=1)
    v = np.take_along_axis(v, order, axis=1)
    count = np.isfinite(key).sum(axis=1)

    t = np.asarray(targets, dtype=np.float64)
    out = np.full((p.shape[0], t.size), np.nan)
    if key.shape[1] == 0:
        return out.reshape(shape + (t.size,))
    rows = np.arange(p.shape[0])[:, None]
    # Levels at or above each target's pressure: the level at or just above it is one less.
    above = (key[:, None, :] <= t[None, :, None]).sum(axis=2)
    lo = np.clip(above - 1, 0, key.shape[1] - 1)
    hi = np.clip(above, 0, key.shape[1] - 1)
    p_lo, p_hi = key[rows, lo], key[rows, hi]
    v_lo, v_hi = v[rows, lo], v[rows, hi]
    exact = (above >= 1) & (p_lo == t[None, :])
    inside = (above >= 1) & (above < count[:, None]) & ~exact
    with np.errstate(invalid="ignore", divide="ignore"):
        weight = (np.log(t)[None, :] - np.log(p_lo)) / (np.log(p_hi) - np.log(p_lo))
        between = v_lo + weight * (v_hi - v_lo)
    out[inside] = between[inside]
    out[exact] = v_lo[exact]
    return out.reshape(shape + (t.size,))


def to_pressure_levels(ds, pressure_levels, variables=None):
    """The level variables of ds interpolated onto the pressures ``pressure_levels`` (hPa).

    ``ds`` is a dataset as the reader gives it (open_granule, open_days, the
    engine "sonde_granule", a ``--cf`` granule read by xarray): its ``pressure``
    and the variables lie along a row dimension and ``Levels``. ``variables`` is
    a name or a list of names of level variables; by default every level
    variable but ``pressure`` itself.

    For each sounding and variable, the levels used are those with a real
    pressure (not missing, above 0) and a value. A target takes the value of the
    level at its pressure, or is interpolated linearly in the logarithm of
    pressure between the two levels that bracket it; above the highest or below
    the lowest such level it is NaN, never extrapolated, so a sounding with one
    level has a value at that level's pressure only. Of levels of equal pressure
    (a significant level at a standard pressure) the first in the profile
    counts, which is the standard level.

    Returns a Dataset with the dimensions (row dimension, ``pressure``), in the
    order of ``pressure_levels``, the coordinate ``pressure`` (air_pressure,
    hPa, positive down, axis Z) and the row coordinates of ds (launch time,
    position, day, row); float32 values, each variable's attributes kept. With
    dask arrays (open_days with ``chunks``) nothing is computed until asked.
    """
    # In the granule's precision, so a target at a level's pressure is that level.
    targets = np.asarray(pressure_levels, dtype=np.float32).astype(np.float64).ravel()
    if targets.size == 0 or not np.all(np.isfinite(targets)) or np.any(targets <= 0):
        raise ValueError("pressure_levels must be one or more pressures (hPa) above 0")
    row = _row_dimension(ds)
    names = _level_variables(ds, variables, exclude=(PRESSURE,))
    pressure = _whole_levels(ds[PRESSURE])
    out = {}
    for name in names:
        result = xr.apply_ufunc(
            _interpolated, pressure, _whole_levels(ds[name]), kwargs={"targets": targets},
            input_core_dims=[[LEVEL_DIMENSION], [LEVEL_DIMENSION]], output_core_dims=[[PRESSURE]],
            dask="parallelized", output_dtypes=[np.float64],
            dask_gufunc_kwargs={"output_sizes": {PRESSURE: targets.size}})
        result = result.astype(np.float32)
        result.attrs = dict(ds[name].attrs)
        out[name] = result
    result = xr.Dataset(out, coords={PRESSURE: pressure_coordinate(targets)})
    row_coords = {k: v for k, v in ds.coords.items() if v.dims == (row,)}
    return result.assign_coords(row_coords).assign_attrs(ds.attrs)


def _standard(kinds, pressures, values):
    """values (n, L) at the 18 standard levels (n, 18): the first slot of each whose
    level is flagged standard and has the standard pressure; NaN where there is none."""
    kinds = np.asarray(kinds)
    pressures = np.asarray(pressures, dtype=np.float32)
    values = np.asarray(values)
    match = ((kinds == STANDARD_LEVEL)[..., None, :]
             & (pressures[..., None, :] == STANDARD_PRESSURES[:, None]))
    slot = match.argmax(axis=-1)
    found = match.any(axis=-1)
    picked = np.take_along_axis(values, slot, axis=-1).astype(np.float32)
    return np.where(found, picked, np.float32(np.nan))


def standard_levels(ds, variables=None):
    """The soundings of ds at the 18 standard levels (1000 to 5 hPa).

    The value of a standard level is the one the sounding reported for it (the
    level flagged ``standard_or_significant_level_flag`` = 1 at that pressure),
    never a significant level that shares its pressure; NaN where the sounding
    has no such level. ``variables`` as for :func:`to_pressure_levels` (by
    default every level variable but ``pressure`` and the level flag).

    Returns a Dataset with the dimensions (``profile``, ``pressure``): the row
    dimension of ds becomes ``profile``, with its coordinates (launch time,
    position, day, row) and the station id; ``pressure`` is a coordinate
    (air_pressure, hPa, positive down, axis Z) from 1000 hPa upward. Float32
    values; lazy with dask arrays.
    """
    row = _row_dimension(ds)
    names = _level_variables(ds, variables, exclude=(PRESSURE, LEVEL_KIND))
    kinds = _whole_levels(ds[LEVEL_KIND])
    pressure = _whole_levels(ds[PRESSURE])
    out = {}
    for name in names:
        result = xr.apply_ufunc(
            _standard, kinds, pressure, _whole_levels(ds[name]),
            input_core_dims=[[LEVEL_DIMENSION]] * 3, output_core_dims=[[PRESSURE]],
            dask="parallelized", output_dtypes=[np.float32],
            dask_gufunc_kwargs={"output_sizes": {PRESSURE: STANDARD_PRESSURES.size}})
        result.attrs = dict(ds[name].attrs)
        out[name] = result
    result = xr.Dataset(out, coords={PRESSURE: pressure_coordinate(STANDARD_PRESSURES)})
    row_coords = {k: v for k, v in ds.coords.items() if v.dims == (row,)}
    result = result.assign_coords(row_coords)
    if "sonde_station_id" in ds and ds["sonde_station_id"].dims == (row,):
        result = result.assign_coords(sonde_station_id=ds["sonde_station_id"])
    return result.rename({row: PROFILE_DIMENSION}).assign_attrs(ds.attrs)
