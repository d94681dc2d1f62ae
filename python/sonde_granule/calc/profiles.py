"""Profiles on pressure levels, on plain numpy arrays: the core of sonde-levels and of
:mod:`.interpolation` (which gives it xarray's Datasets, lazily).

The arrays are a block of soundings, (soundings, levels) each, missing values
NaN. :func:`on_levels` puts every variable of the block onto target pressures
from one sort of its levels, each by its kind in the variable table;
:func:`at_standard_levels` picks the values reported at the standard levels.
Both screen the values first (:mod:`.screening`). Nothing here needs xarray or
pandas.
"""

import numpy as np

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


# How each kind of variable is put on a pressure (io/table.py ``kind``).
CONTINUOUS, DIRECTION, FLAG = "continuous", "direction", "flag"
# A longitude (CF units degrees_east) is continuous but goes round: interpolated the
# short way, across the dateline, into [-180, 180).
LONGITUDE, LONGITUDE_UNITS, HALF_TURN = "longitude", "degrees_east", 180.0
# The CF standard names that pair a direction with its speed.
DIRECTION_NAME, SPEED_NAME = "wind_from_direction", "wind_speed"
# The direction of a calm: the format gives a calm as direction 0 with speed 0, and a
# wind from the north as 360.
CALM_DIRECTION, NORTH = 0.0, 360.0


def _standard_name(name):
    return table.variable(name).get("cf_attributes", {}).get("standard_name") \
        if name in table.variables() else None


def _units(name):
    return table.variable(name).get("cf_attributes", {}).get("units") \
        if name in table.variables() else None


def _kind(name):
    return table.kind(name) if name in table.variables() else CONTINUOUS


def wind_partner(name, available):
    """The other half of a wind among the level variables ``available`` (names): the
    speed of a direction, the direction of a speed (by their CF standard names); None
    for any other variable or when it is not there."""
    if _kind(name) == DIRECTION:
        wanted = lambda other: _standard_name(other) == SPEED_NAME  # noqa: E731
    elif _standard_name(name) == SPEED_NAME:
        wanted = lambda other: _kind(other) == DIRECTION  # noqa: E731
    else:
        return None
    return next((other for other in available if other != name and wanted(other)), None)


def _below(key, targets):
    """How many of each row's sorted pressures ``key`` (n, L) lie below each target: one
    search of every row at once when all are single precision (the granule's), whose
    bit patterns, as integers after the row's number, sort as the rows and values do."""
    n, width = key.shape
    single = key.astype(np.float32)
    exact = (np.array_equal(single.astype(np.float64), key)
             and np.array_equal(targets.astype(np.float32).astype(np.float64), targets))
    if not exact or n == 0:
        return (key[:, None, :] < targets[None, :, None]).sum(axis=2)
    rows = np.arange(n, dtype=np.int64)[:, None] << 32
    # Positive floats (and +inf) keep their order as 32-bit integers.
    flat = (rows + single.view(np.int32).astype(np.int64)).ravel()
    wanted = rows + targets.astype(np.float32).view(np.int32).astype(np.int64)[None, :]
    found = np.searchsorted(flat, wanted.ravel(), side="left").reshape(n, -1)
    return found - np.arange(n)[:, None] * width


