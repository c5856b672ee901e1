#!/usr/bin/env python3
"""Builds the same models in tovelin, linopy, Pyomo, pyoframe and pyoptinterface and compares build times.

Models, each over doubling sizes:
  dense        min sum 2x+y  s.t.  x-y >= i+1,  x+y >= 0  over an N x N grid
  knapsack     max v.x  s.t.  w.x <= W  over N binary items
  flow         one conservation row per node over an edge list E of (tail, head) pairs, about 8
               distinct arcs per node (a ring plus random arcs), f keyed by E: the sum of f over
               the arcs entering v minus the sum over the arcs leaving v equal to b[v], written
               as sums over E filtered by an arc's end; nodes are natural numbers, N of them
  flow_labels  the same with the nodes a category label (N labels "v<k>"), b keyed by the label
  facility     capacitated facility location with labels: N sites and 12.5 N customers, about half
               of the (site, customer) pairs allowed, an edge list of them with their costs in a
               partial dictionary; min fixed costs of the sites opened plus the costs of the
               shares x served, each customer served once (a sum over the pairs filtered by
               customer), each site's demand served at most its capacity if opened (filtered by
               site), and x <= y on every pair; sizes 20 x 250 ... 160 x 2,000

Every build runs in a fresh process (with OPENBLAS_NUM_THREADS=1). tovelin's time is the problem's definition plus
`Compiler.from_problem(problem, data)` and `eval_problem(problem, constraint_detection=False)`,
which returns the `vesk.v1.Instance`; `to_bytes` is timed on its own after it. A peer's time is
its model build: linopy's model (its build followed by its solver-ready matrices, `m.matrices.A`,
`.b`, `.c`, `.lb`, is timed as a further column), Pyomo's concrete model, pyoframe's model built
into HiGHS and pyoptinterface's HiGHS model. Data generation and imports are not timed; a
peer's own grouping of the data (arcs by node, pairs by site) is. The variable, constraint and
nonzero counts of every tool must agree before a row is printed. The target of a model is the
fastest peer; for the label models (flow_labels, facility), the fastest of linopy and Pyomo,
which take labels as they are, while pyoframe's and pyoptinterface's columns are shown beside.

Memory: peak RSS of tovelin's child process and its peak RSS above what the interpreter held
before the build (imports and data included), next to the byte size of its instance. Slopes are
log-log slopes of time against the number of nonzeros between consecutive sizes (1.0 is
linear); ns/nnz is tovelin's time per nonzero.

The peers live in a bench-only environment, never in the package's dependencies:

    python3 -m venv --system-site-packages /work/venv/bench-peers
    /work/venv/bench-peers/bin/pip install 'linopy==0.10.*' 'pyomo==6.11.*' 'pyoframe==1.9.*' \
        'pyoptinterface==0.6.*' highspy highsbox

    python bench/compile/compare_peers.py --peers-python /work/venv/bench-peers/bin/python
    python bench/compile/compare_peers.py --quick            (small sizes)
    python bench/compile/compare_peers.py --models flow_labels --sizes 1200,2400 --peers linopy,pyomo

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
    "flow": [1200, 2400, 4800, 9600, 19200, 38400],
    "flow_labels": [1200, 2400, 4800, 9600, 19200, 38400],
    "facility": [20, 40, 80, 160],
}
QUICK = {"dense": [50, 100], "knapsack": [16384, 32768], "flow": [300, 600], "flow_labels": [300, 600],
         "facility": [10, 20]}
TOOLS = ("tovelin", "linopy", "pyomo", "pyoframe", "pyoptinterface")
PEERS = TOOLS[1:]
# The peers a model's target is measured against: on the label models, the two that take labels as
# they are (pyoframe and pyoptinterface are timed there too, beside them).
TARGET_PEERS = {"flow_labels": ("linopy", "pyomo"), "facility": ("linopy", "pyomo")}
# A series of runs stops early after one this long: such runs vary little, and repeating them
# (Pyomo at the larger sizes) would make the table take many minutes.
LONG_RUN = 10.0
ARCS_PER_NODE = 8
# Facility location: customers per site, and the share of (site, customer) pairs allowed.
CUSTOMERS_PER_SITE = 12.5
ALLOWED = 0.5


# ---- data -------------------------------------------------------------------------------

def knapsack_data(n):
    import numpy as np

    rng = np.random.default_rng(7)
    return {"N": n, "v": rng.uniform(1, 10, n), "w": rng.uniform(1, 5, n), "W": n / 4}


def flow_data(nodes, labels=False):
    """Distinct arcs (tail, head), about ARCS_PER_NODE per node: a ring, so that every node has arcs
    in and out, and random arcs, never a loop; supplies that add up to zero. With `labels`, node k
    is the label "v<k>"."""
    import numpy as np

    rng = np.random.default_rng(11)
    arcs = ARCS_PER_NODE * nodes
    tail = np.concatenate([np.arange(nodes), rng.integers(0, nodes, arcs - nodes)])
    shift = np.concatenate([np.ones(nodes, dtype=np.int64), rng.integers(1, nodes, arcs - nodes)])
    head = (tail + shift) % nodes
    _, first = np.unique(tail * nodes + head, return_index=True)
    keep = np.sort(first)
    tail, head = tail[keep].astype(np.int64), head[keep].astype(np.int64)
    supply = rng.integers(-5, 6, nodes).astype(float)
    supply[-1] -= supply.sum()
    names = [f"v{k}" for k in range(nodes)] if labels else list(range(nodes))
    return {"nodes": names, "tail": tail, "head": head, "b": supply,
            "edges": [(names[t], names[h]) for t, h in zip(tail.tolist(), head.tolist())]}


def facility_data(sites):
    """Sites s<k> with fixed costs and capacities, CUSTOMERS_PER_SITE times as many customers c<k>
    with demands, and the allowed (site, customer) pairs, about ALLOWED of all (every customer has
    one at least), site by site, each with its cost."""
    import numpy as np

    rng = np.random.default_rng(13)
    customers = int(round(sites * CUSTOMERS_PER_SITE))
    allowed = rng.random((sites, customers)) < ALLOWED
    allowed[rng.integers(0, sites, customers), np.arange(customers)] = True
    site_of, customer_of = np.nonzero(allowed)
    demand = rng.uniform(1, 10, customers)
    return {
        "sites": [f"s{k}" for k in range(sites)], "customers": [f"c{k}" for k in range(customers)],
        "site_of": site_of, "customer_of": customer_of,
        "pairs": [(f"s{i}", f"c{j}") for i, j in zip(site_of.tolist(), customer_of.tolist())],
        "cost": rng.uniform(1, 100, len(site_of)), "fixed": rng.uniform(100, 1000, sites),
        "demand": demand, "capacity": np.full(sites, 3 * demand.sum() / sites),
    }


def data_of(model, size):
    return {"dense": lambda n: None, "knapsack": knapsack_data, "flow": flow_data,
            "flow_labels": lambda n: flow_data(n, labels=True), "facility": facility_data}[model](size)


def python_data_of(model, size):
    """The model's data with NumPy arrays as Python lists, for the tools that build from lists."""
    data = data_of(model, size)
    if data is None:
        return None
    return {k: (v.tolist() if hasattr(v, "tolist") else v) for k, v in data.items()}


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


