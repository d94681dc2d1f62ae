"""Calculations on arrays and Datasets, no files: profiles on pressure levels
(:mod:`.interpolation`), thermodynamics (:mod:`.thermo`) and profile ids
(:mod:`.profile_id`)."""
