"""Families over ranges and products of ranges, cut into parts that several threads run, give the
bytes and the errors of running every element in order on one thread."""
import math

import numpy as np
import pytest

import tovelin as tv
from tovelin._tovelin import _testing


def grid_model(body, objective=True):
    p = tv.Problem("grid")
    n = p.Natural("N")
    x = p.ContinuousVar("x", shape=(n, n), lower_bound=0, upper_bound=math.inf)
    y = p.ContinuousVar("y", shape=(n, n), lower_bound=0, upper_bound=math.inf)
    z = p.ContinuousVar("z", shape=(n,), lower_bound=-1, upper_bound=1)
    if objective:
        p += tv.sum(n, lambda i: tv.sum(n, lambda j: 2 * x[i, j] + y[i, j]))
    p += p.Constraint("c", lambda i, j: body(x, y, z, n, i, j), domain=tv.product(n, n))
    p += p.Constraint("d", lambda i: z[i] - x[i, 0] <= i, domain=n)
    return p


BODIES = [
    ("x - y >= i + 1", lambda x, y, z, n, i, j: x[i, j] - y[i, j] >= i + 1),
    ("x + y >= 0", lambda x, y, z, n, i, j: x[i, j] + y[i, j] >= 0),
    ("repeated terms", lambda x, y, z, n, i, j: x[i, j] + 2 * x[i, j] - y[j, i] + z[j] == 3 * j),
    ("cancelling terms", lambda x, y, z, n, i, j: x[i, j] - x[i, (i * j) % n] <= 0),
    ("zero coefficients", lambda x, y, z, n, i, j: (i - 2) * x[i, j] + 0 * y[i, j] >= j),
    # For i < 3 the power is a float whose floor the evaluator takes: the parts stop there and resume.
    ("floats rounded", lambda x, y, z, n, i, j: tv.floor((j % 2 + 1) ** (i - 3)) * x[i, j] + y[i, j] <= i),
]

# Subscripts that leave the arrays: the first such element in domain order is the one reported.
FAILING = [
    ("y[i, i + j - 5]", lambda x, y, z, n, i, j: x[i, j] + y[i, i + j - 5] >= 0),
    ("z[n - 1 - i * j]", lambda x, y, z, n, i, j: x[i, j] + z[n - 1 - i * j] >= 0),
]


def compiled(p, size, threads, prune=False):
    was = _testing.set_family_parts(threads, 3, 1)
    try:
        instance = tv.Compiler.from_problem(p, {"N": size}).eval_problem(
            p, prune_unused_dec_vars=prune, constraint_detection=False)
        return instance.to_bytes()
    except Exception as error:  # noqa: BLE001 - every failure is compared as text
        return f"{type(error).__name__}: {error}"
    finally:
        _testing.set_family_parts(*was)


@pytest.mark.parametrize("label, body", BODIES, ids=[b[0] for b in BODIES])
@pytest.mark.parametrize("prune", [False, True])
def test_parts_give_the_one_thread_bytes(label, body, prune):
    for size in (1, 7, 20):
        p = grid_model(body, objective=not prune)
        alone = compiled(p, size, 1, prune)
        assert isinstance(alone, bytes), alone
        for threads in (2, 4):
            assert compiled(p, size, threads, prune) == alone, (label, size, threads)


@pytest.mark.parametrize("label, body", FAILING, ids=[b[0] for b in FAILING])
def test_parts_report_the_one_thread_error(label, body):
    p = grid_model(body)
    alone = compiled(p, 12, 1)
    assert isinstance(alone, str), "the model was meant to fail"
    for threads in (2, 4):
        assert compiled(p, 12, threads) == alone


def test_the_settings_come_back():
    was = _testing.set_family_parts(2, 5, 7)
    try:
        assert _testing.set_family_parts(3, 9, 11) == (2, 5, 7)
        assert _testing.set_family_parts(*was) == (3, 9, 11)
    finally:
        _testing.set_family_parts(*was)


def long_row_model(objective, capacity):
    p = tv.Problem("rows", sense=tv.ProblemSense.MAXIMIZE)
    n = p.Natural("N")
    v = p.Float("v", shape=(n,))
    x = p.BinaryVar("x", shape=(n,))
    y = p.ContinuousVar("y", shape=(n, 2), lower_bound=0, upper_bound=4)
    p += objective(v, x, y, n)
    p += p.Constraint("capacity", capacity(v, x, y, n))
    return p


