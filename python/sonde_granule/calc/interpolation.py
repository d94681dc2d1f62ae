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
from . import screening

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


# How each kind of variable is put on a pressure (io/table.py ``kind``).
CONTINUOUS, DIRECTION, FLAG = "continuous", "direction", "flag"
# The CF standard names that pair a direction with its speed.
DIRECTION_NAME, SPEED_NAME = "wind_from_direction", "wind_speed"
# The direction of a calm: the format gives a calm as direction 0 with speed 0, and a
# wind from the north as 360.
CALM_DIRECTION, NORTH = 0.0, 360.0


def _standard_name(name):
    return table.variable(name).get("cf_attributes", {}).get("standard_name") \
        if name in table.variables() else None


def _kind(name):
    return table.kind(name) if name in table.variables() else CONTINUOUS


def speed_of(ds, name):
    """The speed variable of ds that goes with the direction ``name``, or None."""
    if _kind(name) != DIRECTION:
        return None
    for other in ds.data_vars:
        if (_standard_name(other) == SPEED_NAME and LEVEL_DIMENSION in ds[other].dims
                and ds[other].dims == ds[name].dims):
            return other
    return None


def direction_of(ds, name):
    """The direction variable of ds that goes with the speed ``name``, or None."""
    if _standard_name(name) != SPEED_NAME:
        return None
    for other in ds.data_vars:
        if _kind(other) == DIRECTION and speed_of(ds, other) == name:
            return other
    return None


