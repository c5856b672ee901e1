#!/usr/bin/env python3
"""Builds the same models in tovelin, linopy and Pyomo and compares build times and memory.

Models, each over doubling sizes:
  dense     min sum 2x+y  s.t.  x-y >= i+1,  x+y >= 0  over an N x N grid
  knapsack  max v.x  s.t.  w.x <= W  over N binary items
  flow      one conservation row per node, sum of f[a] over arcs a entering v
            minus sum over arcs leaving v equal to b[v]; 8 arcs per node (a ring
            plus random arcs), written as filtered sums

Every build runs in a fresh process. tovelin's time is the problem's definition plus
`Compiler.from_problem(problem, data)` and `eval_problem(problem, constraint_detection=False)`,
which returns the `vesk.v1.Instance`; the peers' time is their model build. linopy's
build followed by its solver-ready matrices (`m.matrices.A`, `.b`, `.c`, `.lb`) is
timed as a second column. Data generation and imports are not timed. The variable,
constraint and nonzero counts of the three must agree before a row is printed.

Memory: peak RSS of the child process and peak RSS above what the interpreter held
before the build (imports and data included), next to the byte size of tovelin's
instance. Slopes are log-log slopes of time against the number of nonzeros between
consecutive sizes (1.0 is linear).

linopy and Pyomo live in a bench-only environment, never in the package's dependencies:

    python3 -m venv --system-site-packages /work/venvs/bench-peers
    /work/venvs/bench-peers/bin/pip install 'linopy==0.10.*' pyomo

    python bench/compile/compare_peers.py --peers-python /work/venvs/bench-peers/bin/python
    python bench/compile/compare_peers.py --quick            (small sizes)
    python bench/compile/compare_peers.py --models flow --sizes 150,300,600,1200

`python` is the interpreter that has tovelin installed. Not a test: timings are noisy.
"""
import argparse
import json
import math
import os
import resource
import subprocess
import sys
import time

SIZES = {
    "dense": [75, 150, 300, 600],
    "knapsack": [65536, 131072, 262144, 524288],
    "flow": [150, 300, 600, 1200],
}
QUICK = {"dense": [50, 100], "knapsack": [16384, 32768], "flow": [75, 150]}
TOOLS = ("tovelin", "linopy", "pyomo")
# A series of runs stops early after one this long: such runs vary little, and repeating them
# (Pyomo at the larger sizes) would make the table take many minutes.
LONG_RUN = 10.0
ARCS_PER_NODE = 8


# ---- data -------------------------------------------------------------------------------

def knapsack_data(n):
    import numpy as np

    rng = np.random.default_rng(7)
    return {"N": n, "v": rng.uniform(1, 10, n), "w": rng.uniform(1, 5, n), "W": n / 4}


def flow_data(nodes):
    import numpy as np

    rng = np.random.default_rng(11)
    arcs = ARCS_PER_NODE * nodes
    tail = np.concatenate([np.arange(nodes), rng.integers(0, nodes, arcs - nodes)])
    shift = np.concatenate([np.ones(nodes, dtype=np.int64), rng.integers(1, nodes, arcs - nodes)])
    head = (tail + shift) % nodes  # never a loop; the ring makes every node have arcs in and out
    supply = rng.integers(-5, 6, nodes).astype(float)
    supply[-1] -= supply.sum()
    return {"V": nodes, "A": arcs, "head": head.astype(np.int64), "tail": tail.astype(np.int64), "b": supply}


# ---- tovelin ----------------------------------------------------------------------------

def tovelin_dense(n):
    import tovelin as tv

    def build():
        p = tv.Problem("dense")
        size = p.Natural("N")
        x = p.ContinuousVar("x", shape=(size, size), lower_bound=0, upper_bound=math.inf)
        y = p.ContinuousVar("y", shape=(size, size), lower_bound=0, upper_bound=math.inf)
        p += tv.sum(size, lambda i: tv.sum(size, lambda j: 2 * x[i, j] + y[i, j]))
        p += p.Constraint("c1", lambda i, j: x[i, j] - y[i, j] >= i + 1, domain=tv.product(size, size))
        p += p.Constraint("c2", lambda i, j: x[i, j] + y[i, j] >= 0, domain=tv.product(size, size))
        return p

    return build, {"N": n}