# Long rows whose terms are measured and written in parts: the constant first, last or in the
# middle of the terms, zero coefficients, a cancelled term replaced by the last one, rows the
# general lowering makes (fixed variables, sums over ranges).
LONG_ROWS = [
    ("v.x", lambda v, x, y, n: (v * x).sum(), lambda v, x, y, n: (v * x).sum() <= 10),
    ("constant first", lambda v, x, y, n: 3 + (v * x).sum(), lambda v, x, y, n: 2.5 + y.sum() >= 1),
    ("constant last", lambda v, x, y, n: x.sum() - 7, lambda v, x, y, n: (v * x).sum() - 4 <= y.sum()),
    ("cancelled term", lambda v, x, y, n: (v * x).sum() - v[1] * x[1], lambda v, x, y, n: x.sum() - x[0] == 2),
    ("range sums", lambda v, x, y, n: tv.sum(n, lambda i: v[i] * x[i] + y[i, 1]),
     lambda v, x, y, n: tv.sum(n, lambda i: x[n - 1 - i] + i) <= 3),
]


@pytest.mark.parametrize("label, objective, capacity", LONG_ROWS, ids=[r[0] for r in LONG_ROWS])
def test_long_rows_written_in_parts_give_the_one_thread_bytes(label, objective, capacity):
    p = long_row_model(objective, capacity)
    for size in (2, 9, 40):
        data = {"N": size, "v": [(0.0, 1.5, -2.0, 1e-20)[k % 4] for k in range(size)]}
        for fixed in (None, {"x": {size // 2: 1.0}}):
            results = {}
            for threads in (1, 2, 4):
                was = _testing.set_family_parts(threads, 3, 1)
                try:
                    compiler = tv.Compiler.from_problem(p, data, fixed_variables=fixed)
                    results[threads] = compiler.eval_problem(p, constraint_detection=False).to_bytes()
                finally:
                    _testing.set_family_parts(*was)
            assert results[2] == results[1] and results[4] == results[1], (label, size, fixed)


def test_a_large_instance_has_the_one_thread_bytes():
    # Rows of 400,000 terms in parts of the default size; the objective's and the
    # constraint's bytes (over 4 MiB each) copied into the message in parts too.
    size = 400_000
    p = long_row_model(lambda v, x, y, n: (v * x).sum() + 1, lambda v, x, y, n: (v * x).sum() <= 7)
    data = {"N": size, "v": np.arange(size) % 7 - 3.0}
    results = {}
    for threads in (1, 4):
        settings = _testing.set_family_parts(0, 1, 1)
        _testing.set_family_parts(threads, settings[1], settings[2])
        try:
            instance = tv.Compiler.from_problem(p, data).eval_problem(p, constraint_detection=False)
            # The bytes as the compiler wrote them (decoding them in Python would take seconds).
            results[threads] = object.__getattribute__(instance, "_encoded")
        finally:
            _testing.set_family_parts(*settings)
    assert len(results[1]) > 8 << 20
    assert results[4] == results[1]


def test_long_runs_of_ids_filled_and_marked_in_parts_give_the_one_thread_bytes():
    # An objective of runs of over 262,144 ids (an array's sum, a nested sum over ranges), filled
    # in parts on four threads, and its variables marked as used in parts: pruning the unused ones
    # (there are none) leaves the bytes as they are.
    size = 300_000
    p = long_row_model(lambda v, x, y, n: x.sum() + tv.sum(n, lambda i: tv.sum(2, lambda j: 2 * y[i, j])) + 1,
                       lambda v, x, y, n: y.sum() <= 7)
    data = {"N": size, "v": np.zeros(size)}
    results = {}
    for threads in (1, 4):
        for prune in (False, True):
            settings = _testing.set_family_parts(0, 1, 1)
            _testing.set_family_parts(threads, settings[1], settings[2])
            try:
                instance = tv.Compiler.from_problem(p, data).eval_problem(
                    p, prune_unused_dec_vars=prune, constraint_detection=False)
                results[threads, prune] = object.__getattribute__(instance, "_encoded")
            finally:
                _testing.set_family_parts(*settings)
    assert len(results[1, False]) > 8 << 20
    assert all(r == results[1, False] for r in results.values())


def link_model(body):
    p = tv.Problem("links")
    I = p.CategoryLabel("I")
    J = p.CategoryLabel("J")
    A = p.Placeholder("A", dtype=(I, J), ndim=1)
    B = p.Placeholder("B", dtype=(I, J), ndim=1)
    y = p.BinaryVar("y", dict_keys=I)
    z = p.ContinuousVar("z", dict_keys=J, lower_bound=0, upper_bound=1)
    x = p.ContinuousVar("x", dict_keys=tv.stream(A), lower_bound=0, upper_bound=1)
    p += p.Constraint("link", lambda i, j: body(x, y, z, i, j), domain=B)
    return p


def link_data(foreign_at=None, customers=40):
    # Site s5 has no pairs: its y is unused, and pruned when asked.
    sites = [f"s{k}" for k in range(6)]
    customers = [f"c{k}" for k in range(customers)]
    pairs = [(i, j) for n, i in enumerate(sites[:5]) for m, j in enumerate(customers) if (n * 7 + m * 3) % 5 != 0]
    listed = list(pairs)
    if foreign_at is not None:
        # A pair the variables keyed by A lack.
        listed.insert(foreign_at, ("s5", "c1"))
    return {"I": sites, "J": customers, "A": pairs, "B": listed}


# Families over an edge list whose rows are two variables read at the pair's key positions, made in
# parts on other threads: either side first, each end's own variable, an element in the middle or at
# an end whose row is made otherwise (a fixed variable) or fails (a pair the variables lack).
LINK_ROWS = [
    ("x <= y", lambda x, y, z, i, j: x[i, j] <= y[i], None, None, 40),
    ("y >= x", lambda x, y, z, i, j: y[i] >= x[i, j], None, None, 40),
    ("x == z", lambda x, y, z, i, j: x[i, j] == z[j], None, None, 40),
    ("z <= y", lambda x, y, z, i, j: z[j] <= y[i], None, None, 40),
    ("fixed x midway", lambda x, y, z, i, j: x[i, j] <= y[i], 77, None, 40),
    ("fixed x first", lambda x, y, z, i, j: x[i, j] <= y[i], 0, None, 40),
    ("foreign pair midway", lambda x, y, z, i, j: x[i, j] <= y[i], None, 101, 40),
    ("foreign pair last", lambda x, y, z, i, j: x[i, j] <= y[i], None, 160, 40),
    # Subscripts of one and two bytes, labels of two to four characters, ids of one and two bytes.
    ("x <= y, 300 customers", lambda x, y, z, i, j: x[i, j] <= y[i], None, None, 300),
    ("fixed x among many", lambda x, y, z, i, j: x[i, j] <= y[i], 700, None, 300),
]


@pytest.mark.parametrize("label, body, fixed_at, foreign_at, customers", LINK_ROWS, ids=[r[0] for r in LINK_ROWS])
def test_pair_rows_in_parts_give_the_one_thread_bytes(label, body, fixed_at, foreign_at, customers):
    p = link_model(body)
    data = link_data(foreign_at, customers)
    fixed = {"x": {data["A"][fixed_at]: 0.5}} if fixed_at is not None else None
    for prune in (False, True):
        results = {}
        for threads, rows in ((1, 1), (2, 1), (4, 1), (4, 50)):
            was = _testing.set_family_parts(threads, rows, 1)
            try:
                compiler = tv.Compiler.from_problem(p, data, fixed_variables=fixed)
                results[threads, rows] = compiler.eval_problem(
                    p, prune_unused_dec_vars=prune, constraint_detection=False).to_bytes()
            except Exception as error:  # noqa: BLE001 - every failure is compared as text
                results[threads, rows] = f"{type(error).__name__}: {error}"
            finally:
                _testing.set_family_parts(*was)
        assert (foreign_at is not None) == isinstance(results[1, 1], str), results[1, 1]
        assert all(r == results[1, 1] for r in results.values()), (label, prune)
