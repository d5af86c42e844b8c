#!/usr/bin/python3
"""Times python3-sgp4 on one element set, for comparison with satpass_bench.

Prints one line: "<implementation> <propagations per second>". Uses the
package's compiled core (sgp4.vallado_cpp) when it is installed, else its
pure-Python propagator; the implementation word says which ran.
"""
import sys
import time

from sgp4 import api

line1 = sys.argv[1]
line2 = sys.argv[2]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0

sat = api.Satrec.twoline2rv(line1, line2)
kind = "vallado_cpp" if api.accelerated else "python"

count = 0
start = time.perf_counter()
deadline = start + seconds
t = 0.0
while True:
    for _ in range(1000):
        sat.sgp4_tsince(t)
        t += 0.5
        if t > 1440.0:
            t = 0.0
    count += 1000
    now = time.perf_counter()
    if now >= deadline:
        break
print(kind, count / (now - start))