def tovelin_knapsack(n):
    import tovelin as tv

    def build():
        p = tv.Problem("knapsack", sense=tv.ProblemSense.MAXIMIZE)
        size = p.Length("N")
        v = p.Float("v", shape=(size,))
        w = p.Float("w", shape=(size,))
        cap = p.Float("W")
        x = p.BinaryVar("x", shape=(size,))
        p += (v * x).sum()
        p += p.Constraint("capacity", (w * x).sum() <= cap)
        return p

    return build, knapsack_data(n)


def tovelin_flow(nodes):
    import tovelin as tv

    # What `(tv.sum(f[a] for a in A if head[a] == v) - ... == b[v] for v in V)` is
    # rewritten to in a decorated definition.
    def build():
        p = tv.Problem("flow")
        V = p.Natural("V")
        A = p.Natural("A")
        head = p.Natural("head", shape=(A,))
        tail = p.Natural("tail", shape=(A,))
        b = p.Float("b", shape=(V,))
        f = p.ContinuousVar("f", shape=(A,), lower_bound=0, upper_bound=math.inf)
        p += tv.sum(A, lambda a: f[a])
        p += p.Constraint(
            "flow",
            lambda v: tv.sum(tv.map(lambda a: f[a], tv.stream(tv.filter(lambda a: head[a] == v, A))))
            - tv.sum(tv.map(lambda a: f[a], tv.stream(tv.filter(lambda a: tail[a] == v, A)))) == b[v],
            domain=V)
        return p

    return build, flow_data(nodes)


def run_tovelin(model, size):
    import tovelin as tv

    build, data = {"dense": tovelin_dense, "knapsack": tovelin_knapsack, "flow": tovelin_flow}[model](size)
    before = peak_kib()
    start = time.perf_counter()
    problem = build()
    compiler = tv.Compiler.from_problem(problem, data)
    instance = compiler.eval_problem(problem, constraint_detection=False)
    seconds = time.perf_counter() - start
    peak = peak_kib()
    # The examples' summary counts the terms of an instance's functions.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
    from compile_summary import nonzeros as function_terms

    nonzeros = sum(function_terms(c.function) for c in instance.constraints)
    return {"seconds": seconds, "vars": len(instance.decision_variables), "cons": len(instance.constraints),
            "nnz": nonzeros, "peak": peak, "above": peak - before, "bytes": len(instance.to_bytes())}


# ---- linopy -----------------------------------------------------------------------------

def run_linopy(model, size):
    import linopy
    import numpy as np
    import pandas as pd
    import xarray as xr

    data = {"dense": None, "knapsack": knapsack_data, "flow": flow_data}[model]
    data = data(size) if data else None
    before = peak_kib()
    start = time.perf_counter()
    m = linopy.Model()
    if model == "dense":
        i = pd.RangeIndex(size, name="i")
        j = pd.RangeIndex(size, name="j")
        x = m.add_variables(lower=0, coords=[i, j], name="x")
        y = m.add_variables(lower=0, coords=[i, j], name="y")
        m.add_objective((2 * x + y).sum())
        m.add_constraints(x - y >= xr.DataArray(np.arange(size) + 1.0, coords=[i]), name="c1")
        m.add_constraints(x + y >= 0, name="c2")
    elif model == "knapsack":
        i = pd.RangeIndex(size, name="i")
        x = m.add_variables(binary=True, coords=[i], name="x")
        m.add_objective((xr.DataArray(data["v"], coords=[i]) * x).sum(), sense="max")
        m.add_constraints((xr.DataArray(data["w"], coords=[i]) * x).sum() <= data["W"], name="capacity")
    else:
        a = pd.RangeIndex(data["A"], name="a")
        f = m.add_variables(lower=0, coords=[a], name="f")
        m.add_objective(f.sum())
        inflow = (1 * f).groupby(xr.DataArray(data["head"], coords=[a], name="v")).sum()
        outflow = (1 * f).groupby(xr.DataArray(data["tail"], coords=[a], name="v")).sum()
        m.add_constraints(inflow - outflow == xr.DataArray(data["b"], coords=[pd.RangeIndex(size, name="v")]),
                          name="flow")
    seconds = time.perf_counter() - start
    peak = peak_kib()
    start = time.perf_counter()
    matrices = m.matrices
    a_matrix, _, _, _ = matrices.A, matrices.b, matrices.c, matrices.lb
    with_matrices = seconds + time.perf_counter() - start
    return {"seconds": seconds, "with_matrices": with_matrices, "vars": int(m.variables.nvars),
            "cons": int(m.constraints.ncons), "nnz": int(a_matrix.nnz), "peak": peak, "above": peak - before}