def tovelin_flow(nodes, labels=False):
    import tovelin as tv

    # What `(tv.sum(f[i, j] for i, j in E if j == v) - ... == b[v] for v in V)` is rewritten to in a
    # decorated definition.
    def build():
        p = tv.Problem("flow")
        if labels:
            V = p.CategoryLabel("V")
            E = p.Placeholder("E", dtype=(V, V), ndim=1)
            b = p.TotalDict("b", dtype=float, dict_keys=V)
        else:
            V = p.Natural("V")
            E = p.Placeholder("E", dtype=(int, int), ndim=1)
            b = p.Float("b", shape=(V,))
        f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=math.inf)
        p += tv.sum(E, lambda i, j: f[i, j])
        p += p.Constraint(
            "flow",
            lambda v: tv.sum(E.filter(lambda i, j: j == v), lambda i, j: f[i, j])
            - tv.sum(E.filter(lambda i, j: i == v), lambda i, j: f[i, j]) == b[v],
            domain=V)
        return p

    d = flow_data(nodes, labels)
    if labels:
        data = {"V": d["nodes"], "E": d["edges"], "b": dict(zip(d["nodes"], d["b"].tolist()))}
    else:
        data = {"V": nodes, "E": d["edges"], "b": d["b"]}
    return build, data