class _Profiles:
    """The levels of a block of soundings sorted by pressure once, with each target's
    place among them: shared by every variable interpolated."""

    def __init__(self, pressures, targets):
        p = np.asarray(pressures, dtype=np.float64)
        self.shape = p.shape[:-1]
        p = p.reshape(-1, p.shape[-1])
        with np.errstate(invalid="ignore"):
            key = np.where(np.isfinite(p) & (p > 0), p, np.inf)
        self.order = np.argsort(key, axis=1, kind="stable")
        self.key = np.take_along_axis(key, self.order, axis=1)
        n, width = self.key.shape
        self.targets = np.asarray(targets, dtype=np.float64)
        self.rows = np.arange(n)[:, None]
        # The first slot of each run of equal pressures: of levels of equal pressure
        # the first in the profile (the standard level) counts.
        index = np.broadcast_to(np.arange(width), (n, width))
        new = np.ones((n, width), dtype=bool)
        new[:, 1:] = self.key[:, 1:] != self.key[:, :-1]
        self.group = np.maximum.accumulate(np.where(new, index, 0), axis=1)
        # Levels below each target's pressure (higher up): the target lies at or after them.
        self.below = (self.key[:, None, :] < self.targets[None, :, None]).sum(axis=2)
        self.log_key = np.log(self.key)
        self.log_targets = np.log(self.targets)

    def sorted(self, values):
        v = np.asarray(values, dtype=np.float64).reshape(self.key.shape)
        return np.take_along_axis(v, self.order, axis=1)

    def bracket(self, usable):
        """For each target: the slot of the usable level at its pressure or just below
        it in pressure (``upper``), the one just above (``lower``), whether the target
        is at a level's pressure, whether it lies between two levels, and the weight
        (in ln p) of the upper level."""
        n, width = self.key.shape
        usable = usable & np.isfinite(self.key)
        # One usable level per pressure: the first of its run.
        counted = np.cumsum(usable, axis=1) - usable
        first = usable & (counted == np.take_along_axis(counted, self.group, axis=1))
        index = np.broadcast_to(np.arange(width), (n, width))
        last_upto = np.maximum.accumulate(np.where(first, index, -1), axis=1)
        first_from = np.minimum.accumulate(np.where(first, index, width)[:, ::-1], axis=1)[:, ::-1]
        first_from = np.concatenate([first_from, np.full((n, 1), width)], axis=1)
        upper = np.take_along_axis(first_from, self.below, axis=1)
        lower = np.where(self.below > 0,
                         np.take_along_axis(last_upto, np.maximum(self.below - 1, 0), axis=1), -1)
        has_upper = upper < width
        upper_c = np.minimum(upper, width - 1)
        lower_c = np.maximum(lower, 0)
        p_upper = self.key[self.rows, upper_c]
        exact = has_upper & (p_upper == self.targets[None, :])
        inside = has_upper & (lower >= 0) & ~exact
        with np.errstate(invalid="ignore", divide="ignore"):
            weight = ((self.log_targets[None, :] - self.log_key[self.rows, lower_c])
                      / (self.log_key[self.rows, upper_c] - self.log_key[self.rows, lower_c]))
        return upper_c, lower_c, exact, inside, weight

    def linear(self, v, bracket):
        upper, lower, exact, inside, weight = bracket
        v_lower, v_upper = v[self.rows, lower], v[self.rows, upper]
        out = np.full(exact.shape, np.nan)
        with np.errstate(invalid="ignore"):
            between = v_lower + weight * (v_upper - v_lower)
        out[inside] = between[inside]
        out[exact] = v_upper[exact]
        return out

    def nearer(self, v, bracket):
        """The value of the level at the target's pressure, else of the nearer (in ln p)
        of the two around it (at equal distance, the one of higher pressure)."""
        upper, lower, exact, inside, weight = bracket
        out = np.full(exact.shape, np.nan)
        # Halfway within rounding counts as halfway.
        picked = np.where(weight >= 0.5 - 1e-9, v[self.rows, upper], v[self.rows, lower])
        out[inside] = picked[inside]
        out[exact] = v[self.rows, upper][exact]
        return out

    def exact_only(self, v, bracket):
        upper, _, exact, _, _ = bracket
        out = np.full(exact.shape, np.nan)
        out[exact] = v[self.rows, upper][exact]
        return out

    def wind(self, direction, speed):
        """Direction and speed through the wind's components: u and v interpolated
        linearly in ln p, then turned back into direction and speed. A calm (speed 0)
        comes out as the format gives a calm. Without a speed, the directions are taken
        as unit vectors (a direction of 0, a calm, as none), so that they too go the
        short way round; NaN where the vectors cancel."""
        d = self.sorted(direction)
        s = self.sorted(speed) if speed is not None else np.where(d == CALM_DIRECTION, 0.0, 1.0)
        usable = np.isfinite(d) & np.isfinite(s)
        bracket = self.bracket(usable)
        radians = np.deg2rad(d)
        u = self.linear(-s * np.sin(radians), bracket)
        v = self.linear(-s * np.cos(radians), bracket)
        speed_out = np.hypot(u, v)
        with np.errstate(invalid="ignore"):
            direction_out = np.rad2deg(np.arctan2(-u, -v)) % 360.0
            # A speed that rounds to nothing is a calm; north is 360, not 0.
            calm = speed_out < 1e-6 * (1.0 + np.nanmax(np.abs(s), initial=0.0))
            direction_out = np.where(direction_out == 0.0, NORTH, direction_out)
        direction_out = np.where(calm, CALM_DIRECTION if speed is not None else np.nan,
                                 direction_out)
        speed_out = np.where(calm, 0.0, speed_out)
        # A target at a level's pressure takes the level's own values.
        upper, _, exact, _, _ = bracket
        direction_out[exact] = d[self.rows, upper][exact]
        speed_out[exact] = s[self.rows, upper][exact]
        return direction_out, speed_out


