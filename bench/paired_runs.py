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

Writes JSON on standard output: {"times": {name: [seconds, ...]}}, the i-th time
of every command coming from the same run (a pair, or a triple), so that ratios
can be taken run by run.
"""
import json
import subprocess
import sys
import time


def timeOnce(command):
    if command.get("prepare"):
        subprocess.run(command["prepare"], shell=True, check=True, cwd=command.get("cwd"))
    start = time.perf_counter()
    result = subprocess.run(command["argv"], cwd=command.get("cwd"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode(errors="replace"))
        raise SystemExit(f"{command['name']} failed with status {result.returncode}")
    return elapsed


def main():
    plan = json.load(sys.stdin)
    commands = plan["commands"]
    total = plan["rounds"] * plan["runs"]
    times = {command["name"]: [] for command in commands}
    for run in range(plan.get("warmup", 0) + total):
        shift = run % len(commands)
        order = commands[shift:] + commands[:shift]
        measured = {command["name"]: timeOnce(command) for command in order}
        if run >= plan.get("warmup", 0):
            for name, seconds in measured.items():
                times[name].append(seconds)
    json.dump({"times": times}, sys.stdout)


if __name__ == "__main__":
    main()