def tovelin_facility(sites):
    import tovelin as tv

    def build():
        p = tv.Problem("facility")
        I = p.CategoryLabel("I")
        J = p.CategoryLabel("J")
        A = p.Placeholder("A", dtype=(I, J), ndim=1)
        cost = p.PartialDict("cost", dtype=float, dict_keys=(I, J))
        fixed = p.TotalDict("fixed", dtype=float, dict_keys=I)
        capacity = p.TotalDict("capacity", dtype=float, dict_keys=I)
        demand = p.TotalDict("demand", dtype=float, dict_keys=J)
        y = p.BinaryVar("y", dict_keys=I)
        x = p.ContinuousVar("x", dict_keys=tv.stream(A), lower_bound=0, upper_bound=1)
        p += tv.sum(I, lambda i: fixed[i] * y[i]) + tv.sum(A, lambda i, j: cost[i, j] * x[i, j])
        p += p.Constraint("demand", lambda j: tv.sum(A.filter(lambda i, k: k == j), lambda i, k: x[i, k]) == 1,
                          domain=J)
        p += p.Constraint(
            "capacity",
            lambda i: tv.sum(A.filter(lambda k, j: k == i), lambda k, j: demand[j] * x[k, j]) <= capacity[i] * y[i],
            domain=I)
        p += p.Constraint("link", lambda i, j: x[i, j] <= y[i], domain=A)
        return p

    d = facility_data(sites)
    data = {
        "I": d["sites"], "J": d["customers"], "A": d["pairs"],
        "cost": dict(zip(d["pairs"], d["cost"].tolist())),
        "fixed": dict(zip(d["sites"], d["fixed"].tolist())),
        "capacity": dict(zip(d["sites"], d["capacity"].tolist())),
        "demand": dict(zip(d["customers"], d["demand"].tolist())),
    }
    return build, data


def run_tovelin(model, size):
    import tovelin as tv

    build, data = {"dense": tovelin_dense, "knapsack": tovelin_knapsack, "flow": tovelin_flow,
                   "flow_labels": lambda n: tovelin_flow(n, labels=True), "facility": tovelin_facility}[model](size)
    before = peak_kib()
    start = time.perf_counter()
    problem = build()
    compiler = tv.Compiler.from_problem(problem, data)
    instance = compiler.eval_problem(problem, constraint_detection=False)
    seconds = time.perf_counter() - start
    peak = peak_kib()
    start = time.perf_counter()
    encoded = instance.to_bytes()
    to_bytes = time.perf_counter() - start
    # The examples' summary counts the terms of an instance's functions.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
    from compile_summary import nonzeros as function_terms

    nonzeros = sum(function_terms(c.function) for c in instance.constraints)
    return {"seconds": seconds, "vars": len(instance.decision_variables), "cons": len(instance.constraints),
            "nnz": nonzeros, "peak": peak, "above": peak - before, "bytes": len(encoded), "to_bytes": to_bytes}


# ---- linopy -----------------------------------------------------------------------------