def _on_levels(pressures, *arrays, names, roles, targets, rules, keep_impossible):
    """Every output variable of a block of soundings on the targets, from one sort of
    the block's levels. ``arrays`` are the values of ``names`` (the outputs, then the
    flags the rules read); ``roles`` gives, per output, its kind and, for a wind, the
    name of its partner."""
    values = dict(zip(names, arrays))
    flags = {name: np.asarray(values[name], dtype=np.float64) for rule in rules
             for name in (rule.flag,)}
    outputs = list(roles)
    values = screening.screened(values, flags, rules, keep_impossible)
    profiles = _Profiles(pressures, targets)
    out = {}
    for name in outputs:
        if name in out:
            continue
        kind, partner = roles[name]
        if kind == DIRECTION:
            speed = values[partner] if partner is not None else None
            direction, speed_out = profiles.wind(values[name], speed)
            out[name] = direction
            if partner is not None and partner in roles:
                out[partner] = speed_out
            continue
        if kind == SPEED_NAME:
            direction, speed_out = profiles.wind(values[partner], values[name])
            out[name] = speed_out
            continue
        v = profiles.sorted(values[name])
        bracket = profiles.bracket(np.isfinite(v))
        if kind == CONTINUOUS:
            out[name] = profiles.linear(v, bracket)
        elif kind == FLAG:
            out[name] = profiles.nearer(v, bracket)
        else:  # count, identity: never interpolated
            out[name] = profiles.exact_only(v, bracket)
    shape = profiles.shape + (profiles.targets.size,)
    return _results([out[name].reshape(shape) for name in outputs])


def _results(arrays):
    """float32 outputs of a pass: one array alone, several as a tuple (apply_ufunc's way)."""
    arrays = tuple(np.asarray(a, dtype=np.float32) for a in arrays)
    return arrays[0] if len(arrays) == 1 else arrays


def _roles(ds, names):
    """Per output name: (how it is put on pressures, the name of its wind partner)."""
    roles = {}
    for name in names:
        kind = _kind(name)
        if kind == DIRECTION:
            roles[name] = (DIRECTION, speed_of(ds, name))
        elif direction_of(ds, name) is not None:
            roles[name] = (SPEED_NAME, direction_of(ds, name))
        else:
            roles[name] = (kind, None)
    return roles


def _inputs(ds, names, roles, rules):
    """The variables the outputs need, outputs first: wind partners and rule flags."""
    needed = list(names)
    for name in names:
        partner = roles[name][1]
        if partner is not None and partner not in needed:
            needed.append(partner)
    for flag in screening.flags_needed(rules):
        if flag not in ds:
            raise ValueError(f"the flag rule needs {flag}, which the dataset does not have")
        if flag not in needed:
            needed.append(flag)
    return needed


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

    - continuous: linearly in the logarithm of pressure;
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
    roles = _roles(ds, names)
    inputs = _inputs(ds, names, roles, rules)
    return _apply(ds, _on_levels, [ds[PRESSURE]], names, inputs, targets,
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


def _standard(kinds, pressures, *arrays, names, outputs, rules, keep_impossible):
    """The outputs (n, L) at the 18 standard levels (n, 18): the first slot of each whose
    level is flagged standard and has the standard pressure; NaN where there is none
    or where the screens drop its value."""
    kinds = np.asarray(kinds)
    pressures = np.asarray(pressures, dtype=np.float32)
    values = dict(zip(names, arrays))
    flags = {rule.flag: np.asarray(values[rule.flag], dtype=np.float64) for rule in rules}
    values = screening.screened({name: values[name] for name in outputs}, flags, rules,
                                keep_impossible)
    match = ((kinds == STANDARD_LEVEL)[..., None, :]
             & (pressures[..., None, :] == STANDARD_PRESSURES[:, None]))
    slot = match.argmax(axis=-1)
    found = match.any(axis=-1)
    return _results([np.where(found, np.take_along_axis(values[name], slot, axis=-1), np.nan)
                     for name in outputs])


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
    inputs = _inputs(ds, names, {name: (None, None) for name in names}, rules)
    result = _apply(ds, _standard, [ds[LEVEL_KIND], ds[PRESSURE]], names, inputs,
                    STANDARD_PRESSURES, {"names": inputs, "outputs": names, "rules": rules,
                                         "keep_impossible": keep_impossible})
    if "sonde_station_id" in ds and ds["sonde_station_id"].dims == (row,):
        result = result.assign_coords(sonde_station_id=ds["sonde_station_id"])
    return result.rename({row: PROFILE_DIMENSION})
