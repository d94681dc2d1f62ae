"""Input and output: the variable table (:mod:`.table`), the day's pair lock
(:mod:`.locks`), one granule checked and read whole (:mod:`.granule`), the open
handles of lazily read granules (:mod:`.file_manager`), the xarray engine
(:mod:`.backend`), opening days (:mod:`.days`), the state of a day in an output
tree (:mod:`.state`), the match-ups of sonde-match (:mod:`.matchups`), text read
from files (:mod:`.text`) and the errors of the layer (:mod:`.errors`).
"""