def run_linopy(model, size):
    import linopy
    import numpy as np
    import pandas as pd
    import xarray as xr

    data = data_of(model, size)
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
    elif model in ("flow", "flow_labels"):
        nodes = np.asarray(data["nodes"])
        a = pd.RangeIndex(len(data["tail"]), name="a")
        f = m.add_variables(lower=0, coords=[a], name="f")
        m.add_objective(f.sum())
        inflow = (1 * f).groupby(xr.DataArray(nodes[data["head"]], coords=[a], name="v")).sum()
        outflow = (1 * f).groupby(xr.DataArray(nodes[data["tail"]], coords=[a], name="v")).sum()
        m.add_constraints(inflow - outflow == xr.DataArray(data["b"], coords=[pd.Index(nodes, name="v")]), name="flow")
    else:
        sites, customers = np.asarray(data["sites"]), np.asarray(data["customers"])
        s = pd.Index(sites, name="s")
        p = pd.RangeIndex(len(data["site_of"]), name="p")
        site = xr.DataArray(sites[data["site_of"]], coords=[p], name="s")
        customer = xr.DataArray(customers[data["customer_of"]], coords=[p], name="c")
        y = m.add_variables(binary=True, coords=[s], name="y")
        x = m.add_variables(lower=0, upper=1, coords=[p], name="x")
        m.add_objective((xr.DataArray(data["fixed"], coords=[s]) * y).sum()
                        + (xr.DataArray(data["cost"], coords=[p]) * x).sum())
        m.add_constraints((1 * x).groupby(customer).sum() == 1, name="demand")
        demand = xr.DataArray(data["demand"][data["customer_of"]], coords=[p])
        m.add_constraints((demand * x).groupby(site).sum() - xr.DataArray(data["capacity"], coords=[s]) * y
                          <= 0, name="capacity")
        m.add_constraints(x - y.sel(s=site) <= 0, name="link")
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

    data = python_data_of(model, size)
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
    elif model in ("flow", "flow_labels"):
        b = dict(zip(data["nodes"], data["b"]))
        entering = {v: [] for v in data["nodes"]}
        leaving = {v: [] for v in data["nodes"]}
        for i, j in data["edges"]:
            entering[j].append((i, j))
            leaving[i].append((i, j))
        m.V = pyo.Set(initialize=data["nodes"])
        m.E = pyo.Set(initialize=data["edges"], dimen=2)
        m.f = pyo.Var(m.E, bounds=(0, None))
        m.obj = pyo.Objective(expr=pyo.quicksum(m.f[e] for e in m.E))
        m.flow = pyo.Constraint(m.V, rule=lambda m, v: pyo.quicksum(m.f[e] for e in entering[v])
                                - pyo.quicksum(m.f[e] for e in leaving[v]) == b[v])
    else:
        pairs = data["pairs"]
        cost = dict(zip(pairs, data["cost"]))
        fixed = dict(zip(data["sites"], data["fixed"]))
        capacity = dict(zip(data["sites"], data["capacity"]))
        demand = dict(zip(data["customers"], data["demand"]))
        by_site = {i: [] for i in data["sites"]}
        by_customer = {j: [] for j in data["customers"]}
        for i, j in pairs:
            by_site[i].append(j)
            by_customer[j].append(i)
        m.I = pyo.Set(initialize=data["sites"])
        m.J = pyo.Set(initialize=data["customers"])
        m.A = pyo.Set(initialize=pairs, dimen=2)
        m.y = pyo.Var(m.I, within=pyo.Binary)
        m.x = pyo.Var(m.A, bounds=(0, 1))
        m.obj = pyo.Objective(expr=pyo.quicksum(fixed[i] * m.y[i] for i in m.I)
                              + pyo.quicksum(cost[a] * m.x[a] for a in m.A))
        m.demand = pyo.Constraint(m.J, rule=lambda m, j: pyo.quicksum(m.x[i, j] for i in by_customer[j]) == 1)
        m.capacity = pyo.Constraint(m.I, rule=lambda m, i: pyo.quicksum(demand[j] * m.x[i, j] for j in by_site[i])
                                    <= capacity[i] * m.y[i])
        m.link = pyo.Constraint(m.A, rule=lambda m, i, j: m.x[i, j] <= m.y[i])
    seconds = time.perf_counter() - start
    peak = peak_kib()
    constraints = list(m.component_data_objects(pyo.Constraint, active=True))
    nonzeros = sum(len(generate_standard_repn(c.body).linear_vars) for c in constraints)
    return {"seconds": seconds, "vars": sum(1 for _ in m.component_data_objects(pyo.Var)),
            "cons": len(constraints), "nnz": nonzeros, "peak": peak, "above": peak - before}


# ---- pyoframe ---------------------------------------------------------------------------

