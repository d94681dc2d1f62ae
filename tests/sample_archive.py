"""An archive of real granules for the Python tests: sample days made by sonde-sample
and converted by sonde-granule, as a day's run of sonde-reprocess lays them out."""

import datetime
import os
import shutil
import subprocess


def make_archive(work, days, soundings, sample_exe, granule_exe, first_seed):
    """Granules of sample days in work/archive/DAY, as sonde-granule writes them; the
    k-th day made with the seed first_seed + k. Returns the archive's path."""
    archive = os.path.join(work, "archive")
    for k, day in enumerate(days):
        d = datetime.datetime.strptime(str(day), "%Y%m%d")
        around = [f"{d + datetime.timedelta(days=j):%Y%m%d}" for j in (-1, 0, 1)]
        scratch = os.path.join(work, f"make{day}")
        os.makedirs(os.path.join(scratch, "out.dir"))
        subprocess.run([sample_exe, "--day", str(day), "--soundings", str(soundings),
                        "--seed", str(first_seed + k)], cwd=scratch, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([granule_exe, *around], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        shutil.copytree(os.path.join(scratch, "out.dir", str(day)), os.path.join(archive, str(day)))
        shutil.rmtree(scratch)
    return archive
