"""The errors of the input/output layer.

The layer never prints and never ends the process: every failure is one of
these exceptions (or an ``OSError`` of the system, with its errno and file
name), which the programs turn into their messages and exit statuses.

- :class:`NotAGranuleError` (``ValueError``): the file is not a granule, or not
  a readable one (cut short, damaged); the message says what it is.
- :class:`UnsettledDayError` (``RuntimeError``): the day directory holds a
  commit or roll-back journal, so its pair is not in place.
- :class:`PairLockTimeout` (``TimeoutError``): a run held the day's pair lock
  longer than the reader waits.
- :class:`GranuleChangedError` (``RuntimeError``): a granule was replaced while
  a dataset of it was open.
- :class:`SoundingSelectionError` (``ValueError``): a selection of soundings
  by row, station or time that names none, or not the one it must.
- :class:`TableMissingError` (``FileNotFoundError``, in :mod:`.table`): the
  variable table is missing.

Warnings: :class:`PairLockWarning` (waiting for the pair lock, or reading
without it), :class:`MissingDaysWarning` (days of a range without a granule),
:class:`UnreadableDaysWarning` (days left out of match-ups because their files
cannot be read).
"""

from .table import TableMissingError


class NotAGranuleError(ValueError):
    """The file is not a sonde granule, or not a readable one."""


class UnsettledDayError(RuntimeError):
    """The day directory holds a commit or roll-back journal: its pair is not in place."""


class PairLockTimeout(TimeoutError):
    """A run of sonde-granule held the day's pair lock longer than the reader waits."""


class GranuleChangedError(RuntimeError):
    """A granule was replaced (its day made again) while a dataset of it was open."""


class SoundingSelectionError(ValueError):
    """No sounding, or not one sounding, answers a selection by row, station or time."""


class PairLockWarning(UserWarning):
    """The reader waits for a day's pair lock, or reads a day without it."""


class MissingDaysWarning(UserWarning):
    """open_days found no granule for some days of the range."""


class UnreadableDaysWarning(UserWarning):
    """matchups left out days whose files could not be read; the other days' matches
    are returned, and the days left out are the dataset's attribute unreadable_days."""

    def __init__(self, message, days=()):
        super().__init__(message)
        self.days = list(days)


__all__ = ["NotAGranuleError", "UnsettledDayError", "PairLockTimeout", "GranuleChangedError",
           "PairLockWarning", "MissingDaysWarning", "UnreadableDaysWarning", "SoundingSelectionError",
           "TableMissingError"]
