#!/usr/bin/env python3
"""Compile time with and without constraint detection on constraints added one by one.

Model: n single constraints, each written by itself,

    for i in range(n): p += p.Constraint("c%05d" % i, x[i, 0] + x[i, 1] <= 1)

over a binary x of shape (n, 2), with the objective sum of x; n doubles from 1,000 to
64,000. Every compile runs in a fresh process: the problem is defined (not timed), then
`Compiler.from_problem` reads the data and `eval_problem` builds the instance (timed),
once with `constraint_detection=False` and once with the default detection, the two
taking turns `--repeat` times. The columns are the best times, their ratio, the SOS1
hints found (one per constraint), and the log-log slope of the detecting compile's time
against n between consecutive sizes (1.0 is linear).

    python bench/detection/one_by_one.py
    python bench/detection/one_by_one.py --sizes 1000,2000,4000 --repeat 2

`python` is the interpreter that has tovelin installed. Not a test: timings are noisy.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import time

SIZES = [1000, 2000, 4000, 8000, 16000, 32000, 64000]


def build(n):
    import tovelin as tv

    p = tv.Problem("one_by_one")
    x = p.BinaryVar("x", shape=(n, 2))
    p += tv.sum(x)
    for i in range(n):
        p += p.Constraint("c%05d" % i, x[i, 0] + x[i, 1] <= 1)
    return p


def child(n, detect):
    import tovelin as tv

    problem = build(n)
    start = time.perf_counter()
    compiler = tv.Compiler.from_problem(problem, {})
    instance = compiler.eval_problem(problem, constraint_detection=None if detect else False)
    elapsed = time.perf_counter() - start
    hints = instance.constraint_hints
    print(json.dumps({"time": elapsed, "one_hot": len(hints.one_hot_constraints),
                      "sos1": len(hints.sos1_constraints)}))


def child_env():
    env = dict(os.environ)
    for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
        env.setdefault(name, "1")
    return env


def run_child(n, detect, env):
    out = subprocess.run([sys.executable, __file__, "--child", str(n), str(int(detect))],
                         check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)), help="comma-separated n")
    parser.add_argument("--repeat", type=int, default=3, help="runs per figure, with and without detection by turns")
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(int(args.child[0]), args.child[1] == "1")
        return
    env = child_env()
    print(f"{'n':>7} {'plain s':>9} {'detect s':>9} {'ratio':>6} {'sos1':>7} {'slope':>6}")
    previous = None
    for n in (int(s) for s in args.sizes.split(",")):
        runs = {False: [], True: []}
        for _ in range(args.repeat):
            for detect in (False, True):
                runs[detect].append(run_child(n, detect, env))
        plain = min(r["time"] for r in runs[False])
        found = min(runs[True], key=lambda r: r["time"])
        slope = "" if previous is None else f"{math.log(found['time'] / previous[1]) / math.log(n / previous[0]):6.2f}"
        print(f"{n:>7} {plain:>9.3f} {found['time']:>9.3f} {found['time'] / plain:>6.2f} {found['sos1']:>7} {slope:>6}",
              flush=True)
        previous = (n, found["time"])


if __name__ == "__main__":
    main()