def run_pyoframe(model, size):
    import numpy as np
    import polars as pl
    import pyoframe as pf

    data = data_of(model, size)
    before = peak_kib()
    start = time.perf_counter()
    m = pf.Model(solver="highs")
    if model == "dense":
        grid = pl.DataFrame({"i": np.repeat(np.arange(size), size), "j": np.tile(np.arange(size), size)})
        m.x = pf.Variable(grid, lb=0)
        m.y = pf.Variable(grid, lb=0)
        m.minimize = (2 * m.x + m.y).sum()
        m.c1 = m.x - m.y >= pf.Param(pl.DataFrame({"i": np.arange(size), "rhs": np.arange(size) + 1.0})).over("j")
        m.c2 = m.x + m.y >= 0
    elif model == "knapsack":
        items = pl.DataFrame({"i": np.arange(size)})
        m.x = pf.Variable(items, vtype=pf.VType.BINARY)
        m.maximize = (pf.Param(pl.DataFrame({"i": np.arange(size), "v": data["v"]})) * m.x).sum()
        m.capacity = (pf.Param(pl.DataFrame({"i": np.arange(size), "w": data["w"]})) * m.x).sum() <= data["W"]
    elif model in ("flow", "flow_labels"):
        nodes = np.asarray(data["nodes"])
        m.f = pf.Variable(pl.DataFrame({"i": nodes[data["tail"]], "j": nodes[data["head"]]}), lb=0)
        m.minimize = m.f.sum()
        inflow = m.f.sum_by("j").rename({"j": "v"})
        outflow = m.f.sum_by("i").rename({"i": "v"})
        m.flow = inflow - outflow == pf.Param(pl.DataFrame({"v": nodes, "b": data["b"]}))
    else:
        sites, customers = np.asarray(data["sites"]), np.asarray(data["customers"])
        pairs = pl.DataFrame({"s": sites[data["site_of"]], "c": customers[data["customer_of"]]})
        m.y = pf.Variable(pl.DataFrame({"s": sites}), vtype=pf.VType.BINARY)
        m.x = pf.Variable(pairs, lb=0, ub=1)
        m.minimize = (pf.Param(pl.DataFrame({"s": sites, "f": data["fixed"]})) * m.y).sum() + (
            pf.Param(pairs.with_columns(pl.Series("cost", data["cost"]))) * m.x).sum()
        m.demand = m.x.sum_by("c") == 1
        demand = pf.Param(pl.DataFrame({"c": customers, "d": data["demand"]}))
        m.capacity = (demand * m.x).sum_by("s") <= pf.Param(pl.DataFrame({"s": sites, "k": data["capacity"]})) * m.y
        m.link = m.x <= m.y.over("c").drop_extras()
    seconds = time.perf_counter() - start
    peak = peak_kib()
    poi_model = m.poi
    import pyoptinterface as poi

    nonzeros = sum(c.lhs.data.filter(pl.col("__variable_id") != 0).height for c in m.constraints)
    # pyoframe's variable 0 stands for constants: it is no decision variable.
    return {"seconds": seconds, "vars": poi_model.number_of_variables() - 1,
            "cons": poi_model.number_of_constraints(poi.ConstraintType.Linear), "nnz": nonzeros,
            "peak": peak, "above": peak - before}


# ---- pyoptinterface ---------------------------------------------------------------------

