"""Plots built on the calculations, taking Datasets: skew-T/log-p diagrams
(:mod:`.skewt`) and the quick-look picture of a granule (:mod:`.quicklook`)."""
