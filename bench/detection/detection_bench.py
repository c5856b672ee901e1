#!/usr/bin/env python3
"""Compile time with and without constraint detection, and the hints it finds.

Models:
  assign   n jobs x n machines, binary x[j, m]; every job on exactly one machine
           (one `== 1` row per job) and a capacity row per machine
           (sum_j d[j] x[j, m] <= C[m]); n = 25, 50, 100, 200
  onehot   R rows of 10 binaries each, sum_k x[r, k] == 1 for every r; R = 10 000
  pairs    64 sums of 12 binaries each written out term by term (x[k, 0] + ... + x[k, 11]
           <= 1), then P constraints x[a] + x[b] <= 1 over pairs of those 768 variables
           (a fixed pseudo-random choice), each written by itself; P = 5 000, 10 000,
           20 000, 40 000

Each compile runs in a fresh process: the problem is defined, `Compiler.from_problem`
reads the data, and `eval_problem` builds the instance, once with
`constraint_detection=False` and once with the default detection, the two taking turns
`--repeat` times so that a change in the machine's load reaches both alike. The time
columns are the best of those runs; the hints are counted from the returned instance.
The ratio column is the best compile time with detection over the best without, the
median column the same over the medians (a fresh process's time varies with how soon
the system backs its new memory, so one slow run says little); detection's own time is
the difference of the best times, shown per constraint row to see how it grows. The e-graph column is
the number of rows of the detection engine once its schedule has run (all functions and
relations), read after the timed compile by a second detection run through the test
build's `_testing` module ("-" when the installed build has none). The children run
numpy's BLAS on one thread unless OPENBLAS_NUM_THREADS or OMP_NUM_THREADS says otherwise.

Literals (--literals): a one-hot row, an SOS1 row and a row x[1] + y OP c over binaries
x[0..2] and a continuous y in [b, 1], for each number of the table (c = 0.1, 0.001, 1.1,
1/3, 1e-300, 1e300, 2**53 + 1 with b = 0.5; b = -0.1, -2**27 with c = 0.5), each OP
(==, <=, >=) and each setting (the default, ConstraintDetectionConfig(),
ConstraintDetectionConfig(max_iter=None)), against the same model with 0.5 in the
number's place: the best compile times of both (fresh processes by turns), their ratio,
and whether the number's compile is within 2x plus 10 ms of the 0.5 one.

    python bench/detection/detection_bench.py
    python bench/detection/detection_bench.py --quick     (small sizes)
    python bench/detection/detection_bench.py --literals [--repeat N]

`python` is the interpreter that has tovelin installed. Not a test: timings are noisy.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

SIZES = {"assign": [25, 50, 100, 200], "onehot": [10000], "pairs": [5000, 10000, 20000, 40000]}
QUICK = {"assign": [10, 25], "onehot": [1000], "pairs": [1000, 2000]}
ONEHOT_WIDTH = 10


def assign_model(n):
    import numpy as np
    import tovelin as tv

    def build():
        p = tv.Problem("assign")
        jobs = p.Natural("J")
        machines = p.Natural("M")
        d = p.Float("d", shape=(jobs,))
        cap = p.Float("C", shape=(machines,))
        cost = p.Float("c", shape=(jobs, machines))
        x = p.BinaryVar("x", shape=(jobs, machines))
        p += tv.sum(jobs, lambda j: tv.sum(machines, lambda m: cost[j, m] * x[j, m]))
        p += p.Constraint("one", lambda j: tv.sum(machines, lambda m: x[j, m]) == 1, domain=jobs)
        p += p.Constraint("cap", lambda m: tv.sum(jobs, lambda j: d[j] * x[j, m]) <= cap[m], domain=machines)
        return p

    rng = np.random.default_rng(3)
    data = {"J": n, "M": n, "d": rng.uniform(1, 4, n), "C": np.full(n, 4.0 * n / 2),
            "c": rng.uniform(1, 10, (n, n))}
    return build, data, 2 * n


def onehot_model(rows):
    import tovelin as tv

    def build():
        p = tv.Problem("onehot")
        r = p.Natural("R")
        x = p.BinaryVar("x", shape=(r, ONEHOT_WIDTH))
        p += tv.sum(r, lambda i: tv.sum(ONEHOT_WIDTH, lambda k: (k + 1) * x[i, k]))
        p += p.Constraint("row", lambda i: tv.sum(ONEHOT_WIDTH, lambda k: x[i, k]) == 1, domain=r)
        return p

    return build, {"R": rows}, rows


def pairs_model(count):
    import random

    import tovelin as tv

    rng = random.Random(1)
    pairs, seen = [], set()
    while len(pairs) < count:
        a, b = sorted(rng.sample(range(768), 2))
        if (a, b) not in seen:
            seen.add((a, b))
            pairs.append(((a // 12, a % 12), (b // 12, b % 12)))

    def build():
        p = tv.Problem("pairs")
        x = p.BinaryVar("x", shape=(64, 12))
        p += tv.sum(x)
        for k in range(64):
            total = x[k, 0]
            for j in range(1, 12):
                total = total + x[k, j]
            p += p.Constraint("s%02d" % k, total <= 1)
        for i, (a, b) in enumerate(pairs):
            p += p.Constraint("c%05d" % i, x[a] + x[b] <= 1)
        return p

    return build, {}, 64 + count


MODELS = {"assign": assign_model, "onehot": onehot_model, "pairs": pairs_model}

LITERALS = [("rhs", "0.1"), ("rhs", "0.001"), ("rhs", "1.1"), ("rhs", "1/3"), ("rhs", "1e-300"), ("rhs", "1e300"),
            ("rhs", "2**53+1"), ("bound", "-0.1"), ("bound", "-2**27")]
COMPARISONS = ["==", "<=", ">="]
SETTINGS = ["default", "config", "max_iter=None"]


def literal_child(place, number, comparison, setting):
    import tovelin as tv

    # "half", or the position of the number in LITERALS (a negative number
    # would read as an option).
    value = 0.5 if number == "half" else float(eval(LITERALS[int(number)][1], {}))  # the table's own texts
    config = {"default": None, "config": tv.ConstraintDetectionConfig(),
              "max_iter=None": tv.ConstraintDetectionConfig(max_iter=None)}[setting]
    start = time.perf_counter()
    p = tv.Problem("literal")
    x = p.BinaryVar("x", shape=(3,))
    y = p.ContinuousVar("y", lower_bound=value if place == "bound" else 0.5, upper_bound=1)
    c = value if place == "rhs" else 0.5
    p += x[0] + y
    p += p.Constraint("one", x[0] + x[1] + x[2] == 1)
    p += p.Constraint("most", x.sum() <= 1)
    row = {"==": x[1] + y == c, "<=": x[1] + y <= c, ">=": x[1] + y >= c}[comparison]
    p += p.Constraint("number", row)
    instance = p.eval({}, constraint_detection=config)
    elapsed = time.perf_counter() - start
    hints = instance.constraint_hints
    print(json.dumps({"time": elapsed, "one_hot": len(hints.one_hot_constraints),
                      "sos1": len(hints.sos1_constraints)}))


def run_literal_child(args, env):
    out = subprocess.run([sys.executable, __file__, "--literal-child", *args], check=True, capture_output=True,
                         text=True, env=env).stdout
    return json.loads(out.strip().splitlines()[-1])


def literal_table(repeat):
    env = child_env()
    print(f"{'number':>10} {'place':>6} {'op':>3} {'setting':>14} {'0.5 s':>8} {'number s':>9} {'ratio':>6} "
          f"{'2x+10ms':>8} {'hints':>6}")
    for index, (place, number) in enumerate(LITERALS):
        for comparison in COMPARISONS:
            for setting in SETTINGS:
                times = {"half": [], str(index): []}
                found = {}
                for _ in range(repeat):
                    for v in times:
                        got = run_literal_child([place, v, comparison, setting], env)
                        times[v].append(got["time"])
                        found[v] = (got["one_hot"], got["sos1"])
                base, other = min(times["half"]), min(times[str(index)])
                within = other <= 2 * base + 0.010
                print(f"{number:>10} {place:>6} {comparison:>3} {setting:>14} {base:>8.4f} {other:>9.4f} "
                      f"{other / base:>6.2f} {'yes' if within else 'NO':>8} "
                      f"{'same' if found[str(index)] == found['half'] else 'DIFF':>6}", flush=True)


def child(model, size, detect):
    import tovelin as tv

    build, data, rows = MODELS[model](size)
    start = time.perf_counter()
    problem = build()
    compiler = tv.Compiler.from_problem(problem, data)
    instance = compiler.eval_problem(problem, constraint_detection=None if detect else False)
    elapsed = time.perf_counter() - start
    hints = instance.constraint_hints
    testing = getattr(tv._tovelin, "_testing", None)
    egraph = testing.detection_egraph_rows(problem, None) if detect and testing is not None else None
    print(json.dumps({"time": elapsed, "rows": rows, "one_hot": len(hints.one_hot_constraints),
                      "sos1": len(hints.sos1_constraints), "egraph": egraph}))


def child_env():
    """The children's environment: numpy's BLAS on one thread unless asked otherwise. The
    compile never calls it, but BLAS workers started at import spin for a while and take
    cores from the compile's own threads (the detection search among them)."""
    env = dict(os.environ)
    for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
        env.setdefault(name, "1")
    return env


