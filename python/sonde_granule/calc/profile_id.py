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
    (datetime64, NaT where missing), the granule's day (yyyymmdd) and the rows."""
    launches = np.asarray(launch_times).astype("datetime64[s]")
    stations = np.asarray(station_ids, dtype=object).astype(str)
    rows = np.asarray(rows).astype(np.int64).astype(str)
    if stations.size == 0:
        return np.array([], dtype=object)
    # yyyy-mm-ddThh:mm:ss without its separators, all rows at once (numpy alone).
    texts = np.char.replace(np.char.replace(np.datetime_as_string(launches, unit="s"), "-", ""),
                            ":", "")
    keys = np.char.add(np.char.add(np.char.add(stations, "_"), texts), "Z")
    launched = ~np.isnat(launches)
    _, where, counts = np.unique(keys, return_inverse=True, return_counts=True)
    repeated = launched & (counts[where.reshape(keys.shape)] > 1)
    ids = np.where(repeated, np.char.add(np.char.add(keys, "_r"), rows), keys)
    unlaunched = np.char.add(np.char.add(np.char.add(stations, f"_{int(day)}"), "_r"), rows)
    return np.where(launched, ids, unlaunched).astype(object)