def run_pyoptinterface(model, size):
    import pyoptinterface as poi
    from pyoptinterface import highs

    data = python_data_of(model, size)
    before = peak_kib()
    start = time.perf_counter()
    m = highs.Model()
    nonzeros = 0

    def constraint(expr, sense, rhs):
        nonlocal nonzeros
        if isinstance(expr, poi.ExprBuilder):
            expr = poi.ScalarAffineFunction(expr)
        nonzeros += expr.size()
        m.add_linear_constraint(expr, sense, rhs)

    def affine(coefficients, variables):
        return poi.ScalarAffineFunction(coefficients, [v.index for v in variables])

    if model == "dense":
        x = [[m.add_variable(lb=0) for _ in range(size)] for _ in range(size)]
        y = [[m.add_variable(lb=0) for _ in range(size)] for _ in range(size)]
        obj = poi.ExprBuilder()
        for i in range(size):
            for j in range(size):
                obj.add_affine_term(x[i][j], 2.0)
                obj.add_affine_term(y[i][j], 1.0)
        m.set_objective(obj)
        for i in range(size):
            for j in range(size):
                constraint(affine([1.0, -1.0], [x[i][j], y[i][j]]), poi.Geq, i + 1.0)
        for i in range(size):
            for j in range(size):
                constraint(affine([1.0, 1.0], [x[i][j], y[i][j]]), poi.Geq, 0.0)
    elif model == "knapsack":
        x = [m.add_variable(domain=poi.VariableDomain.Binary) for _ in range(size)]
        m.set_objective(affine(data["v"], x), poi.ObjectiveSense.Maximize)
        constraint(affine(data["w"], x), poi.Leq, data["W"])
    elif model in ("flow", "flow_labels"):
        f = {e: m.add_variable(lb=0) for e in data["edges"]}
        m.set_objective(affine([1.0] * len(f), list(f.values())))
        rows = {v: poi.ExprBuilder() for v in data["nodes"]}
        for (i, j), var in f.items():
            rows[j].add_affine_term(var, 1.0)
        for (i, j), var in f.items():
            rows[i].add_affine_term(var, -1.0)
        for v, b in zip(data["nodes"], data["b"]):
            constraint(rows[v], poi.Eq, b)
    else:
        y = {i: m.add_variable(domain=poi.VariableDomain.Binary) for i in data["sites"]}
        x = {a: m.add_variable(lb=0, ub=1) for a in data["pairs"]}
        obj = poi.ExprBuilder()
        for i, c in zip(data["sites"], data["fixed"]):
            obj.add_affine_term(y[i], c)
        for a, c in zip(data["pairs"], data["cost"]):
            obj.add_affine_term(x[a], c)
        m.set_objective(obj)
        demand = dict(zip(data["customers"], data["demand"]))
        by_customer = {j: poi.ExprBuilder() for j in data["customers"]}
        by_site = {i: poi.ExprBuilder() for i in data["sites"]}
        for (i, j), var in x.items():
            by_customer[j].add_affine_term(var, 1.0)
            by_site[i].add_affine_term(var, demand[j])
        for j in data["customers"]:
            constraint(by_customer[j], poi.Eq, 1.0)
        for i, c in zip(data["sites"], data["capacity"]):
            by_site[i].add_affine_term(y[i], -c)
            constraint(by_site[i], poi.Leq, 0.0)
        for (i, j), var in x.items():
            constraint(affine([1.0, -1.0], [var, y[i]]), poi.Leq, 0.0)
    seconds = time.perf_counter() - start
    peak = peak_kib()
    return {"seconds": seconds, "vars": m.number_of_variables(),
            "cons": m.number_of_constraints(poi.ConstraintType.Linear), "nnz": nonzeros,
            "peak": peak, "above": peak - before}


# ---- driver -----------------------------------------------------------------------------

def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


RUNNERS = {"tovelin": run_tovelin, "linopy": run_linopy, "pyomo": run_pyomo, "pyoframe": run_pyoframe,
           "pyoptinterface": run_pyoptinterface}


def child(tool, model, size):
    print(json.dumps(RUNNERS[tool](model, size)))


def measure(python, tool, model, size, repeat, timeout):
    """The best of `repeat` runs, each in a fresh process; None when the tool is missing or fails.

    Every tool gets the same number of runs; only a run over LONG_RUN seconds, whose time no longer
    moves by much between runs, ends its series early."""
    best = None
    for _ in range(repeat):
        try:
            out = subprocess.run([python, os.path.abspath(__file__), "--child", tool, model, str(size)],
                                 capture_output=True, text=True, timeout=timeout, env=CHILD_ENV)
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


# NumPy's BLAS threads, started by the data generation of every tool, wait for work spinning; on a
# machine of few cores they take time from the build being measured.
CHILD_ENV = dict(os.environ, OPENBLAS_NUM_THREADS="1")


def slope(prev, cur, key="seconds"):
    if prev is None or cur is None or prev["nnz"] == cur["nnz"]:
        return ""
    return f"{math.log(cur[key] / prev[key]) / math.log(cur['nnz'] / prev['nnz']):.2f}"


def mib(kib):
    return f"{kib / 1024:.0f}"