def run_child(model, size, detect, env):
    out = subprocess.run([sys.executable, __file__, "--child", model, str(size), str(int(detect))],
                         check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out.strip().splitlines()[-1])


def run_pair(model, size, repeat):
    """`repeat` compiles without and with detection by turns: the best run of each and
    the median time of each."""
    env = child_env()
    runs = {False: [], True: []}
    for _ in range(repeat):
        for detect in (False, True):
            runs[detect].append(run_child(model, size, detect, env))
    best = {d: min(r, key=lambda got: got["time"]) for d, r in runs.items()}
    median = {d: statistics.median(got["time"] for got in r) for d, r in runs.items()}
    return best[False], best[True], median[False], median[True]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="small sizes")
    parser.add_argument("--models", default="assign,onehot,pairs", help="comma-separated: assign, onehot, pairs")
    parser.add_argument("--repeat", type=int, default=5, help="runs per figure, with and without detection by turns")
    parser.add_argument("--literals", action="store_true", help="the table of numbers against 0.5")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    parser.add_argument("--literal-child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.literal_child:
        literal_child(*args.literal_child)
        return
    if args.literals:
        literal_table(args.repeat)
        return
    if args.child:
        model, size, detect = args.child
        child(model, int(size), detect == "1")
        return
    sizes = QUICK if args.quick else SIZES
    print(f"{'model':8} {'size':>6} {'rows':>6} {'plain s':>9} {'detect s':>9} {'ratio':>6} {'median':>6} "
          f"{'us/row':>8} {'one-hot':>8} {'sos1':>6} {'e-graph':>8}")
    for model in args.models.split(","):
        for size in sizes[model]:
            plain, found, plain_median, found_median = run_pair(model, size, args.repeat)
            extra = max(found["time"] - plain["time"], 0.0)
            print(f"{model:8} {size:>6} {found['rows']:>6} {plain['time']:>9.3f} {found['time']:>9.3f} "
                  f"{found['time'] / plain['time']:>6.2f} {found_median / plain_median:>6.2f} "
                  f"{1e6 * extra / found['rows']:>8.1f} "
                  f"{found['one_hot']:>8} {found['sos1']:>6} {found['egraph'] if found['egraph'] is not None else '-':>8}",
                  flush=True)


if __name__ == "__main__":
    main()
