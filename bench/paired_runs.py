#!/usr/bin/env python3
"""Paired timing of a group of commands, for bench/run.

Reads a JSON description on standard input:
    {"rounds": R, "runs": N, "warmup": W,
     "commands": [{"name": "...", "argv": [...], "cwd": "...", "prepare": "shell text"}, ...]}
and runs the group R x N times. In each run every command is timed once, one
after the other, in an order that rotates from run to run so that no command
always goes first; each command's `prepare` (removing its previous output,
flushing the file system) runs, untimed, just before it. The first W runs are
warm-up runs and are not kept.

Writes JSON on standard output: {"times": {name: [seconds, ...]}, "cpu": {name:
[seconds, ...]}}: the wall time and the processor time (user + system, of every
thread of the command and of every process it waited for) of each run, the i-th
figures of every command coming from the same run (a pair, or a triple), so that
ratios can be taken run by run.
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def timeOnce(command):
    """The wall time and the processor time of one run of the command."""
    if command.get("prepare"):
        subprocess.run(command["prepare"], shell=True, check=True, cwd=command.get("cwd"))
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        child = subprocess.Popen(command["argv"], cwd=command.get("cwd"),
                                 stdout=subprocess.DEVNULL, stderr=errors)
        # wait4 gives the child's own resource use: that of all its threads and
        # of the processes it waited for, and nothing of other commands.
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            errors.seek(0)
            sys.stderr.write(errors.read().decode(errors="replace"))
            raise SystemExit(f"{command['name']} failed with status {child.returncode}")
    return elapsed, usage.ru_utime + usage.ru_stime


def main():
    plan = json.load(sys.stdin)
    commands = plan["commands"]
    total = plan["rounds"] * plan["runs"]
    times = {command["name"]: [] for command in commands}
    cpu = {command["name"]: [] for command in commands}
    for run in range(plan.get("warmup", 0) + total):
        shift = run % len(commands)
        order = commands[shift:] + commands[:shift]
        measured = {command["name"]: timeOnce(command) for command in order}
        if run >= plan.get("warmup", 0):
            for name, (seconds, processor) in measured.items():
                times[name].append(seconds)
                cpu[name].append(processor)
    json.dump({"times": times, "cpu": cpu}, sys.stdout)


if __name__ == "__main__":
    main()
