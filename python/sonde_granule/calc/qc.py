"""The suspect values of a day's granule, as array expressions over its arrays.

:func:`suspects` takes a :class:`sonde_granule.io.granule.Granule` read whole
(masked: NaN where the converter wrote its missing marker or a row no pass
reached) and gives every suspect value, by kind (:data:`KINDS`):

- ``limit_word``: a value that a record word at the 16-bit limits (32767 or
  -32767) gives by its variable's decoding rule (the table's ``decoding``);
- ``pressure_order``: a level of the merged profile more than
  :data:`HEIGHT_SLACK_M` higher than the nearest level above it at a lower
  pressure (levels that share a pressure, as a significant level reported at a
  standard pressure does with that standard level, are each compared with the
  level above them all);
- ``repeated_level``: a level with the pressure and kind of the level above;
- ``out_of_bounds``: a value outside its variable's physical bounds (the
  table's ``bounds``);
- ``two_positions``: a launch more than :data:`POSITION_KM` from the
  station's usual place of the day: its launch with the most of its launches
  within :data:`POSITION_KM` (of launches as many, the earliest row), so that
  the outlying launch is blamed, never the station's clean ones;
- ``duplicate_sounding``: a sounding of a station, date and time seen before.
"""

import functools
import math

import numpy as np

from ..io import table

# The suspect kinds, in the report's order, with what each means.
KINDS = (
    ("limit_word", "words at the 16-bit limits (32767, -32767)"),
    ("pressure_order", "pressures that do not fall with height"),
    ("repeated_level", "repeated levels"),
    ("out_of_bounds", "temperatures and humidities outside physical bounds"),
    ("two_positions", "a station at two positions in a day"),
    ("duplicate_sounding", "duplicate soundings"),
)
# A station's launches of a day more than this far apart: two positions.
POSITION_KM = 100.0
# A level higher than the level above it by more than this: out of order.
HEIGHT_SLACK_M = 1.0
EARTH_RADIUS_KM = 6371.0
# The largest magnitude of a 16-bit record word.
WORD_LIMIT = 2 ** 15 - 1

# The variables the profile and identity checks read.
PRESSURE, HEIGHT, LEVEL_KIND = "pressure", "geopotential_height", "standard_or_significant_level_flag"
STATION, DATE, TIME, LATITUDE, LONGITUDE = "sonde_station_id", "date", "time", "latitude", "longitude"

# The stored type of each value type of the table: a byte holds only the low 8
# bits of a word, so no limit is seen there.
STORED_TYPES = {"short": np.int16, "int": np.int32, "float": np.float32}


def needed_variables():
    """The variables :func:`suspects` finds anything in: those whose values a word at the
    16-bit limits can give, those with physical bounds, and those of the profile and
    identity checks. (Flag bytes hold only a word's low 8 bits: nothing to read there.)"""
    def checked(entry):
        limits = (entry["type"] in STORED_TYPES and "decoding" in entry
                  and limit_values(entry["decoding"], entry["type"]) is not None)
        return limits or bool(entry.get("bounds"))

    names = [name for name, entry in table.variables().items() if checked(entry)]
    return list(dict.fromkeys([*names, PRESSURE, HEIGHT, LEVEL_KIND, STATION, DATE, TIME,
                               LATITUDE, LONGITUDE]))


def limit_values(decoding, type_name):
    """The values that the words 32767 and -32767 give by a decoding rule, as stored in
    the value type; None for a rule with no such value (flag bytes, the moisture of
    a dewpoint, the identity's own code)."""
    rule, param = decoding["rule"], decoding["param"]
    word = float(WORD_LIMIT)
    if rule == "raw":
        words = [word, -word]
    elif rule == "scaled":
        words = [word / param, -word / param]
    elif rule == "kelvin":
        words = [param + word / 10, param - word / 10]
    elif rule == "exponential":
        words = [math.exp(word / 1024.0), math.exp(-word / 1024.0)]
    elif rule == "height":  # whole metres or tenths by the level
        words = [word, -word, word / 10, -word / 10]
    else:
        return None
    with np.errstate(over="ignore", invalid="ignore"):
        return np.asarray(words, dtype="f8").astype(STORED_TYPES[type_name])


@functools.cache
def value_checks(name, dtype):
    """The values of a variable at the 16-bit limits (in ``dtype``, or None) and its
    physical bounds (or None), from the table."""
    entry = table.variables()[name]
    limits = None
    if entry["type"] in STORED_TYPES and "decoding" in entry:
        limits = limit_values(entry["decoding"], entry["type"])
    return None if limits is None else limits.astype(dtype), table.bounds(name)


