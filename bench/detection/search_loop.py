#!/usr/bin/env python3
"""One detection search, run again and again in one process: the engine's cost per search.

The problem of detection_bench.py's model is built once; each turn runs the whole
detection search of it (the e-graph made from the process's declared engine, the
model's facts, the schedule, the hints read out) through the test build's `_testing`
module, and nothing of one turn is reused by the next. The first turn is run before
the timing (it pays the process's one-time declaration). Printed: the e-graph's rows,
the best and the median time of a turn.

Under callgrind, with collection toggled on the search only, the instruction count of
one search is the total over --turns + 1:

    valgrind --tool=callgrind "--toggle-collect=*detection_egraph_rows*" \\
        python bench/detection/search_loop.py assign 25 --turns 5

The extension module of an installed wheel is stripped; for function names, put the
build tree's `src/python/_tovelin.abi3.so` in a copy of the package on PYTHONPATH.

    python bench/detection/search_loop.py assign 25 --turns 200

Needs the test build's `_testing` module. Not a test: timings are noisy.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import detection_bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("model", choices=sorted(detection_bench.MODELS))
    parser.add_argument("size", type=int)
    parser.add_argument("--turns", type=int, default=100, help="timed searches after the first")
    args = parser.parse_args()
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    import tovelin as tv

    testing = getattr(tv._tovelin, "_testing", None)
    if testing is None:
        sys.exit("the installed build has no _testing module")
    build, _, _ = detection_bench.MODELS[args.model](args.size)
    problem = build()
    rows = testing.detection_egraph_rows(problem, None)
    times = []
    for _ in range(args.turns):
        start = time.perf_counter()
        testing.detection_egraph_rows(problem, None)
        times.append(time.perf_counter() - start)
    if times:
        print(f"{args.model} {args.size}: e-graph rows {rows}, {len(times)} searches, "
              f"best {min(times) * 1e3:.3f} ms, median {statistics.median(times) * 1e3:.3f} ms")
    else:
        print(f"{args.model} {args.size}: e-graph rows {rows}")


if __name__ == "__main__":
    main()
