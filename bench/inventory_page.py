#!/usr/bin/python3
"""What sonde-inventory --html adds over the text inventory with --qc, in one process:
the inventory with its report (as --qc writes it), matplotlib's import, the four
plots, and the rest of the page (its text, links and escapes; the plots made once
already).

Usage: bench/inventory_page.py OUT FIRST LAST [RUNS]
(SONDE_VARIABLES_JSON names the build's variable table; bench/inventory makes a
tree of 2,400-sounding days, WORK=DIR keeps it.) Prints the median processor
and wall times of RUNS rounds (default 3), each step in a fresh process.
"""

import io
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def one_round(out, first, last):
    sys.path.insert(0, os.path.join(HERE, "..", "python"))
    from sonde_granule.io import state
    from sonde_granule.programs import inventory, page

    target = os.path.join(tempfile.mkdtemp(), "page.html")
    marks = [(time.process_time(), time.perf_counter())]
    options = inventory.parse_arguments(["--html", target, "--from", first, "--to", last, out])
    options.pattern = state.default_archive_pattern()
    options.pass_value = inventory.pass_value()
    entries, suspects, positions = inventory.take_inventory(options)
    summary = inventory.summary_of(entries)
    inventory.write_text(entries, summary, suspects, options.examples, io.StringIO())
    marks.append((time.process_time(), time.perf_counter()))
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot  # noqa: F401
    marks.append((time.process_time(), time.perf_counter()))
    _, total = inventory.qc_summary(suspects)
    images = page.figures(entries, positions, total)
    marks.append((time.process_time(), time.perf_counter()))
    page.figures = lambda *arguments: images  # the page without drawing them again
    page.page_text(target, out, entries, summary, suspects, positions, options.examples)
    marks.append((time.process_time(), time.perf_counter()))
    print(json.dumps([(b[0] - a[0], b[1] - a[1]) for a, b in zip(marks, marks[1:])]))


def main(argv):
    if argv[1:2] == ["--round"]:
        one_round(*argv[2:5])
        return 0
    out, first, last = argv[1:4]
    runs = int(argv[4]) if len(argv) > 4 else 3
    rounds = [json.loads(subprocess.run([sys.executable, __file__, "--round", out, first, last],
                                        capture_output=True, text=True, check=True).stdout)
              for _ in range(runs)]
    names = ("the inventory with --qc (text)", "import of matplotlib", "the four plots",
             "the rest of the page")
    print(f"sonde-inventory --html over {first} to {last}: medians of {runs} rounds, "
          f"load average {os.getloadavg()[0]:.2f}")
    print(f"  {'':34} {'processor (s)':>13} {'wall (s)':>9}")
    for k, name in enumerate(names):
        print(f"  {name:34} {statistics.median(r[k][0] for r in rounds):13.2f} "
              f"{statistics.median(r[k][1] for r in rounds):9.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