class _Profiles:
    """The levels of a block of soundings sorted by pressure once, with each target's
    place among them: shared by every variable interpolated."""

    def __init__(self, pressures, targets):
        p = np.asarray(pressures, dtype=np.float64)
        self.shape = p.shape[:-1]
        p = p.reshape(-1, p.shape[-1])
        with np.errstate(invalid="ignore"):
            key = np.where(np.isfinite(p) & (p > 0), p, np.inf)
        n, width = key.shape
        order = np.argsort(key, axis=1, kind="stable")
        # Gathers by flat index: take_along_axis costs ten times as much.
        self.flat_order = (order + np.arange(n)[:, None] * width).ravel()
        self.key = key.ravel()[self.flat_order].reshape(n, width)
        self.finite = np.isfinite(self.key)
        self.targets = np.asarray(targets, dtype=np.float64)
        self.rows = np.arange(n)[:, None]
        # Runs of equal pressures: of levels of equal pressure the first in the profile
        # (the standard level) counts. The first slot of each run, by flat index.
        repeated = np.zeros((n, width), dtype=bool)
        repeated[:, 1:] = self.finite[:, 1:] & (self.key[:, 1:] == self.key[:, :-1])
        self.ties = bool(repeated.any())
        if self.ties:
            index = np.broadcast_to(np.arange(width), (n, width))
            group = np.maximum.accumulate(np.where(repeated, 0, index), axis=1)
            self.group_flat = (group + self.rows * width).ravel()
        # Levels below each target's pressure (higher up): the target lies at or after them.
        self.below = _below(self.key, self.targets)
        with np.errstate(divide="ignore"):
            self.log_key = np.log(self.key)
        self.log_targets = np.log(self.targets)

    def sorted(self, values):
        v = np.asarray(values, dtype=np.float64).ravel()[self.flat_order]
        return v.reshape(self.key.shape)

    def bracket(self, usable):
        """For each target: the slot of the usable level at its pressure or just below
        it in pressure (``upper``), the one just above (``lower``), whether the target
        is at a level's pressure, whether it lies between two levels, and the weight
        (in ln p) of the upper level."""
        n, width = self.key.shape
        usable = usable & self.finite
        if self.ties:
            # One usable level per pressure: the first of its run.
            counted = (np.cumsum(usable, axis=1) - usable).ravel()
            usable &= (counted == counted[self.group_flat]).reshape(n, width)
        # The usable levels of every row in turn, and how many lie above each target.
        _, slots = np.nonzero(usable)
        slots = np.append(slots, 0)
        count = usable.sum(axis=1)
        start = (np.cumsum(count) - count)[:, None]
        before = np.zeros((n, width + 1), dtype=np.int64)
        np.cumsum(usable, axis=1, out=before[:, 1:])
        above = before[self.rows, self.below]
        has_upper = above < count[:, None]
        has_lower = above > 0
        upper = np.where(has_upper, slots[start + above], 0)
        lower = np.where(has_lower, slots[np.maximum(start + above - 1, 0)], 0)
        exact = has_upper & (self.key[self.rows, upper] == self.targets[None, :])
        inside = has_upper & has_lower & ~exact
        with np.errstate(invalid="ignore", divide="ignore"):
            weight = ((self.log_targets[None, :] - self.log_key[self.rows, lower])
                      / (self.log_key[self.rows, upper] - self.log_key[self.rows, lower]))
        return upper, lower, exact, inside, weight

    def linear(self, v, bracket):
        upper, lower, exact, inside, weight = bracket
        v_lower, v_upper = v[self.rows, lower], v[self.rows, upper]
        out = np.full(exact.shape, np.nan)
        with np.errstate(invalid="ignore"):
            between = v_lower + weight * (v_upper - v_lower)
        out[inside] = between[inside]
        out[exact] = v_upper[exact]
        return out

    def longitude(self, v, bracket):
        """Linear in ln p the short way round: the upper level's longitude taken within
        half a turn of the lower's, the result brought back into [-180, 180)."""
        upper, lower, exact, inside, weight = bracket
        v_lower, v_upper = v[self.rows, lower], v[self.rows, upper]
        out = np.full(exact.shape, np.nan)
        with np.errstate(invalid="ignore"):
            step = (v_upper - v_lower + HALF_TURN) % (2 * HALF_TURN) - HALF_TURN
            between = (v_lower + weight * step + HALF_TURN) % (2 * HALF_TURN) - HALF_TURN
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
        short way round: two calms give a calm, opposite directions NaN."""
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
        upper, lower, exact, _, _ = bracket
        if speed is None:
            # Without speeds a calm is two calms; directions that cancel have none.
            calm_both = (s[self.rows, upper] == 0) & (s[self.rows, lower] == 0)
            direction_out = np.where(calm, np.where(calm_both, CALM_DIRECTION, np.nan),
                                     direction_out)
        else:
            direction_out = np.where(calm, CALM_DIRECTION, direction_out)
        speed_out = np.where(calm, 0.0, speed_out)
        # A target at a level's pressure takes the level's own values.
        direction_out[exact] = d[self.rows, upper][exact]
        speed_out[exact] = s[self.rows, upper][exact]
        return direction_out, speed_out


def on_levels(pressures, *arrays, names, roles, targets, rules, keep_impossible):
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
        elif kind == LONGITUDE:
            out[name] = profiles.longitude(v, bracket)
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


def roles(names, available):
    """Per output name: (how it is put on pressures, the name of its wind partner among
    the level variables ``available``)."""
    roles = {}
    for name in names:
        kind = _kind(name)
        partner = wind_partner(name, available)
        if kind == DIRECTION:
            roles[name] = (DIRECTION, partner)
        elif partner is not None:
            roles[name] = (SPEED_NAME, partner)
        elif kind == CONTINUOUS and _units(name) == LONGITUDE_UNITS:
            roles[name] = (LONGITUDE, None)
        else:
            roles[name] = (kind, None)
    return roles


def inputs(names, roles, rules, available):
    """The variables the outputs need, outputs first: wind partners and rule flags
    (ValueError for a flag not among ``available``)."""
    needed = list(names)
    for name in names:
        partner = roles[name][1]
        if partner is not None and partner not in needed:
            needed.append(partner)
    for flag in screening.flags_needed(rules):
        if flag not in available:
            raise ValueError(f"the flag rule needs {flag}, which the dataset does not have")
        if flag not in needed:
            needed.append(flag)
    return needed


# The standard pressures in ascending order, and where each lies in the record's order.
_ASCENDING = np.argsort(STANDARD_PRESSURES, kind="stable")


def at_standard_levels(kinds, pressures, *arrays, names, outputs, rules, keep_impossible,
                       mask=None):
    """The outputs (..., L) at the 18 standard levels (..., 18): the first slot of each
    whose level is flagged standard and has the standard pressure; NaN where there is
    none or where the screens drop its value. The slots are found once for every
    variable, and only the values picked are screened.

    With ``mask`` (a function giving raw values with their missing markers as NaN,
    io/granule.masked) the arrays are the granule's raw values and only the values
    looked at are masked: the kinds and pressures of the levels flagged standard and
    the values picked, a sixth of a day's levels."""
    kinds = np.asarray(kinds)
    pressures = np.asarray(pressures)
    shape = pressures.shape[:-1]
    width = pressures.shape[-1]
    kinds = kinds.reshape(-1, width)
    pressures = pressures.reshape(-1, width)
    n, count = pressures.shape[0], STANDARD_PRESSURES.size
    keep = mask if mask is not None else (lambda values: values)
    # The slots flagged standard, in row-major order, with their kinds and pressures.
    rows, slots = np.nonzero(kinds == STANDARD_LEVEL)
    flagged = keep(kinds[rows, slots]) == STANDARD_LEVEL
    rows, slots = rows[flagged], slots[flagged]
    at = np.asarray(keep(pressures[rows, slots]), dtype=np.float32)
    # Each one's standard level (its place in the record's order), if it has its pressure.
    ascending = STANDARD_PRESSURES[_ASCENDING]
    place = np.clip(np.searchsorted(ascending, at), 0, count - 1)
    standard = ascending[place] == at
    rows, slots = rows[standard], slots[standard]
    cells = rows * count + _ASCENDING[place[standard]]
    # Row-major order: of the slots of one standard level, the first comes first.
    cells, first = np.unique(cells, return_index=True)
    # By flat index: a gather of two index arrays costs several times as much.
    flat = rows[first] * width + slots[first]
    values = dict(zip(names, arrays))

    def picked(name):
        out = np.full(n * count, np.nan)
        out[cells] = keep(np.asarray(values[name]).reshape(-1)[flat])
        return out.reshape(n, count)

    flags = {rule.flag: picked(rule.flag) for rule in rules}
    screened = screening.screened({name: picked(name) for name in outputs}, flags, rules,
                                  keep_impossible)
    return _results([screened[name].reshape(shape + (count,)) for name in outputs])
