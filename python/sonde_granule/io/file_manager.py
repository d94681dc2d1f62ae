"""The open netCDF handles of granules read lazily, one per file, checked to stay that file.

A handle is the netCDF library's own (:class:`.netcdf_library.File`, opened by
:func:`.granule.open_file`).

xarray's cache of open files (``CachingFileManager``) closes files it has too
many of and opens them again when they are read. Every opening here checks that
the path still names the file the dataset was made from (:func:`.granule.identity`:
device, inode, size, mtime and change time, before and after the open) and raises GranuleChangedError when the day was made
again meanwhile, so that a dataset never mixes two granules' values. After every
read the engine checks that the file it read was not changed in place
(:meth:`SameGranule.check_read`): a granule cut short under an open handle reads
as zeros, one overwritten in place as the new file's values. A day published
again by rename leaves the open handle on the old file, whole and unchanged, so
its reads go on until the handle is closed; the next opening refuses it.
"""

import collections
import os
import threading

from xarray.backends import CachingFileManager

from . import granule
from .errors import GranuleChangedError

# Datasets open on each file, by the file's identity: its handle is closed with the last.
_open_datasets = collections.Counter()
_open_datasets_lock = threading.Lock()


class SameGranule:
    """The opener of a granule's netCDF handle for xarray's cache (see the module)."""

    def __init__(self, identity, day):
        self.identity = identity
        self.day = day

    # Part of the key of xarray's cache: openers of one file are one, so that every
    # dataset of the file shares one handle (see shared_file).
    def __eq__(self, other):
        return isinstance(other, SameGranule) and other.identity == self.identity

    def __hash__(self):
        return hash(self.identity)

    def _changed(self, path):
        return GranuleChangedError(
            f"the granule of {self.day} ({path}) was replaced since the dataset was opened "
            "(the day was made again): open the day again to read the new granule")

    def check(self, path):
        """GranuleChangedError when path no longer names the file of the dataset."""
        if granule.identity(os.stat(path)) != self.identity:
            raise self._changed(path)

    def check_read(self, path):
        """GranuleChangedError when the file of the dataset, still at path, was changed
        (cut short, overwritten in place, its mtime set back or not). Another file at
        path (the day published again by rename) is not the open handle's: the old
        file, which the handle still reads, is left whole by a rename."""
        try:
            found = granule.identity(os.stat(path))
        except FileNotFoundError:  # the day removed: the handle reads the old file
            return
        if found[:2] == self.identity[:2] and found != self.identity:
            raise self._changed(path)

    def __call__(self, path, mode="r"):
        self.check(path)
        handle = granule.open_file(path)
        try:
            self.check(path)
        except BaseException:
            handle.close()
            raise
        return handle


def shared_file(path):
    """The file's manager in xarray's cache of open files, its opener, and the dataset's
    close function.

    Every dataset of the same file shares one netCDF handle: the netCDF and HDF5
    libraries can crash reading a file with string variables that another handle
    of the process had open and closed. Closing a dataset closes the handle only
    when no other dataset of the file is open. A file replaced since (a day
    published again) is another file."""
    info = os.stat(path)
    granule.check_regular(path, info)
    key = ("sonde_granule", os.path.realpath(path)) + granule.identity(info)
    opener = SameGranule(granule.identity(info), os.path.basename(os.path.dirname(os.path.abspath(path))))
    manager = CachingFileManager(opener, path, mode="r", manager_id=key)
    with _open_datasets_lock:
        _open_datasets[key] += 1

    def close():
        with _open_datasets_lock:
            _open_datasets[key] -= 1
            last = _open_datasets[key] <= 0
            if last:
                del _open_datasets[key]
        if last:
            manager.close()

    return manager, opener, close
