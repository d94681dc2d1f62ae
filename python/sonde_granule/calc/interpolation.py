"""The soundings on pressure levels: the 18 standard levels, or any pressure grid.

A granule's level variables lie along ``Levels``, the slots of the merged
profile in ascending pressure: the same slot holds 850 hPa in one sounding and
612 hPa in the next, so they are put on a pressure axis before they are
compared or averaged. Both functions take a dataset as the reader gives it
(missing values as NaN) and work lazily on dask arrays, block by block of
soundings; the work on each block is :mod:`.profiles`'.
"""

import numpy as np
import xarray as xr

from . import profiles, screening
from .profiles import (LEVEL_DIMENSION, LEVEL_KIND, PRESSURE, PRESSURE_ATTRIBUTES,  # noqa: F401
                       PROFILE_DIMENSION, STANDARD_LEVEL, STANDARD_PRESSURES)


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


def _level_names(ds):
    return [name for name, v in ds.data_vars.items() if LEVEL_DIMENSION in v.dims]


def to_pressure_levels(ds, pressure_levels, variables=None, *, keep_impossible=False,
                       drop_flagged=None):
    """The level variables of ds put onto the pressures ``pressure_levels`` (hPa).

    ``ds`` is a dataset as the reader gives it (open_granule, open_days, the
    engine "sonde_granule", a ``--cf`` granule read by xarray): its ``pressure``
    and the variables lie along a row dimension and ``Levels``. ``variables`` is
    a name or a list of names of level variables; by default every level
    variable but ``pressure`` itself.

    For each sounding and variable, the levels used are those with a real
    pressure (not missing, above 0) and a value. A target at a level's pressure
    takes that level's value; between two levels a variable is put on the
    target by its kind (the variable table's ``kind``):

    - continuous: linearly in the logarithm of pressure; a longitude (the balloon's
      drift) the short way round, across the dateline, into [-180, 180);
    - a direction with its speed (the wind): through the components u and v,
      each linear in ln p, then back to direction and speed, so directions go
      the short way round (357 and 46 degrees give about 21); a calm (speed 0)
      stays a calm, direction 0, as the format writes it. The two use the
      levels that have both; a direction without its speed in ds is taken as
      unit vectors (direction 0 as a calm);
    - flag: never interpolated: the flag of the nearer of the two levels in
      ln p (at equal distance, the one of higher pressure);
    - count and identity: never interpolated: NaN between levels.

    Above the highest or below the lowest usable level it is NaN, never
    extrapolated, so a sounding with one level has a value at that level's
    pressure only. Of levels of equal pressure (a significant level at a
    standard pressure) the first in the profile counts, which is the standard
    level.

    Before that, values outside the physical bounds of the variable table are
    taken as missing unless ``keep_impossible``, and ``drop_flagged`` (one rule
    or a list, see :mod:`sonde_granule.calc.screening`, e.g.
    ``"temperature:temperature_qc_flag=9,15"``) drops the values its flags
    mark (the flags must be in ds).

    Returns a Dataset with the dimensions (row dimension, ``pressure``), in the
    order of ``pressure_levels``, the coordinate ``pressure`` (air_pressure,
    hPa, positive down, axis Z) and the row coordinates of ds (launch time,
    position, day, row); float32 values, each variable's attributes kept. With
    dask arrays (open_days with ``chunks``) nothing is computed until asked;
    every variable of a block of soundings comes from one sort of its levels.
    """
    # In the granule's precision, so a target at a level's pressure is that level.
    targets = np.asarray(pressure_levels, dtype=np.float32).astype(np.float64).ravel()
    if targets.size == 0 or not np.all(np.isfinite(targets)) or np.any(targets <= 0):
        raise ValueError("pressure_levels must be one or more pressures (hPa) above 0")
    rules = screening.parse_rules(drop_flagged)
    names = _level_variables(ds, variables, exclude=(PRESSURE,))
    available = _level_names(ds)
    roles = profiles.roles(names, available)
    inputs = profiles.inputs(names, roles, rules, available)
    return _apply(ds, profiles.on_levels, [ds[PRESSURE]], names, inputs, targets,
                  {"names": inputs, "roles": roles, "targets": targets, "rules": rules,
                   "keep_impossible": keep_impossible})


def _apply(ds, function, leading, names, inputs, targets, kwargs):
    """One pass of function over the blocks of ds: leading arrays and the inputs in,
    one array along ``pressure`` for each of names out; the Dataset of them."""
    row = _row_dimension(ds)
    arrays = [_whole_levels(a) for a in leading] + [_whole_levels(ds[name]) for name in inputs]
    results = xr.apply_ufunc(
        function, *arrays, kwargs=kwargs,
        input_core_dims=[[LEVEL_DIMENSION]] * len(arrays),
        output_core_dims=[[PRESSURE]] * len(names), dask="parallelized",
        output_dtypes=[np.float32] * len(names),
        dask_gufunc_kwargs={"output_sizes": {PRESSURE: len(targets)}})
    if len(names) == 1:
        results = (results,)
    out = {}
    for name, result in zip(names, results):
        result.attrs = dict(ds[name].attrs)
        out[name] = result
    result = xr.Dataset(out, coords={PRESSURE: pressure_coordinate(targets)})
    row_coords = {k: v for k, v in ds.coords.items() if v.dims == (row,)}
    return result.assign_coords(row_coords).assign_attrs(ds.attrs)


def standard_levels(ds, variables=None, *, keep_impossible=False, drop_flagged=None):
    """The soundings of ds at the 18 standard levels (1000 to 5 hPa).

    The value of a standard level is the one the sounding reported for it (the
    level flagged ``standard_or_significant_level_flag`` = 1 at that pressure),
    never a significant level that shares its pressure; NaN where the sounding
    has no such level, or where its value is impossible (outside the variable
    table's bounds; kept with ``keep_impossible``) or dropped by a rule of
    ``drop_flagged`` (as for :func:`to_pressure_levels`). ``variables`` as for
    :func:`to_pressure_levels` (by default every level variable but
    ``pressure`` and the level flag).

    Returns a Dataset with the dimensions (``profile``, ``pressure``): the row
    dimension of ds becomes ``profile``, with its coordinates (launch time,
    position, day, row) and the station id; ``pressure`` is a coordinate
    (air_pressure, hPa, positive down, axis Z) from 1000 hPa upward. Float32
    values; lazy with dask arrays.
    """
    row = _row_dimension(ds)
    rules = screening.parse_rules(drop_flagged)
    names = _level_variables(ds, variables, exclude=(PRESSURE, LEVEL_KIND))
    inputs = profiles.inputs(names, {name: (None, None) for name in names}, rules,
                             _level_names(ds))
    result = _apply(ds, profiles.at_standard_levels, [ds[LEVEL_KIND], ds[PRESSURE]], names, inputs,
                    STANDARD_PRESSURES, {"names": inputs, "outputs": names, "rules": rules,
                                         "keep_impossible": keep_impossible})
    if "sonde_station_id" in ds and ds["sonde_station_id"].dims == (row,):
        result = result.assign_coords(sonde_station_id=ds["sonde_station_id"])
    return result.rename({row: PROFILE_DIMENSION})