# ---- Pyomo ------------------------------------------------------------------------------

def run_pyomo(model, size):
    import pyomo.environ as pyo
    from pyomo.repn.standard_repn import generate_standard_repn

    data = {"dense": None, "knapsack": knapsack_data, "flow": flow_data}[model]
    data = data(size) if data else None
    if data is not None:
        data = {k: (v.tolist() if hasattr(v, "tolist") else v) for k, v in data.items()}
    before = peak_kib()
    start = time.perf_counter()
    m = pyo.ConcreteModel()
    if model == "dense":
        m.I = pyo.RangeSet(0, size - 1)
        m.x = pyo.Var(m.I, m.I, bounds=(0, None))
        m.y = pyo.Var(m.I, m.I, bounds=(0, None))
        m.obj = pyo.Objective(expr=pyo.quicksum(2 * m.x[i, j] + m.y[i, j] for i in m.I for j in m.I))
        m.c1 = pyo.Constraint(m.I, m.I, rule=lambda m, i, j: m.x[i, j] - m.y[i, j] >= i + 1)
        m.c2 = pyo.Constraint(m.I, m.I, rule=lambda m, i, j: m.x[i, j] + m.y[i, j] >= 0)
    elif model == "knapsack":
        v, w = data["v"], data["w"]
        m.I = pyo.RangeSet(0, size - 1)
        m.x = pyo.Var(m.I, within=pyo.Binary)
        m.obj = pyo.Objective(expr=pyo.quicksum(v[i] * m.x[i] for i in m.I), sense=pyo.maximize)
        m.capacity = pyo.Constraint(expr=pyo.quicksum(w[i] * m.x[i] for i in m.I) <= data["W"])
    else:
        head, tail, b = data["head"], data["tail"], data["b"]
        entering = [[] for _ in range(size)]
        leaving = [[] for _ in range(size)]
        for arc in range(data["A"]):
            entering[head[arc]].append(arc)
            leaving[tail[arc]].append(arc)
        m.V = pyo.RangeSet(0, size - 1)
        m.A = pyo.RangeSet(0, data["A"] - 1)
        m.f = pyo.Var(m.A, bounds=(0, None))
        m.obj = pyo.Objective(expr=pyo.quicksum(m.f[a] for a in m.A))
        m.flow = pyo.Constraint(m.V, rule=lambda m, v: pyo.quicksum(m.f[a] for a in entering[v])
                                - pyo.quicksum(m.f[a] for a in leaving[v]) == b[v])
    seconds = time.perf_counter() - start
    peak = peak_kib()
    constraints = list(m.component_data_objects(pyo.Constraint, active=True))
    nonzeros = sum(len(generate_standard_repn(c.body).linear_vars) for c in constraints)
    return {"seconds": seconds, "vars": sum(1 for _ in m.component_data_objects(pyo.Var)),
            "cons": len(constraints), "nnz": nonzeros, "peak": peak, "above": peak - before}


# ---- driver -----------------------------------------------------------------------------

def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def child(tool, model, size):
    run = {"tovelin": run_tovelin, "linopy": run_linopy, "pyomo": run_pyomo}[tool]
    print(json.dumps(run(model, size)))