SHORT = {"linopy": "linopy", "pyomo": "pyomo", "pyoframe": "pyofr", "pyoptinterface": "poi"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    parser.add_argument("--peers-python", default="/work/venv/bench-peers/bin/python",
                        help="interpreter that has the peers")
    parser.add_argument("--models", default="dense,knapsack,flow,flow_labels,facility")
    parser.add_argument("--peers", default=",".join(PEERS), help="the peers to run")
    parser.add_argument("--sizes", help="comma-separated sizes for every chosen model")
    parser.add_argument("--quick", action="store_true", help="small sizes")
    parser.add_argument("--repeat", type=int, default=3, help=f"runs per tool and size (fresh processes), best kept; a run over {LONG_RUN:.0f} s ends its series")
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()
    if args.child:
        tool, model, size = args.child
        return child(tool, model, int(size))

    peers = [p for p in args.peers.split(",") if p]
    tools = ["tovelin"] + peers
    pythons = {tool: args.peers_python for tool in peers}
    pythons["tovelin"] = sys.executable
    if peers and not os.path.exists(args.peers_python):
        print(f"{args.peers_python} not found: the peers' columns stay empty", file=sys.stderr)
    status = 0
    for model in args.models.split(","):
        sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else (QUICK if args.quick else SIZES)[model]
        targets = [p for p in TARGET_PEERS.get(model, PEERS) if p in peers]
        print(f"\n{model}" + (f" (target: the fastest of {', '.join(targets)})" if targets else ""))
        print(f"{'size':>6} {'vars':>8} {'cons':>8} {'nnz':>8} | {'tovelin s':>9} {'slope':>5} {'ns/nnz':>6} "
              f"{'to_bytes':>8} | " + " ".join(f"{SHORT[p] + ' s':>8}" for p in peers) + " | "
              + " ".join(f"{SHORT[p] + '/tv':>8}" for p in peers) + f" | {'best/tv':>7} | "
              f"{'lin+m s':>7} {'peak MiB':>8} {'above':>6} {'bytes MiB':>9}")
        prev = {}
        # One discarded run of each tool first: the first processes after the machine was idle fault
        # their memory in more slowly (the host takes back memory nothing used), whichever tool runs.
        for tool in tools:
            if os.path.exists(pythons[tool]):
                measure(pythons[tool], tool, model, sizes[0], 1, args.timeout)
        for size in sizes:
            r = {tool: measure(pythons[tool], tool, model, size, args.repeat, args.timeout)
                 for tool in tools if os.path.exists(pythons[tool])}
            got = {t: v for t, v in r.items() if v is not None}
            counts = {(v["vars"], v["cons"], v["nnz"]) for v in got.values()}
            if len(counts) > 1:
                print(f"{size:>6} counts differ: " + ", ".join(f"{t} {(v['vars'], v['cons'], v['nnz'])}"
                                                             for t, v in got.items()), flush=True)
                status = 1
                continue
            t = r.get("tovelin")
            ref = next(iter(got.values()), {"vars": 0, "cons": 0, "nnz": 0})

            def sec(v, key="seconds"):
                return f"{v[key]:.3f}" if v else "-"

            def ratio(v):
                return f"{v['seconds'] / t['seconds']:.2f}" if v and t else "-"

            timed = [r[p] for p in targets if r.get(p)]
            best = min(timed, key=lambda v: v["seconds"]) if timed else None
            per_nnz = f"{t['seconds'] / t['nnz'] * 1e9:.0f}" if t and t["nnz"] else "-"
            to_bytes = f"{t['to_bytes'] * 1e3:.3f}ms" if t else "-"
            lin = r.get("linopy")
            print(f"{size:>6} {ref['vars']:>8} {ref['cons']:>8} {ref['nnz']:>8} | {sec(t):>9} "
                  f"{slope(prev.get('tovelin'), t):>5} {per_nnz:>6} {to_bytes:>8} | "
                  + " ".join(f"{sec(r.get(p)):>8}" for p in peers) + " | "
                  + " ".join(f"{ratio(r.get(p)):>8}" for p in peers) + f" | {ratio(best):>7} | "
                  f"{sec(lin, 'with_matrices'):>7} {mib(t['peak']) if t else '-':>8} {mib(t['above']) if t else '-':>6} "
                  f"{t['bytes'] / 2**20 if t else 0:>9.1f}", flush=True)
            prev = r
    return status


if __name__ == "__main__":
    sys.exit(main())