def previous_present(present):
    """For each level of each row, the index of the nearest level before it that is
    present in the row (-1 for none)."""
    levels = present.shape[1]
    index = np.where(present, np.arange(levels, dtype=np.int16), np.int16(-1))
    before = np.maximum.accumulate(index, axis=1)
    return np.concatenate([np.full((present.shape[0], 1), -1, np.int16), before[:, :-1]], axis=1)


def distance_km(lat1, lon1, lat2, lon2):
    """Great-circle distances (haversine) between arrays of positions in degrees."""
    p1, p2 = np.radians(lat1), np.radians(lat2)
    a = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(np.radians(lon2 - lon1) / 2) ** 2
    return 2 * EARTH_RADIUS_KM * np.arcsin(np.minimum(1.0, np.sqrt(a)))


def reference_above(present, pressure, above=None):
    """For each level of each row, the index of the level its height is compared with
    (-1 for none): the nearest present level above it at a lower pressure. Levels of
    one pressure (a standard level and a significant level reported at its pressure)
    are each compared with the level above them all, not with one another. ``above``:
    :func:`previous_present` of ``present``, when it is at hand."""
    levels = present.shape[1]
    rows = np.arange(present.shape[0])[:, None]
    above = previous_present(present) if above is None else above
    at = np.maximum(above, 0)
    shares = present & (above >= 0) & (pressure == pressure[rows, at])
    # The first level of each run of present levels at one pressure.
    first = np.maximum.accumulate(
        np.where(present & ~shares, np.arange(levels, dtype=np.int16), np.int16(-1)), axis=1)
    return np.where(present, above[rows, np.maximum(first, 0)], -1)


def usual_place(stations, latitude, longitude):
    """For each launch (arrays of one value a launch), the index of its station's usual
    place of the day: the station's launch with the most of its launches within
    :data:`POSITION_KM` (itself included; of launches as many, the first); with the
    number of launches near that place and the station's number of launches."""
    count = len(stations)
    if count == 0:
        empty = np.zeros(0, np.int64)
        return empty, empty, empty
    _, code = np.unique(stations, return_inverse=True)
    code = code.ravel()
    order = np.lexsort((np.arange(count), code))  # by station, then by launch
    starts = np.flatnonzero(np.r_[True, code[order][1:] != code[order][:-1]])
    sizes = np.diff(np.r_[starts, count])
    group = np.repeat(np.arange(len(starts)), sizes)  # of each place of `order`
    # Every pair (i, j) of launches of a station, as places of `order`.
    pairs = sizes[group]
    i = np.repeat(np.arange(count), pairs)
    j = starts[group][i] + np.arange(len(i)) - np.repeat(np.cumsum(pairs) - pairs, pairs)
    a, b = order[i], order[j]
    close = distance_km(latitude[a], longitude[a], latitude[b], longitude[b]) <= POSITION_KM
    near = np.bincount(i, weights=close, minlength=count).astype(np.int64)
    # In each group, the most launches near, then the first launch.
    best = np.lexsort((np.arange(count), -near, group))[starts]
    home, near_home, launches = (np.empty(count, np.int64) for _ in range(3))
    home[order] = order[best][group]
    near_home[order] = near[best][group]
    launches[order] = sizes[group]
    return home, near_home, launches


