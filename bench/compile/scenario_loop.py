#!/usr/bin/env python3
"""A scenario loop: one problem compiled 200 times with other data, detection on and off.

Models:
  assign   n jobs x n machines, binary x[j, m]; every job on exactly one machine and a
           capacity row per machine; each scenario draws new durations, capacities and costs
  dense    min sum 2x+y  s.t.  x-y >= i+1,  x+y >= 0 over an N x N grid; each scenario
           draws new right-hand sides (nothing for detection to find)

Each loop runs in a fresh process: the problem is defined once (not timed), the
scenarios' data are drawn beforehand (not timed), then every scenario is compiled by
`Compiler.from_problem(problem, data)` and `eval_problem(problem, ...)` (timed, the
first compile included), with `constraint_detection=False` or the default detection,
the two kinds of loop taking turns `--repeat` times. The columns are the best loop
times, their ratio, the first compile of the best loops (where a process pays what it
pays once: with detection, the search of the problem), the ratio of the best loops
without their first compile (the compiles that reuse what the first one found) and the
hints of the last instance. With `--compilers namespace` each scenario's compiler is
`Compiler(namespace, data)` over one `problem.namespace()` taken before the loop (not timed).

    python bench/compile/scenario_loop.py
    python bench/compile/scenario_loop.py --models assign --loops 50
    python bench/compile/scenario_loop.py --compilers namespace

`python` is the interpreter that has tovelin installed. Not a test: timings are noisy.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import time

SIZES = {"assign": 25, "dense": 100}


def assign(n, scenarios):
    import numpy as np

    # The detection bench's assignment model, with new data per scenario.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "detection"))
    from detection_bench import assign_model

    build, _, _ = assign_model(n)
    p = build()
    rng = np.random.default_rng(3)
    data = [{"J": n, "M": n, "d": rng.uniform(1, 4, n), "C": rng.uniform(1.5 * n, 2.5 * n, n),
             "c": rng.uniform(1, 10, (n, n))} for _ in range(scenarios)]
    return p, data


def dense(n, scenarios):
    import numpy as np
    import tovelin as tv

    p = tv.Problem("dense")
    size = p.Natural("N")
    r = p.Float("r", shape=(size, size))
    x = p.ContinuousVar("x", shape=(size, size), lower_bound=0, upper_bound=math.inf)
    y = p.ContinuousVar("y", shape=(size, size), lower_bound=0, upper_bound=math.inf)
    p += tv.sum(size, lambda i: tv.sum(size, lambda j: 2 * x[i, j] + y[i, j]))
    p += p.Constraint("a", lambda i, j: x[i, j] - y[i, j] >= r[i, j], domain=tv.product(size, size))
    p += p.Constraint("b", lambda i, j: x[i, j] + y[i, j] >= 0, domain=tv.product(size, size))
    rng = np.random.default_rng(5)
    data = [{"N": n, "r": rng.uniform(0, n, (n, n))} for _ in range(scenarios)]
    return p, data


MODELS = {"assign": assign, "dense": dense}


def child(model, size, loops, detect, compilers):
    import tovelin as tv

    problem, data = MODELS[model](size, loops)
    setting = None if detect else False
    if compilers == "namespace":
        namespace = problem.namespace()
        make = lambda scenario: tv.Compiler(namespace, scenario)
    else:
        make = lambda scenario: tv.Compiler.from_problem(problem, scenario)
    start = time.perf_counter()
    first = None
    for scenario in data:
        instance = make(scenario).eval_problem(problem, constraint_detection=setting)
        if first is None:
            first = time.perf_counter() - start
    elapsed = time.perf_counter() - start
    hints = instance.constraint_hints
    print(json.dumps({"time": elapsed, "first": first,
                      "hints": len(hints.one_hot_constraints) + len(hints.sos1_constraints)}))


def child_env():
    env = dict(os.environ)
    for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
        env.setdefault(name, "1")
    return env


def run_child(model, size, loops, detect, compilers, env):
    out = subprocess.run([sys.executable, __file__, "--child", model, str(size), str(loops), str(int(detect)),
                          compilers], check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", default="assign,dense", help="comma-separated: assign, dense")
    parser.add_argument("--loops", type=int, default=200, help="compiles per loop")
    parser.add_argument("--repeat", type=int, default=3, help="loops per figure, with and without detection by turns")
    parser.add_argument("--compilers", choices=("problem", "namespace"), default="problem",
                        help="each scenario's compiler from the problem or from a copy of its declarations")
    parser.add_argument("--child", nargs=5, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        model, size, loops, detect, compilers = args.child
        child(model, int(size), int(loops), detect == "1", compilers)
        return
    env = child_env()
    print(f"{'model':8} {'size':>5} {'loops':>5} {'plain s':>9} {'detect s':>9} {'ratio':>6} "
          f"{'1st plain':>9} {'1st det':>9} {'later':>6} {'hints':>6}")
    for model in args.models.split(","):
        size = SIZES[model]
        runs = {False: [], True: []}
        for _ in range(args.repeat):
            for detect in (False, True):
                runs[detect].append(run_child(model, size, args.loops, detect, args.compilers, env))
        plain = min(runs[False], key=lambda r: r["time"])
        found = min(runs[True], key=lambda r: r["time"])
        later = {detect: min(r["time"] - r["first"] for r in runs[detect]) for detect in runs}
        print(f"{model:8} {size:>5} {args.loops:>5} {plain['time']:>9.3f} {found['time']:>9.3f} "
              f"{found['time'] / plain['time']:>6.2f} {plain['first']:>9.4f} {found['first']:>9.4f} "
              f"{later[True] / later[False]:>6.2f} {found['hints']:>6}", flush=True)


if __name__ == "__main__":
    main()
