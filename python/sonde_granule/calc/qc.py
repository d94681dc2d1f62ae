"""The suspect values of a day's granule, as array expressions over its arrays.

:func:`suspects` takes a :class:`sonde_granule.io.granule.Granule` read whole
(masked: NaN where the converter wrote its missing marker or a row no pass
reached) and gives every suspect value, by kind (:data:`KINDS`):

- ``limit_word``: a value that a record word at the 16-bit limits (32767 or
  -32767) gives by its variable's decoding rule (the table's ``decoding``);
- ``pressure_order``: a level of the merged profile more than
  :data:`HEIGHT_SLACK_M` higher than the level above it (by pressure);
- ``repeated_level``: a level with the pressure and kind of the level above;
- ``out_of_bounds``: a value outside its variable's physical bounds (the
  table's ``bounds``);
- ``two_positions``: a launch more than :data:`POSITION_KM` from the
  station's first launch of the day;
- ``duplicate_sounding``: a sounding of a station, date and time seen before.
"""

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


def previous_present(present):
    """For each level of each row, the index of the nearest level before it that is
    present in the row (-1 for none)."""
    levels = present.shape[1]
    index = np.where(present, np.arange(levels), -1)
    before = np.maximum.accumulate(index, axis=1)
    return np.concatenate([np.full((present.shape[0], 1), -1), before[:, :-1]], axis=1)


def distance_km(lat1, lon1, lat2, lon2):
    """Great-circle distances (haversine) between arrays of positions in degrees."""
    p1, p2 = np.radians(lat1), np.radians(lat2)
    a = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(np.radians(lon2 - lon1) / 2) ** 2
    return 2 * EARTH_RADIUS_KM * np.arcsin(np.minimum(1.0, np.sqrt(a)))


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

    def of_soundings(mask):
        return mask & (with_sounding if mask.ndim == 1 else with_sounding[:, None])

    for name, array in values.items():
        entry = table.variables().get(name)
        if entry is None or entry["type"] not in STORED_TYPES or "decoding" not in entry:
            limits = None
        else:
            limits = limit_values(entry["decoding"], entry["type"])
        at_limit = np.zeros(np.shape(array), bool)
        if limits is not None:
            at_limit = of_soundings(np.isin(array, limits.astype(array.dtype)))
            add("limit_word", np.argwhere(at_limit), name, array)
        bounds = table.bounds(name) if entry is not None else None
        if bounds is not None:
            with np.errstate(invalid="ignore"):
                outside = of_soundings((array < bounds[0]) | (array > bounds[1])) & ~at_limit
            places = np.argwhere(outside)
            add("out_of_bounds", places, name, array,
                [f"outside {bounds[0]:g} to {bounds[1]:g}"] * len(places))

    # The merged profile, ordered by pressure from the top: heights must fall level by level.
    pressure = values[PRESSURE].astype("f8")
    height = values[HEIGHT].astype("f8")
    kind_of_level = values[LEVEL_KIND]
    rows = np.arange(granule.rows)[:, None]
    present = ~np.isnan(pressure) & with_sounding[:, None]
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
    above = previous_present(both)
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
    _, first, which = np.unique(ids[placed_rows].astype(str), return_index=True, return_inverse=True)
    home = placed_rows[first[which.ravel()]]
    km = distance_km(latitude[home], longitude[home], latitude[placed_rows], longitude[placed_rows])
    moved = np.flatnonzero((home != placed_rows) & (km > POSITION_KM))
    # In the order of the stations' first launches, then of the rows.
    moved = moved[np.lexsort((placed_rows[moved], home[moved]))]
    add("two_positions", placed_rows[moved][:, None], LATITUDE, latitude,
        [f"{latitude[placed_rows[i]]:.2f} {longitude[placed_rows[i]]:.2f}, {km[i]:.0f} km from "
         f"{latitude[home[i]]:.2f} {longitude[home[i]]:.2f} of row {home[i]}" for i in moved])
    return found