def suspects(granule):
    """The suspect values of one granule: {kind: [example, ...]}, every one listed, each
    example {day, row, station, variable, level, value, note}."""
    found = {kind: [] for kind, _ in KINDS}
    if granule.rows == 0:
        return found
    values = granule.values
    day = str(granule.day)
    ids = values[STATION]
    # Rows of an input file of another type hold the library's fill values: no sounding.
    with_sounding = ~np.isnan(values[DATE])

    def add(kind, places, variable, array, notes=None):
        for number, place in enumerate(places):
            row = int(place[0])
            level = int(place[1]) if len(place) > 1 else None
            value = None if array is None else float(array[tuple(place)])
            found[kind].append({"day": day, "row": row, "station": ids[row], "variable": variable,
                                "level": level, "value": value,
                                "note": notes[number] if notes is not None else ""})

    def places_of_soundings(mask):
        places = np.argwhere(mask)
        return places[with_sounding[places[:, 0]]]

    for name, array in values.items():
        if array.dtype.kind != "f" or table.variables().get(name) is None:
            continue
        limits, bounds = value_checks(name, array.dtype)
        # One pass for the smallest and largest values (NaN left out): most variables
        # hold no value at a limit and none outside their bounds, and need no other.
        low, high = np.fmin.reduce(array, axis=None), np.fmax.reduce(array, axis=None)
        at_limit = None
        if limits is not None:
            limits = limits[(limits >= low) & (limits <= high)]
            if len(limits):
                at_limit = array == limits[0]
                for value in limits[1:]:
                    at_limit |= array == value
                add("limit_word", places_of_soundings(at_limit), name, array)
        if bounds is not None and (low < bounds[0] or high > bounds[1]):
            with np.errstate(invalid="ignore"):
                outside = (array < bounds[0]) | (array > bounds[1])
            if at_limit is not None:
                outside &= ~at_limit
            places = places_of_soundings(outside)
            add("out_of_bounds", places, name, array,
                [f"outside {bounds[0]:g} to {bounds[1]:g}"] * len(places))

    # The merged profile, ordered by pressure from the top: heights must fall level by level.
    present = ~np.isnan(values[PRESSURE]) & with_sounding[:, None]
    # The levels up to the last one any sounding uses (the level dimension is the most
    # a record can hold); one at least, for the arrays of levels above to index.
    used = np.flatnonzero(present.any(axis=0))
    levels = used[-1] + 1 if len(used) else min(1, present.shape[1])
    present = present[:, :levels]
    pressure, height, kind_of_level = (values[name][:, :levels]
                                       for name in (PRESSURE, HEIGHT, LEVEL_KIND))
    rows = np.arange(granule.rows)[:, None]
    above = previous_present(present)
    has_above = present & (above >= 0)
    at = np.maximum(above, 0)
    same_kind = (kind_of_level == kind_of_level[rows, at]) | \
        (np.isnan(kind_of_level) & np.isnan(kind_of_level[rows, at]))
    repeated = has_above & (pressure == pressure[rows, at]) & same_kind
    places = np.argwhere(repeated)
    add("repeated_level", places, PRESSURE, pressure,
        ["the same pressure and kind of level as the level above"] * len(places))

    both = present & ~np.isnan(height)
    above = reference_above(both, pressure, previous_present(both))
    at = np.maximum(above, 0)
    p_above, z_above = pressure[rows, at], height[rows, at]
    out_of_order = both & (above >= 0) & (pressure > p_above) & (height > z_above + HEIGHT_SLACK_M)
    places = np.argwhere(out_of_order)
    add("pressure_order", places, HEIGHT, height,
        [f"{pressure[r, k]:g} hPa at {height[r, k]:g} m, above it {p_above[r, k]:g} hPa "
         f"at {z_above[r, k]:g} m" for r, k in places])

    sounding_rows = np.flatnonzero(with_sounding)
    _, station_code = np.unique(ids[sounding_rows].astype(str), return_inverse=True)
    # A missing date or time is one value, as the converter's marker is.
    key = np.nan_to_num(np.column_stack([station_code.astype("f8"), values[DATE][sounding_rows],
                                         values[TIME][sounding_rows]]).astype("f8"), nan=-np.inf)
    _, first, which = np.unique(key, axis=0, return_index=True, return_inverse=True)
    first_row = sounding_rows[first[which.ravel()]]
    repeats = np.flatnonzero(first_row != sounding_rows)
    add("duplicate_sounding", sounding_rows[repeats][:, None], STATION, None,
        [f"the station, date and time of row {first_row[i]}" for i in repeats])

    latitude = values[LATITUDE].astype("f8")
    longitude = values[LONGITUDE].astype("f8")
    with np.errstate(invalid="ignore"):
        placed = with_sounding & (np.abs(latitude) <= 90) & (np.abs(longitude) <= 360)
    placed_rows = np.flatnonzero(placed)
    home, near, launches = usual_place(ids[placed_rows].astype(str), latitude[placed_rows],
                                       longitude[placed_rows])
    home = placed_rows[home]
    km = distance_km(latitude[home], longitude[home], latitude[placed_rows], longitude[placed_rows])
    moved = np.flatnonzero((home != placed_rows) & (km > POSITION_KM))
    # In the order of the stations' usual places, then of the rows.
    moved = moved[np.lexsort((placed_rows[moved], home[moved]))]
    add("two_positions", placed_rows[moved][:, None], LATITUDE, latitude,
        [f"{latitude[placed_rows[i]]:.2f} {longitude[placed_rows[i]]:.2f}, {km[i]:.0f} km from "
         f"{latitude[home[i]]:.2f} {longitude[home[i]]:.2f} of row {home[i]}, the place of "
         f"{near[i]} of the station's {launches[i]} launches" for i in moved])
    return found