def measure(python, tool, model, size, repeat, timeout):
    """The best of `repeat` runs, each in a fresh process; None when the tool is missing or fails.

    Every tool gets the same number of runs; only a run over LONG_RUN seconds, whose time no longer
    moves by much between runs, ends its series early."""
    best = None
    for _ in range(repeat):
        try:
            out = subprocess.run([python, os.path.abspath(__file__), "--child", tool, model, str(size)],
                                 capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            print(f"  {tool} {model} {size}: over {timeout} s", file=sys.stderr)
            return best
        if out.returncode != 0:
            print(f"  {tool} {model} {size} failed:\n{out.stderr.strip()[-2000:]}", file=sys.stderr)
            return best
        result = json.loads(out.stdout.strip().splitlines()[-1])
        if best is None or result["seconds"] < best["seconds"]:
            best = result
        if result["seconds"] >= LONG_RUN:
            break
    return best


def slope(prev, cur, key="seconds"):
    if prev is None or cur is None or prev["nnz"] == cur["nnz"]:
        return ""
    return f"{math.log(cur[key] / prev[key]) / math.log(cur['nnz'] / prev['nnz']):.2f}"


def mib(kib):
    return f"{kib / 1024:.0f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    parser.add_argument("--peers-python", default="/work/venvs/bench-peers/bin/python",
                        help="interpreter that has linopy and Pyomo")
    parser.add_argument("--models", default="dense,knapsack,flow")
    parser.add_argument("--sizes", help="comma-separated sizes for every chosen model")
    parser.add_argument("--quick", action="store_true", help="small sizes")
    parser.add_argument("--repeat", type=int, default=3, help=f"runs per tool and size (fresh processes), best kept; a run over {LONG_RUN:.0f} s ends its series")
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()
    if args.child:
        tool, model, size = args.child
        return child(tool, model, int(size))

    pythons = {"tovelin": sys.executable, "linopy": args.peers_python, "pyomo": args.peers_python}
    if not os.path.exists(args.peers_python):
        print(f"{args.peers_python} not found: linopy and Pyomo columns stay empty", file=sys.stderr)
    status = 0
    for model in args.models.split(","):
        sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else (QUICK if args.quick else SIZES)[model]
        print(f"\n{model}")
        print(f"{'size':>8} {'vars':>9} {'cons':>9} {'nnz':>9} | {'tovelin s':>9} {'slope':>5} {'linopy s':>8} "
              f"{'+mat s':>7} {'pyomo s':>8} {'slope':>5} | {'lin/tov':>7} {'lin+m/tov':>9} {'pyo/tov':>7} | "
              f"{'peak MiB':>8} {'above':>6} {'bytes MiB':>9} {'above/bytes':>11} | {'lin above':>9} {'pyo above':>9}")
        prev = {}
        # One discarded run of each tool first: the first processes after the machine was idle fault
        # their memory in more slowly (the host takes back memory nothing used), whichever tool runs.
        for tool in TOOLS:
            if os.path.exists(pythons[tool]):
                measure(pythons[tool], tool, model, sizes[0], 1, args.timeout)
        for size in sizes:
            r = {tool: measure(pythons[tool], tool, model, size, args.repeat, args.timeout)
                 for tool in TOOLS if os.path.exists(pythons[tool])}
            got = [v for v in r.values() if v is not None]
            counts = {(v["vars"], v["cons"], v["nnz"]) for v in got}
            if len(counts) > 1:
                print(f"{size:>8} counts differ: " + ", ".join(f"{t} {(v['vars'], v['cons'], v['nnz'])}"
                                                               for t, v in r.items() if v), flush=True)
                status = 1
                continue
            t, lin, pyo = r.get("tovelin"), r.get("linopy"), r.get("pyomo")
            ref = got[0] if got else {"vars": 0, "cons": 0, "nnz": 0}

            def sec(v, key="seconds"):
                return f"{v[key]:.3f}" if v else "-"

            def ratio(v, key="seconds"):
                return f"{v[key] / t['seconds']:.2f}" if v and t else "-"

            print(f"{size:>8} {ref['vars']:>9} {ref['cons']:>9} {ref['nnz']:>9} | {sec(t):>9} "
                  f"{slope(prev.get('tovelin'), t):>5} {sec(lin):>8} {sec(lin, 'with_matrices'):>7} {sec(pyo):>8} "
                  f"{slope(prev.get('pyomo'), pyo):>5} | {ratio(lin):>7} {ratio(lin, 'with_matrices'):>9} "
                  f"{ratio(pyo):>7} | {mib(t['peak']) if t else '-':>8} {mib(t['above']) if t else '-':>6} "
                  f"{t['bytes'] / 2**20 if t else 0:>9.1f} "
                  f"{(t['above'] * 1024 / t['bytes']) if t and t['bytes'] else 0:>11.2f} | "
                  f"{mib(lin['above']) if lin else '-':>9} {mib(pyo['above']) if pyo else '-':>9}", flush=True)
            prev = r
    return status


if __name__ == "__main__":
    sys.exit(main())
