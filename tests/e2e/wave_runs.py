#!/usr/bin/python3
"""Reads a waveform with sigrok-cli (a reader we did not write) and prints
each channel as runs of equal samples: "CHANNEL VALUE LENGTH START" per run,
lengths and start times in samples (1 us at the dump's timescale).

usage: wave_runs.py FILE CHANNEL,CHANNEL,...
"""
import re
import subprocess
import sys

path, channels = sys.argv[1], sys.argv[2].split(",")
result = subprocess.run(
    ["sigrok-cli", "-I", "vcd", "-i", path, "-O", "bits:width=65536", "-C", ",".join(channels)],
    capture_output=True, text=True, timeout=120)
if result.returncode != 0:
    sys.exit("sigrok-cli failed: " + result.stderr.strip())
samples = {name: [] for name in channels}
for line in result.stdout.splitlines():
    name, colon, bits = line.partition(":")
    if colon and name in samples:
        samples[name].append(bits.replace(" ", ""))
for name in channels:
    stream = "".join(samples[name])
    if not stream:
        sys.exit("sigrok-cli gave no samples of " + name)
    for run in re.finditer(r"0+|1+", stream):
        print(name, run.group()[0], run.end() - run.start(), run.start())
