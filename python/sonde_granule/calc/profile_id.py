"""The profile id of a sounding: unique within a granule and across days.

``STATION_yyyymmddThhmmssZ`` from the station id and the launch time; where two
rows of a granule would get the same id, each also carries its row
(``..._rROW``), and a row without a launch time is ``STATION_DAY_rROW``. The
launch date is the granule's day, so ids of different days never meet.
``sonde-granule --cf`` writes the same ids.
"""

import numpy as np


def profile_ids(station_ids, launch_times, day, rows):
    """The ids of a granule's rows: station ids (text without padding), launch times
    (datetime64, NaT where missing), the granule's day (yyyymmdd) and the rows. Text
    (an object array), made as the bytes of :func:`profile_id_chars`."""
    keys = _id_bytes(station_ids, launch_times, day, rows)
    return np.array([key.decode("utf-8") for key in
                     np.ascontiguousarray(keys).view(f"S{max(keys.shape[1], 1)}").ravel()],
                    dtype=object)


# The launch time of an id, yyyymmddThhmmss: (field, digits) in turn, 0 the "T".
_TIME_FIELDS = (("year", 4), ("month", 2), ("day", 2), (None, 0), ("hour", 2), ("minute", 2),
                ("second", 2))


def _digits(values, width):
    """Non-negative integers (n,) as ASCII digits (n, width), zero-padded."""
    powers = 10 ** np.arange(width - 1, -1, -1, dtype=np.int64)
    return (values[:, None] // powers[None, :] % 10 + ord("0")).astype(np.uint8)


def _launch_text(launches):
    """yyyymmddThhmmss of launch times (datetime64[s], none NaT) as ASCII (n, 15)."""
    days = launches.astype("datetime64[D]")
    months = launches.astype("datetime64[M]")
    seconds = (launches - days).astype(np.int64)
    fields = {"year": months.astype(np.int64) // 12 + 1970,
              "month": months.astype(np.int64) % 12 + 1,
              "day": (days - months.astype("datetime64[D]")).astype(np.int64) + 1,
              "hour": seconds // 3600, "minute": seconds // 60 % 60, "second": seconds % 60}
    parts = [_digits(fields[name], width) if name else np.full((launches.size, 1), ord("T"), np.uint8)
             for name, width in _TIME_FIELDS]
    return np.concatenate(parts, axis=1)


def profile_id_chars(station_ids, launch_times, day, rows, length):
    """The ids of :func:`profile_ids` as the characters of a char variable (rows,
    length): UTF-8, cut at a character's boundary, NUL-padded (io/text.utf8_chars of
    the ids)."""
    from ..io import text

    return text.utf8_cut(_id_bytes(station_ids, launch_times, day, rows), length).view("S1")


def _id_bytes(station_ids, launch_times, day, rows):
    """The ids as rows of UTF-8 bytes (rows, longest), NUL-padded. Made as bytes, every
    row at once; only the ids that carry their row are made one by one."""
    from ..io import text

    launches = np.asarray(launch_times).astype("datetime64[s]")
    rows = np.asarray(rows).astype(np.int64)
    stations = text.utf8_bytes(station_ids)
    n, width = stations.shape
    if n == 0:
        return np.zeros((0, 0), dtype=np.uint8)
    used = stations != 0
    sizes = np.where(used.any(axis=1), width - np.argmax(used[:, ::-1], axis=1), 0)
    launched = ~np.isnat(launches)
    at = np.flatnonzero(launched)
    # STATION_yyyymmddThhmmssZ: the station's bytes, then the rest after them.
    tail = np.full((at.size, 17), ord("_"), dtype=np.uint8)
    tail[:, 1:16] = _launch_text(launches[at])
    tail[:, 16] = ord("Z")
    keys = np.zeros((n, width + tail.shape[1]), dtype=np.uint8)
    keys[:, :width] = stations
    keys[at[:, None], sizes[at, None] + np.arange(tail.shape[1])[None, :]] = tail
    # Ids that two launched rows would share carry the row (STATION_..Z_rROW); rows
    # without a launch time are STATION_DAY_rROW.
    repeated = np.zeros(n, dtype=bool)
    if at.size:
        found = np.ascontiguousarray(keys[at]).view(f"S{keys.shape[1]}").ravel()
        _, where, counts = np.unique(found, return_inverse=True, return_counts=True)
        repeated[at] = counts[where.ravel()] > 1
    extended = np.flatnonzero(repeated | ~launched)
    if extended.size:
        ends = np.array([b"_r%d" % int(rows[i]) if launched[i] else
                         b"_%d_r%d" % (int(day), int(rows[i])) for i in extended], dtype=bytes)
        ends = ends.view(np.uint8).reshape(extended.size, ends.dtype.itemsize)
        grown = np.zeros((n, keys.shape[1] + ends.shape[1]), dtype=np.uint8)
        grown[:, :keys.shape[1]] = keys
        starts = sizes[extended] + np.where(launched[extended], tail.shape[1], 0)
        grown[extended[:, None], starts[:, None] + np.arange(ends.shape[1])[None, :]] = ends
        keys = grown
    return keys
