"""Keeping the HDF5 library under netCDF from printing its error stack.

HDF5 prints its error stack on standard error unless told not to, and the
setting is one per thread: netCDF turns it off in the thread that first uses
it, so every other thread (dask's) printed an "HDF5-DIAG" block for each
attribute netCDF merely looks for. :func:`quiet` turns it off in the calling
thread; errors still come back through netCDF as exceptions.
"""

import ctypes
import os
import threading

_done = threading.local()
_set_auto = None


def _library_function():
    """H5Eset_auto2 of the HDF5 library netCDF is linked with, as loaded in this process."""
    try:
        with open("/proc/self/maps", encoding="utf-8") as maps:
            names = {line.split()[-1] for line in maps if "/libhdf5" in line}
    except OSError:
        return None
    for name in sorted(names):
        base = os.path.basename(name)
        if "_hl" in base or "cpp" in base or "fortran" in base:
            continue
        try:
            function = ctypes.CDLL(name).H5Eset_auto2
        except (OSError, AttributeError):
            continue
        function.argtypes = (ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p)
        function.restype = ctypes.c_int
        return function
    return None


def quiet():
    """Turns HDF5's printing of its error stack off in this thread, once."""
    global _set_auto
    if getattr(_done, "yes", False):
        return
    if _set_auto is None:
        _set_auto = _library_function() or False
    if _set_auto:
        _set_auto(0, None, None)  # H5E_DEFAULT: this thread's stack
    _done.yes = True
