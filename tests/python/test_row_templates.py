"""Constraint families give the same instance bytes, and the same errors, whether their bodies run
through row templates or through the evaluator alone."""
import collections.abc
import math
import random

import numpy as np
import pytest

import tovelin as tv
import vesk.v1
from tovelin._tovelin import _testing

J_LABELS = ["a", "b", "c"]
K_LABELS = [0, 1]


class Text(str):
    """A label's text in a str subclass."""


def respelled(rng, label):
    """The label as it stands, or now and then an equal one in another object: its text copied, its
    text in a str subclass, an integer made again."""
    kind = rng.randrange(6)
    if kind < 2:
        return label
    if isinstance(label, str):
        return Text(label) if kind == 5 else "".join(list(label))
    return int(str(label))


def random_model(rng):
    """Families over a range, a product of ranges, category labels and their product; bodies of
    array and dictionary data (zeros among them) times variables, repeated terms, products of two
    variables, subscripts that can leave the array."""
    p = tv.Problem("rows")
    n = p.Natural("N")
    J = p.CategoryLabel("J")
    K = p.CategoryLabel("K")
    A = p.Float("A", shape=(n, n))
    d = p.TotalDict("d", dtype=float, dict_keys=J)
    cost = p.TotalDict("cost", dtype=float, dict_keys=(J, K))
    x = p.ContinuousVar("x", shape=(n, n), lower_bound=-5, upper_bound=5)
    y = p.ContinuousVar("y", shape=(n,), lower_bound=0, upper_bound=3)
    z = p.BinaryVar("z", dict_keys=(J, K))
    u = p.ContinuousVar("u", dict_keys=J, lower_bound=0, upper_bound=9)

    def grid_term(i, j):
        kind = rng.randrange(7)
        if kind == 0:
            return x[i, j]
        if kind == 1:
            return A[i, j] * x[j, i]
        if kind == 2:
            return rng.choice([0, 1, -2, 0.5]) * y[i]
        if kind == 3:
            return x[i, j] * y[j]
        if kind == 4:
            return A[j, i] * y[(i + 1) % n] - x[i, j]
        if kind == 5:
            return x[i, j + 1]
        return i + 1

    def label_term(j, k):
        kind = rng.randrange(5)
        if kind == 0:
            return cost[j, k] * z[j, k]
        if kind == 1:
            return d[j] * u[j]
        if kind == 2:
            return z[j, k] + z[j, k]
        if kind == 3:
            return u[j] * z[j, k]
        return cost[j, k]

    def one_label_term(j, _):
        kind = rng.randrange(3)
        if kind == 0:
            return d[j] * u[j]
        if kind == 1:
            return u[j] + u[j]
        return d[j]

    ops = [lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b]
    for f in range(rng.randrange(1, 4)):
        op = rng.choice(ops)
        terms = rng.randrange(1, 4)
        kind = rng.randrange(4)
        # The lambdas are called once, on symbolic elements, when the constraint is made.

        def body(a, b, term, first):
            total = first(a, b)
            for _ in range(terms):
                total = total + term(a, b)
            return op(total, term(a, b))

        name = f"c{f}"
        if kind == 0:
            p += p.Constraint(name, lambda i, j: body(i, j, grid_term, lambda i, j: x[i, j]), domain=tv.product(n, n))
        elif kind == 1:
            p += p.Constraint(name, lambda i: body(i, i, grid_term, lambda i, j: y[i]), domain=n)
        elif kind == 2:
            p += p.Constraint(name, lambda j, k: body(j, k, label_term, lambda j, k: z[j, k]), domain=tv.product(J, K))
        else:
            p += p.Constraint(name, lambda j: body(j, None, one_label_term, lambda j, k: u[j]), domain=J)
    size = rng.randrange(1, 4)
    values = [0.0, 1.0, -2.5, 0.1, 3.0]
    data = {
        "N": size,
        "J": J_LABELS,
        "K": K_LABELS,
        "A": np.array([[rng.choice(values) for _ in range(size)] for _ in range(size)]),
        "d": {j: rng.choice(values) for j in J_LABELS},
        "cost": {(j, k): rng.choice(values) for j in J_LABELS for k in K_LABELS},
    }
    fixed = {"y": {0: 1.5}} if rng.randrange(4) == 0 else None
    return p, data, fixed


def compiled(p, data, fixed, templates):
    was = _testing.set_row_templates(templates)
    try:
        if fixed is not None:
            return p.eval(data, fixed_variables=fixed).to_bytes()
        return tv.Compiler.from_problem(p, data).eval_problem(p).to_bytes()
    except Exception as error:  # noqa: BLE001 - every failure is compared as text
        return f"{type(error).__name__}: {error}"
    finally:
        _testing.set_row_templates(was)


def test_the_switch_reports_its_previous_setting():
    was = _testing.set_row_templates(False)
    try:
        assert _testing.set_row_templates(True) is False
        assert _testing.set_row_templates(True) is True
    finally:
        _testing.set_row_templates(was)


def random_fold_model(rng):
    """An objective and single constraints made of sums over ranges, filtered ranges, category
    labels and whole arrays: array and dictionary data (zeros among them) times variables, nested
    sums, repeated terms, constants, parts read by no bound variable, sums holding a difference,
    products of two variables and subscripts that can leave the array."""
    p = tv.Problem("folds", sense=rng.choice([tv.ProblemSense.MINIMIZE, tv.ProblemSense.MAXIMIZE]))
    n = p.Natural("N")
    J = p.CategoryLabel("J")
    A = p.Float("A", shape=(n, n))
    v = p.Float("v", shape=(n,))
    cap = p.Float("cap")
    d = p.TotalDict("d", dtype=float, dict_keys=J)
    x = p.ContinuousVar("x", shape=(n, n), lower_bound=-5, upper_bound=5)
    y = p.ContinuousVar("y", shape=(n,), lower_bound=0, upper_bound=3)
    u = p.ContinuousVar("u", dict_keys=J, lower_bound=0, upper_bound=9)

    def element(i):
        kind = rng.randrange(11)
        if kind == 0:
            return y[i]
        if kind == 1:
            return v[i] * y[i]
        if kind == 2:
            return rng.choice([0, 1, -2, 0.5, 1e-20]) * y[i]
        if kind == 3:
            return y[i] + y[i]
        if kind == 4:
            return A[i, i] * x[i, (i + 1) % n] + 2 * y[i]
        if kind == 5:
            return v[i] + i
        if kind == 6:
            return y[0] * 2 + y[i]
        if kind == 7:
            return x[i, 0] - y[i]
        if kind == 8:
            return y[i] * y[i]
        if kind == 9:
            return y[i + 1]
        return tv.sum(n, lambda j: A[i, j] * x[i, j] + y[j])

    def fold():
        kind = rng.randrange(9)
        if kind == 0:
            return tv.sum(n, element)
        if kind == 1:
            return tv.sum(tv.filter(lambda k: k % 2 == 0, n), element)
        if kind == 2:
            return tv.sum(J, lambda j: d[j] * u[j] + rng.choice([0, 1, -1]) * u[j])
        if kind == 3:
            return (v * y).sum()
        if kind == 4:
            return (A * x).sum()
        if kind == 5:
            return y.sum()
        if kind == 6:
            return (y * rng.choice([2, 0, -0.5])).sum()
        if kind == 7:
            return tv.sum(n, lambda i: tv.sum(n, lambda j: 2 * x[i, j] + y[i]))
        return tv.sum(n, lambda i: v[i])

    def side():
        total = fold()
        for _ in range(rng.randrange(3)):
            total = total + fold() if rng.randrange(2) else total - fold()
        return total

    p += side()
    ops = [lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b]
    for c in range(rng.randrange(3)):
        rhs = rng.choice([lambda: cap, lambda: 1.5, side])()
        p += p.Constraint(f"c{c}", rng.choice(ops)(side(), rhs))
    if rng.randrange(2):
        # A family whose body holds a sum over a range, and one part written
        # twice (variables in descending id order).
        def shared_body(i):
            part = y[i] + x[i, 0]
            return part + part - tv.sum(n, lambda j: v[j] * x[i, j]) <= v[i]

        p += p.Constraint("f", shared_body, domain=n)
    size = rng.randrange(1, 4)
    values = [0.0, 1.0, -2.5, 0.1, 3.0]
    data = {
        "N": size,
        "J": J_LABELS,
        "A": np.array([[rng.choice(values) for _ in range(size)] for _ in range(size)]),
        "v": np.array([rng.choice(values) for _ in range(size)]),
        "cap": rng.choice(values),
        "d": {j: rng.choice(values) for j in J_LABELS},
    }
    fixed = {"y": {0: 1.5}} if rng.randrange(4) == 0 else None
    return p, data, fixed


def compiled_alone(p, data, fixed, templates):
    """As compiled, without constraint detection: the instance's bytes are then written as they are
    assembled, the objective among them."""
    was = _testing.set_row_templates(templates)
    try:
        compiler = tv.Compiler.from_problem(p, data, fixed_variables=fixed)
        return compiler.eval_problem(p, constraint_detection=False).to_bytes()
    except Exception as error:  # noqa: BLE001 - every failure is compared as text
        return f"{type(error).__name__}: {error}"
    finally:
        _testing.set_row_templates(was)


def random_long_sum_model(rng):
    """Long sums read only as a whole (the objective, a side of a single constraint, a side of a
    family's comparison): whole arrays and ranges of up to 60 elements whose variables come in
    ascending order, descending, repeated or in the order of index data; zero and tiny coefficients,
    fixed variables, constants that cancel out exactly and come back, numbers before the first
    variable, elements holding a difference, subscripts that can leave the array."""
    p = tv.Problem("long", sense=rng.choice([tv.ProblemSense.MINIMIZE, tv.ProblemSense.MAXIMIZE]))
    n = p.Natural("N")
    v = p.Float("v", shape=(n,))
    c = p.Float("c", shape=(n,))
    at = p.Natural("at", shape=(n,))
    A = p.Float("A", shape=(n, 2))
    cap = p.Float("cap")
    x = p.ContinuousVar("x", shape=(n, 2), lower_bound=-5, upper_bound=5)
    y = p.ContinuousVar("y", shape=(n,), lower_bound=0, upper_bound=3)

    def element(i):
        kind = rng.randrange(11)
        if kind == 0:
            return v[i] * y[i]
        if kind == 1:
            return v[i] * y[i] + c[i]
        if kind == 2:
            return y[at[i]]
        if kind == 3:
            return y[n - 1 - i]
        if kind == 4:
            return rng.choice([0, 1e-20, 1e-300, -2]) * y[i]
        if kind == 5:
            return c[i] + v[i] * y[i]
        if kind == 6:
            return y[i] + y[i]
        if kind == 7:
            return v[i] * x[i, 0] + A[i, 1] * x[i, 1]
        if kind == 8:
            return y[i] - x[i, 0]
        if kind == 9:
            return c[i] * (v[i] * y[i])
        return y[at[i] + 1]

    def total():
        kind = rng.randrange(6)
        if kind == 0:
            return (v * y).sum()
        if kind == 1:
            return (A * x).sum()
        if kind == 2:
            return (c * y).sum()
        if kind == 3:
            return y.sum()
        if kind == 4:
            return tv.sum(tv.filter(lambda k: k % 3 != 1, n), element)
        return tv.sum(n, element)

    p += total()
    ops = [lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b]
    for k in range(rng.randrange(3)):
        rhs = rng.choice([lambda: cap, lambda: 2.5, total])()
        op = rng.choice(ops)
        p += p.Constraint(f"c{k}", op(total(), rhs) if rng.randrange(2) else op(rhs, total()))
    if rng.randrange(2):
        op = rng.choice(ops)
        p += p.Constraint("f", lambda i: op(tv.sum(n, lambda j: A[j, 0] * x[j, 1] + v[i] * y[j]), c[i]), domain=n)
    size = rng.randrange(1, 61)
    values = [0.0, 1.0, -1.0, 0.5, -0.5, 3.0]
    order = rng.choice(["ascending", "sorted", "random"])
    index = list(range(size)) if order == "ascending" else [rng.randrange(size) for _ in range(size)]
    if order == "sorted":
        index.sort()
    data = {
        "N": size,
        "v": np.array([rng.choice(values) for _ in range(size)]),
        "c": np.array([rng.choice(values) for _ in range(size)]),
        "at": np.array(index, dtype=np.int64),
        "A": np.array([[rng.choice(values) for _ in range(2)] for _ in range(size)]),
        "cap": rng.choice(values),
    }
    fixed = None
    if rng.randrange(3) == 0:
        fixed = {"y": {k: rng.choice([0.0, 1.5]) for k in rng.sample(range(size), min(size, 3))}}
    return p, data, fixed


def random_interleaved_model(rng):
    """Sums over ranges (nested, filtered, a family's side) whose elements read several variable
    arrays and a single variable in turn, so that the ids of one array ascend while the ids of the
    sum do not: in step, transposed, in the order of index data, the same variable twice, zero
    coefficients, constants, differences, fixed variables, and a large array declared first that
    puts the later ids beyond what a short sum keeps in its sorted range."""
    p = tv.Problem("interleaved", sense=rng.choice([tv.ProblemSense.MINIMIZE, tv.ProblemSense.MAXIMIZE]))
    n = p.Natural("N")
    pads = p.Natural("P")
    at = p.Natural("at", shape=(n,))
    v = p.Float("v", shape=(n,))
    pad = p.ContinuousVar("pad", shape=(pads,), lower_bound=0, upper_bound=1)
    x = p.ContinuousVar("x", shape=(n, n), lower_bound=-5, upper_bound=5)
    y = p.ContinuousVar("y", shape=(n, n), lower_bound=0, upper_bound=3)
    z = p.ContinuousVar("z", lower_bound=0, upper_bound=1)

    def term(i, j):
        kind = rng.randrange(12)
        if kind == 0:
            return 2 * x[i, j] + y[i, j]
        if kind == 1:
            return y[i, j] + v[j] * x[i, j]
        if kind == 2:
            return x[i, j] - y[i, j]
        if kind == 3:
            return v[j] * x[i, j] + v[i] * y[j, i]
        if kind == 4:
            return x[i, j] + z
        if kind == 5:
            return x[i, at[j]] + y[i, j]
        if kind == 6:
            return rng.choice([0, 1e-20, -1]) * x[i, j] + y[i, j]
        if kind == 7:
            return x[i, j] + v[j] + y[i, j]
        if kind == 8:
            return x[i, j] + y[i, j] + x[i, j]
        if kind == 9:
            return y[i, j] + pad[j] + x[i, j]
        if kind == 10:
            return z + x[i, j] + y[j, j]
        return x[j, i] + y[i, j]

    def total():
        kind = rng.randrange(5)
        if kind == 0:
            return tv.sum(n, lambda j: term(0, j))
        if kind == 1:
            return tv.sum(tv.filter(lambda k: k % 2 == 0, n), lambda i: tv.sum(n, lambda j: term(i, j)))
        if kind == 2:
            return tv.sum(n, lambda i: term(i, i))
        return tv.sum(n, lambda i: tv.sum(n, lambda j: term(i, j)))

    p += total()
    ops = [lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b]
    for k in range(rng.randrange(3)):
        rhs = rng.choice([lambda: 2.5, total])()
        p += p.Constraint(f"c{k}", rng.choice(ops)(total(), rhs))
    if rng.randrange(2):
        op = rng.choice(ops)
        body = rng.choice([lambda i: tv.sum(n, lambda j: term(i, j)), lambda i: tv.sum(n, lambda j: term(j, i))])
        p += p.Constraint("f", lambda i: op(body(i), v[i]), domain=n)
    size = rng.randrange(1, 13)
    values = [0.0, 1.0, -1.0, 0.5, 3.0]
    index = list(range(size)) if rng.randrange(2) else [rng.randrange(size) for _ in range(size)]
    data = {
        "N": size,
        "P": rng.choice([0, size, 5000]),
        "at": np.array(index, dtype=np.int64),
        "v": np.array([rng.choice(values) for _ in range(size)]),
    }
    fixed = {"y": {(0, 0): 1.5}} if rng.randrange(4) == 0 else None
    return p, data, fixed


def random_array_sum_model(rng):
    """Sums over whole arrays of one variable array's elements, alone or times array data (floats or
    integers, zeros, tiny, huge and infinite values among them) or a constant on either side; arrays
    of one and two axes, empty arrays, fixed variables, such sums negated,
    scaled, added up and in the body of a family."""
    p = tv.Problem("arrays", sense=rng.choice([tv.ProblemSense.MINIMIZE, tv.ProblemSense.MAXIMIZE]))
    n = p.Natural("N")
    v = p.Float("v", shape=(n,))
    k = p.Integer("k", shape=(n,))
    A = p.Float("A", shape=(n, 2))
    s = p.Float("s")
    x = p.ContinuousVar("x", shape=(n,), lower_bound=-5, upper_bound=5)
    X = p.IntegerVar("X", shape=(n, 2), lower_bound=0, upper_bound=4)

    def total():
        c = rng.choice([0, 1, -2, 0.5, 1e-20, 1e-300, 1e308, s])
        kind = rng.randrange(11)
        if kind == 0:
            return (v * x).sum()
        if kind == 1:
            return (x * v).sum()
        if kind == 2:
            return (k * x).sum()
        if kind == 3:
            return (x * k).sum()
        if kind == 4:
            return x.sum()
        if kind == 5:
            return (A * X).sum()
        if kind == 6:
            return X.sum()
        if kind == 7:
            return (c * x).sum()
        if kind == 8:
            return (X * c).sum()
        if kind == 9:
            return -(v * x).sum()
        return rng.choice([2, 0.5]) * (k * x).sum()

    def side():
        value = total()
        for _ in range(rng.randrange(3)):
            value = value + total() if rng.randrange(2) else value - total()
        return value

    p += side()
    ops = [lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b]
    for c in range(rng.randrange(3)):
        rhs = rng.choice([lambda: s, lambda: 1.5, side])()
        p += p.Constraint(f"c{c}", rng.choice(ops)(side(), rhs))
    if rng.randrange(3) == 0:
        op = rng.choice(ops)
        p += p.Constraint("f", lambda i: op((A * X).sum() - v[i] * x[i], (v * x).sum()), domain=n)
    size = rng.randrange(0, 40)
    floats = [0.0, -0.0, 1.0, -2.5, 0.5, 1e-20, 1e-300, 1e308, 3.0]
    if rng.randrange(8) == 0:
        floats.append(float("inf"))
    data = {
        "N": size,
        "v": np.array([rng.choice(floats) for _ in range(size)]),
        "k": np.array([rng.choice([0, 1, -3, 7]) for _ in range(size)], dtype=np.int64),
        "A": np.array([[rng.choice(floats) for _ in range(2)] for _ in range(size)]).reshape(size, 2),
        "s": rng.choice([0.0, 2.0, -1e-20]),
    }
    fixed = None
    if size and rng.randrange(4) == 0:
        fixed = {"x": {0: 1.0}} if rng.randrange(2) else {"X": {(0, 1): 1.0}}
    return p, data, fixed


def random_nested_sum_model(rng):
    """Sums over ranges nested one to three deep whose innermost body adds up elements of variable
    arrays read at the loops' variables in order, alone or times a constant on either side (zero,
    tiny, huge, infinite data among them): whole ranges, shorter ones, ranges from 1 and ones past
    the array's end, empty ranges, one array or two in either order, the same array twice, fixed
    variables, a large array declared first that puts the ids beyond what a short sum keeps in its
    sorted range; now and then a term read otherwise (transposed, a difference, a constant). Such sums
    are the objective, sides of single constraints and a side of a family's comparison."""
    p = tv.Problem("nested", sense=rng.choice([tv.ProblemSense.MINIMIZE, tv.ProblemSense.MAXIMIZE]))
    n = p.Natural("N")
    m = p.Natural("M")
    pads = p.Natural("P")
    s = p.Float("s")
    pad = p.ContinuousVar("pad", shape=(pads,), lower_bound=0, upper_bound=1)
    arrays = {
        1: [p.ContinuousVar(name, shape=(n,), lower_bound=0, upper_bound=2) for name in ("a1", "b1")],
        2: [p.ContinuousVar(name, shape=(n, m), lower_bound=-1, upper_bound=2) for name in ("a2", "b2")],
        3: [p.IntegerVar(name, shape=(n, m, 2), lower_bound=0, upper_bound=3) for name in ("a3", "b3")],
    }
    extents = [n, m, 2]

    def collection(level):
        kind = rng.randrange(8)
        if kind == 0:
            return tv.range(1, extents[level])
        if kind == 1:
            return extents[level] - 1
        if kind == 2 and level < 2:
            return extents[level] + 1
        return extents[level]

    def nested_sum():
        depth = rng.randrange(1, 4)
        picks = rng.choice([[0], [1], [0, 1], [1, 0], [0, 1], [1, 0], [0, 0], [0, 1, 1]])

        def term(a, at):
            kind = rng.randrange(24)
            c = rng.choice([0, 1, -2, 0.5, 1e-20, 1e308, s])
            if kind < 7:
                return arrays[depth][a][at]
            if kind < 14:
                return c * arrays[depth][a][at]
            if kind < 21:
                return arrays[depth][a][at] * c
            if kind == 21:
                return arrays[depth][a][tuple(reversed(at))] if depth > 1 else arrays[depth][a][at] + 1.5
            if kind == 22:
                return arrays[depth][a][at] - arrays[depth][1 - a][at]
            return pad[0] + arrays[depth][a][at]

        def body(at):
            total = term(picks[0], at)
            for a in picks[1:]:
                total = total + term(a, at)
            return total

        cols = [collection(level) for level in range(depth)]
        if depth == 1:
            return tv.sum(cols[0], lambda i: body((i,)))
        if depth == 2:
            return tv.sum(cols[0], lambda i: tv.sum(cols[1], lambda j: body((i, j))))
        return tv.sum(cols[0], lambda i: tv.sum(cols[1], lambda j: tv.sum(cols[2], lambda k: body((i, j, k)))))

    p += nested_sum()
    ops = [lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b]
    for k in range(rng.randrange(3)):
        rhs = rng.choice([lambda: 2.5, lambda: s, nested_sum])()
        p += p.Constraint(f"c{k}", rng.choice(ops)(nested_sum(), rhs))
    if rng.randrange(3) == 0:
        op = rng.choice(ops)
        side = nested_sum()
        p += p.Constraint("f", lambda i: op(side, i + s), domain=n)
    size = rng.randrange(0, 7)
    data = {
        "N": size,
        "M": rng.randrange(0, 6),
        "P": rng.choice([1, 1, 5000]),
        "s": rng.choice([0.0, 2.0, -1e-20, float("inf")]),
    }
    fixed = {rng.choice(["a1", "b1"]): {0: 1.0}} if size and rng.randrange(5) == 0 else None
    return p, data, fixed


def random_affine_family_model(rng):
    """Families over a range or a product of ranges whose sides add up elements of variable arrays
    read at the bound integers shifted by constants (some past the arrays' ends), each alone or
    times a constant (zero, one, minus one, tiny, huge, infinite), and integer expressions of the
    bound integers on either side; both comparisons' directions and equality, a variable met twice
    in a row, empty ranges, a large array declared first (ids past what a short sum keeps in its
    dense buffer, or not), fixed variables, float constants and filtered domains."""
    p = tv.Problem("affine")
    n = p.Natural("N")
    m = p.Natural("M")
    pads = p.Natural("P")
    pad = p.ContinuousVar("pad", shape=(pads,), lower_bound=0, upper_bound=1)
    x = p.ContinuousVar("x", shape=(n, m), lower_bound=-1, upper_bound=2)
    y = p.ContinuousVar("y", shape=(n, m), lower_bound=0, upper_bound=3)
    z = p.IntegerVar("z", shape=(n,), lower_bound=0, upper_bound=4)
    w = p.ContinuousVar("w", shape=(n, m), lower_bound=0, upper_bound=1)
    v = p.BinaryVar("v", shape=(n, m))

    # The arrays a row reads, each once, but for a variable now and then read twice.
    pool = []

    def variable(i, j):
        di, dj = rng.choice([(1, 0), (0, 1), (1, 2)]) if rng.randrange(12) == 0 else (0, 0)
        if not pool or rng.randrange(12) == 0:
            return x[i, j]
        array = pool.pop()
        return z[i + di] if array is z else array[i + di, j + dj]

    def term(i, j):
        kind = rng.randrange(10)
        c = rng.choice([0, 1, -1, 2, 0.5, 1e-20, 1e308, 0, 1, -1, 2, 0.5, 1e-20, 1e308, float("inf")])
        if kind < 4:
            return variable(i, j)
        if kind < 7:
            return c * variable(i, j)
        return variable(i, j) * c

    def constant(i, j):
        return rng.choice([
            lambda: i + 1, lambda: 2 * j - i, lambda: 0, lambda: i * j - 3, lambda: 1.5, lambda: -j,
            lambda: i + j - 2, lambda: 3 - i,
        ])()

    def side(i, j, with_constant):
        total = term(i, j)
        for _ in range(rng.randrange(3)):
            total = total - term(i, j) if rng.randrange(3) == 0 else total + term(i, j)
        if with_constant:
            c = constant(i, j)
            kind = rng.randrange(3)
            total = total + c if kind == 0 else total - c if kind == 1 else c + total
        return total

    ops = [lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b]
    for f in range(rng.randrange(1, 4)):
        op = rng.choice(ops)
        shape = rng.randrange(4)

        def body(i, j):
            pool[:] = rng.sample([x, y, w, v, z], 5)
            lhs = side(i, j, rng.randrange(3) == 0)
            rhs = constant(i, j) if rng.randrange(2) == 0 else side(i, j, rng.randrange(2) == 0)
            return op(lhs, rhs) if rng.randrange(2) == 0 else op(rhs, lhs)

        name = f"c{f}"
        if shape == 0:
            p += p.Constraint(name, lambda i: body(i, 0), domain=n)
        elif shape == 1:
            p += p.Constraint(name, lambda i, j: body(i, j), domain=tv.product(n, m))
        elif shape == 2:
            p += p.Constraint(name, lambda i, j: body(i, j), domain=tv.product(tv.range(1, n), m))
        else:
            p += p.Constraint(name, lambda i, j: body(i, j),
                              domain=tv.filter(lambda i, j: i != j, tv.product(n, m)))
    size = rng.randrange(0, 13)
    data = {"N": size, "M": rng.randrange(0, 10), "P": rng.choice([1, 5000, 5000])}
    fixed = None
    if size and data["M"] and rng.randrange(5) == 0:
        fixed = rng.choice([{"x": {(0, 0): 1.0}}, {"y": {(size - 1, 0): 0.5}}, {"z": {0: 2.0}}])
    return p, data, fixed


def compiled_with_parts(threads, rows):
    """A compile like compiled_alone, with families cut into parts of `rows` rows on `threads` threads."""
    def compiled(p, data, fixed, templates):
        was = _testing.set_family_parts(threads, rows, 1)
        try:
            return compiled_alone(p, data, fixed, templates)
        finally:
            _testing.set_family_parts(*was)
    return compiled


#: Families of a few rows cut into parts of three on two threads.
compiled_in_parts = compiled_with_parts(2, 3)


def random_long_affine_family_model(rng):
    """As random_affine_family_model over larger boxes (up to 40 x 30 rows), so that parts of many
    rows are measured, written at their place, or kept whole when the plan leaves most of their
    rows (a variable met twice in every row)."""
    p, data, fixed = random_affine_family_model(rng)
    if fixed is None:
        data["N"] = rng.randrange(0, 41)
        data["M"] = rng.randrange(0, 31)
    return p, data, fixed


#: Families cut into parts of 70 rows on four threads.
compiled_in_long_parts = compiled_with_parts(4, 70)


def random_stepped_family_model(rng):
    """Families whose rows run long along their last index (up to 160 elements), so that a row's ids
    and constant are stepped from the one before: reads shifted along the row (some past the arrays'
    ends near a row's end), one array read backwards (two ids that cross in mid-row), a variable read
    at twice the index, constants that cross zero or grow as a square, and ids that cross a varint
    length or what a short sum keeps in its dense buffer in mid-row."""
    p = tv.Problem("stepped")
    n = p.Natural("N")
    m = p.Natural("M")
    # The arrays' extents: now and then just the domain's, so that shifted reads leave them.
    nx = p.Natural("NX")
    mx = p.Natural("MX")
    pads = p.Natural("P")
    pad = p.ContinuousVar("pad", shape=(pads,), lower_bound=0, upper_bound=1)
    x = p.ContinuousVar("x", shape=(nx, mx), lower_bound=-1, upper_bound=2)
    y = p.ContinuousVar("y", shape=(nx, mx), lower_bound=0, upper_bound=3)
    u = p.IntegerVar("u", shape=(mx,), lower_bound=0, upper_bound=4)
    reads = [
        lambda i, j: x[i, j], lambda i, j: y[i, j], lambda i, j: u[j], lambda i, j: x[i, j + 1],
        lambda i, j: y[i, j + 3], lambda i, j: y[i, m - 1 - j], lambda i, j: x[i, 2 * j],
        lambda i, j: x[i + 1, j],
    ]
    constants = [
        lambda i, j: j - 17, lambda i, j: 40 - j, lambda i, j: j * j - 50, lambda i, j: (j - 7) * (i - 1),
        lambda i, j: 2 * j + i, lambda i, j: i + 1, lambda i, j: 0, lambda i, j: i * j - 3,
    ]
    for f in range(rng.randrange(1, 4)):
        chosen = rng.sample(reads, rng.randrange(1, 4))
        coefficients = [rng.choice([1, -1, 2, 0.5, 3]) for _ in chosen]
        constant = rng.choice(constants)
        op = rng.choice([lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b])

        def body(i, j, chosen=chosen, coefficients=coefficients, constant=constant, op=op):
            total = coefficients[0] * chosen[0](i, j)
            for c, read in zip(coefficients[1:], chosen[1:]):
                total = total + c * read(i, j)
            return op(total, constant(i, j)) if rng.randrange(2) else op(constant(i, j), total)

        if rng.randrange(4) == 0:
            p += p.Constraint(f"c{f}", (lambda body: lambda j: body(0, j))(body), domain=m)
        else:
            p += p.Constraint(f"c{f}", (lambda body: lambda i, j: body(i, j))(body), domain=tv.product(n, m))
    size_n, size_m = rng.randrange(1, 5), rng.randrange(0, 161)
    data = {"N": size_n, "M": size_m, "NX": size_n + (rng.randrange(8) != 0),
            "MX": size_m if rng.randrange(8) == 0 else 2 * size_m + 3, "P": rng.choice([1, 100, 4000, 16300])}
    return p, data, None


def random_signed_stepped_family_model(rng):
    """Families over a last index that runs from below zero (down to -300) to up to 160, so that a run
    of stepped rows crosses, in mid-run, the subscript's ten-byte varint for negatives, zero, and the
    lengths of its decimal text (-100, -10, 10, 100) and varint (128); now and then a long family
    first, so that the later rows' ids cross a varint length in mid-run."""
    p = tv.Problem("signed")
    n = p.Natural("N")
    m = p.Natural("M")
    below = p.Natural("K")
    lead = p.Natural("L")
    x = p.ContinuousVar("x", shape=(n + 1, 3), lower_bound=-1, upper_bound=2)
    u = p.IntegerVar("u", shape=(lead,), lower_bound=0, upper_bound=4)
    p += p.Constraint("lead", lambda a: u[a] <= 3, domain=lead)
    # The last one leaves the array at the last i.
    reads = [lambda i: x[i, 0], lambda i: x[i, 1], lambda i: x[i + 1, 2], lambda i: x[0, 1], lambda i: x[i + 2, 0]]
    constants = [
        lambda i, j: j - 17, lambda i, j: 3 - 2 * j, lambda i, j: j, lambda i, j: j + below, lambda i, j: 0,
        lambda i, j: i * j - 3, lambda i, j: j * j,
    ]
    for f in range(rng.randrange(1, 4)):
        chosen = rng.sample(reads, rng.randrange(1, 4))
        coefficients = [rng.choice([1, -1, 2, 0.5]) for _ in chosen]
        constant = rng.choice(constants)
        op = rng.choice([lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b])

        def body(i, j, chosen=chosen, coefficients=coefficients, constant=constant, op=op):
            total = coefficients[0] * chosen[0](i)
            for c, read in zip(coefficients[1:], chosen[1:]):
                total = total + c * read(i)
            return op(total, constant(i, j)) if rng.randrange(2) else op(constant(i, j), total)

        if rng.randrange(4) == 0:
            p += p.Constraint(f"c{f}", (lambda body: lambda j: body(0, j))(body), domain=tv.range(-below, m))
        else:
            p += p.Constraint(f"c{f}", (lambda body: lambda i, j: body(i, j))(body),
                              domain=tv.product(n, tv.range(-below, m)))
    data = {"N": rng.randrange(1, 4), "M": rng.randrange(0, 161), "K": rng.choice([0, 5, 12, 130, 300]),
            "L": 16300 if rng.randrange(6) == 0 else rng.randrange(0, 3)}
    return p, data, None


def random_dense_edge_stepped_family_model(rng):
    """As random_stepped_family_model with the arrays' ids from just below 4,096 on, so that a row's
    ids cross, in mid-row and from row to row, the end of what every sum keeps in its dense buffer
    (4,096), what a short sum keeps beyond it, and the ids past both, read in and out of id order."""
    p, data, fixed = random_stepped_family_model(rng)
    data["P"] = rng.choice([1, 3000, 3900, 4000, 4060, 4090, 4096, 4097])
    return p, data, fixed


def random_keyed_model(rng):
    """Families over nodes (natural numbers or category labels, texts and integers mixed now and then)
    and over an edge list of node pairs, whose bodies hold sums over the edge list filtered by an
    end equal to the family's node (or to an end of the family's own edge), with variables keyed by
    the edge list and by the nodes; costs in a partial dictionary that may lack an edge, data keyed by
    the nodes, repeated terms, products of two variables, numbers alone, fixed variables, and
    objectives summed over the edge list or over a list of nodes; sums over the whole edge list inside
    a family's body; now and then an edge listed twice, and a dictionary read at an edge turned round."""
    p = tv.Problem("keyed", sense=rng.choice([tv.ProblemSense.MINIMIZE, tv.ProblemSense.MAXIMIZE]))
    labels = rng.randrange(3) != 0
    if labels:
        V = p.CategoryLabel("V")
        E = p.Placeholder("E", dtype=(V, V), ndim=1)
        b = p.TotalDict("b", dtype=float, dict_keys=V)
        w = p.PartialDict("w", dtype=float, dict_keys=(V, V))
        u = p.ContinuousVar("u", dict_keys=V, lower_bound=0, upper_bound=4)
    else:
        V = p.Natural("V")
        E = p.Placeholder("E", dtype=(V, V), ndim=1)
        b = p.Float("b", shape=(V,))
        w = p.PartialDict("w", dtype=float, dict_keys=(int, int))
        u = p.ContinuousVar("u", shape=(V,), lower_bound=0, upper_bound=4)
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=5)
    # A list of nodes, which may repeat one.
    S = p.Placeholder("S", dtype=V, ndim=1)

    def arc_term(i, j):
        kind = rng.randrange(10)
        if kind < 3:
            return f[i, j]
        if kind == 3:
            return w[i, j] * f[i, j]
        if kind == 9:
            # The dictionary read at the edge turned round, which it may lack.
            return w[j, i] * f[i, j]
        if kind == 4:
            return f[i, j] + f[i, j]
        if kind == 5:
            return u[j] - f[i, j]
        if kind == 6:
            return b[i]
        if kind == 7:
            return f[i, j] * u[i]
        return rng.choice([0, 2, -1.5]) * f[i, j]

    def through(v, variables=False):
        # A side with variables among its terms, so that the body is a constraint.
        term = (lambda i, j: rng.choice([f[i, j], f[i, j] + f[i, j], w[i, j] * f[i, j]])) if variables else arc_term
        if rng.randrange(2):
            return tv.sum(E.filter(lambda i, j: j == v), lambda i, j: term(i, j))
        return tv.sum(E.filter(lambda i, j: v == i), lambda i, j: term(i, j))

    def node_side(v):
        total = through(v, variables=True)
        for _ in range(rng.randrange(3)):
            kind = rng.randrange(5)
            part = through(v) if kind < 2 else u[v] if kind == 2 else b[v] * u[v] if kind == 3 else b[v]
            total = total - part if rng.randrange(2) else total + part
        return total

    ops = [lambda a, c: a <= c, lambda a, c: a >= c, lambda a, c: a == c]
    p += rng.choice([lambda: tv.sum(E, lambda i, j: f[i, j]), lambda: tv.sum(E, lambda i, j: w[i, j] * f[i, j]),
                     lambda: tv.sum(V, lambda v: b[v] * u[v]) + tv.sum(E, lambda i, j: arc_term(i, j)),
                     lambda: tv.sum(S, lambda v: b[v] * u[v]) - tv.sum(S, lambda v: u[v])])()
    for k in range(rng.randrange(1, 4)):
        op = rng.choice(ops)
        kind = rng.randrange(5)
        if kind < 2:
            rhs = rng.choice([lambda v: b[v], lambda v: 1, lambda v: u[v]])
            p += p.Constraint(f"c{k}", lambda v: op(node_side(v), rhs(v)), domain=V)
        elif kind == 4:
            # The whole edge list summed in every row.
            p += p.Constraint(f"c{k}", lambda v: op(tv.sum(E, lambda i, j: arc_term(i, j)) + u[v], b[v]), domain=V)
        elif kind == 2:
            p += p.Constraint(f"c{k}", lambda i, j: op(f[i, j], u[i]), domain=E)
        else:
            p += p.Constraint(
                f"c{k}", lambda i, j: op(tv.sum(E.filter(lambda k, l: k == j), lambda k, l: arc_term(k, l)), f[i, j]),
                domain=E)
    count = rng.randrange(0, 6)
    if labels:
        nodes = rng.choice([["a", "b", "c", "d", "e"], ["a", 0, "b", 1, "c"], [3, 1, 4, 0, 2],
                            ["ab", 10**6, "cd", "ef", 10**6 + 1]])[:count]
    else:
        nodes = list(range(count))
    pairs = [(i, j) for i in nodes for j in nodes if i != j or rng.randrange(4) == 0]
    edges = rng.sample(pairs, rng.randrange(len(pairs) + 1))
    if edges and rng.randrange(5) == 0:
        # An edge listed twice: the keys of f stand no longer at the edges' own positions.
        edges.insert(rng.randrange(len(edges)), rng.choice(edges))
    if labels and rng.randrange(3) == 0:
        # The edges' ends in objects other than the nodes' own now and then.
        edges = [(respelled(rng, i), respelled(rng, j)) for i, j in edges]
    values = [0.0, 1.0, -2.5, 0.5, 3.0]
    data = {
        "V": nodes if labels else count,
        "E": edges,
        "S": [rng.choice(nodes) for _ in range(rng.randrange(4))] if nodes else [],
        "b": {v: rng.choice(values) for v in nodes} if labels else np.array([rng.choice(values) for _ in nodes]),
        # Now and then an edge without a cost.
        "w": {e: rng.choice(values) for e in edges if rng.randrange(8) != 0},
    }
    fixed = None
    if edges and rng.randrange(4) == 0:
        fixed = {"f": {edges[0]: 1.5}} if rng.randrange(2) else {"u": {nodes[0] if labels else 0: 2.0}}
    if edges and not labels and rng.randrange(5) == 0:
        # An edge that is no pair of plain integers: written as a list, with a bool, beyond the
        # nodes or beyond 64 bits (read element by element, or refused).
        at = rng.randrange(len(edges))
        i, j = edges[at]
        odd = rng.choice([[i, j], (True, j), (i, count), (-1, j), (i, 2**63), (i, j, i)])
        data["E"] = edges[:at] + [odd] + edges[at + 1:]
    elif edges and labels and rng.randrange(5) == 0:
        # An edge that is no pair of the nodes' labels: written as a list, with a bool, a float, a
        # label the nodes lack, or three parts (read element by element, or refused).
        at = rng.randrange(len(edges))
        i, j = edges[at]
        odd = rng.choice([[i, j], (True, j), (i, 1.0), (i, "zz"), (i, j, i), (i,)])
        data["E"] = edges[:at] + [odd] + edges[at + 1:]
    elif edges and rng.randrange(8) == 0:
        # A fixed value of f at an edge the list lacks: the message shows the keys.
        fixed = {"f": {(count + 1, count + 2) if not labels else ("x", "y"): 1.0}}
    return p, data, fixed


def random_integer_edge_model(rng):
    """Flow conservation over an edge list of plain integer pairs, nodes the naturals below V: sums
    over the list filtered by either end equal to the row's node and their differences (a node may
    have no edge or many, an edge may leave the nodes, far off too, come twice or be a loop), f keyed by the list, costs in a partial dictionary keyed by
    integer pairs, fixed values of f, and objectives over the list."""
    p = tv.Problem("edges", sense=rng.choice([tv.ProblemSense.MINIMIZE, tv.ProblemSense.MAXIMIZE]))
    V = p.Natural("V")
    E = p.Placeholder("E", dtype=(int, int), ndim=1)
    b = p.Float("b", shape=(V,))
    w = p.PartialDict("w", dtype=float, dict_keys=(int, int))
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=5)

    def arc_term(i, j):
        return rng.choice([lambda: f[i, j], lambda: w[i, j] * f[i, j], lambda: 2 * f[i, j] - f[i, j]])()

    def into(v):
        return tv.sum(E.filter(lambda i, j: j == v), lambda i, j: arc_term(i, j))

    def out_of(v):
        return tv.sum(E.filter(lambda i, j: rng.choice([i == v, v == i])), lambda i, j: arc_term(i, j))

    p += rng.choice([lambda: tv.sum(E, lambda i, j: f[i, j]), lambda: tv.sum(E, lambda i, j: arc_term(i, j))])()
    side = rng.choice([lambda v: into(v) - out_of(v), lambda v: out_of(v), lambda v: into(v) + into(v),
                       lambda v: out_of(v) - into(v) - out_of(v), lambda v: into(v) - f[0, v]])
    op = rng.choice([lambda a, c: a <= c, lambda a, c: a == c])
    p += p.Constraint("flow", lambda v: op(side(v), b[v]), domain=V)
    count = rng.randrange(0, 7)
    edges = [(rng.randrange(-1, count + 1), rng.randrange(count + 1)) for _ in range(rng.randrange(3 * count + 1))]
    if count and rng.randrange(3) == 0:
        # A hub whose rows are long: arcs both ways, its loop, and arcs that come again out of order.
        hub = rng.randrange(count)
        for _ in range(rng.randrange(10, 40)):
            other = rng.randrange(count)
            edges.insert(rng.randrange(len(edges) + 1), rng.choice([(hub, other), (other, hub), (hub, hub)]))
    if rng.randrange(6) == 0:
        # An end far from the nodes: the filters' keys lie too far apart to be counted into groups.
        far = rng.choice([(10**12, rng.randrange(count + 1)), (rng.randrange(count + 1), -(10**12))])
        edges.insert(rng.randrange(len(edges) + 1), far)
    values = [0.0, 1.0, -2.5, 0.5]
    data = {
        "V": count,
        "E": edges,
        "b": np.array([rng.choice(values) for _ in range(count)]),
        "w": {e: rng.choice(values) for e in edges if rng.randrange(6) != 0},
    }
    fixed = {"f": {edges[0]: 1.5}} if edges and rng.randrange(4) == 0 else None
    if edges and rng.randrange(5) == 0:
        # A pair that is no pair of plain integers: a list, a bool, too large, three parts.
        at = rng.randrange(len(edges))
        i, j = edges[at]
        data["E"] = edges[:at] + [rng.choice([[i, j], (True, j), (i, 2**63), (i, j, i)])] + edges[at + 1:]
    return p, data, fixed


def random_assignment_model(rng):
    """Families over two category labels (texts and integers mixed now and then) and over an edge
    list of pairs of them, as a facility location has them: sums over the pairs filtered by either
    end equal to the family's label, with data keyed by either end read at part of a pair, costs in
    a partial dictionary that may lack a pair (read at the family's own pair, or at it turned into
    another pair), variables keyed by the pairs and by the labels, fixed variables, and now and then
    a pair listed twice or a family over a list of labels that repeats one."""
    p = tv.Problem("assign")
    I = p.CategoryLabel("I")
    J = p.CategoryLabel("J")
    A = p.Placeholder("A", dtype=(I, J), ndim=1)
    S = p.Placeholder("S", dtype=J, ndim=1)
    cost = p.PartialDict("cost", dtype=float, dict_keys=(I, J))
    fixed = p.TotalDict("fixed", dtype=float, dict_keys=I)
    demand = p.TotalDict("demand", dtype=float, dict_keys=J)
    bonus = p.PartialDict("bonus", dtype=float, dict_keys=J)
    y = p.BinaryVar("y", dict_keys=I)
    x = p.ContinuousVar("x", dict_keys=tv.stream(A), lower_bound=0, upper_bound=1)

    def pair_term(i, j):
        kind = rng.randrange(8)
        if kind == 0:
            return cost[i, j] * x[i, j]
        if kind == 1:
            return demand[j] * x[i, j]
        if kind == 2:
            return x[i, j] + y[i]
        if kind == 3:
            return fixed[i]
        if kind == 4:
            return x[i, j] * y[i]
        if kind == 5:
            # A customer the partial dictionary may lack.
            return bonus[j] * x[i, j]
        return rng.choice([1, -0.5, 2]) * x[i, j]

    def by_site(i):
        return tv.sum(A.filter(lambda k, j: k == i), lambda k, j: pair_term(k, j))

    def by_customer(j):
        # With a variable in every term, so that the body is a constraint.
        return tv.sum(A.filter(lambda i, k: j == k), lambda i, k: x[i, k] + pair_term(i, k))

    ops = [lambda a, c: a <= c, lambda a, c: a >= c, lambda a, c: a == c]
    p += tv.sum(I, lambda i: fixed[i] * y[i]) + tv.sum(A, lambda i, j: pair_term(i, j))
    for k in range(rng.randrange(1, 4)):
        op = rng.choice(ops)
        kind = rng.randrange(6)
        if kind == 0:
            p += p.Constraint(f"c{k}", lambda i: op(by_site(i), fixed[i] * y[i]), domain=I)
        elif kind == 1:
            p += p.Constraint(f"c{k}", lambda j: op(by_customer(j), demand[j]), domain=J)
        elif kind == 2:
            p += p.Constraint(f"c{k}", lambda j: op(by_customer(j) + bonus[j], demand[j]), domain=S)
        elif kind == 3:
            p += p.Constraint(f"c{k}", lambda i, j: op(x[i, j], y[i]), domain=A)
        elif kind == 4:
            p += p.Constraint(f"c{k}", lambda i, j: op(cost[i, j] * x[i, j] + demand[j], y[i]), domain=A)
        else:
            p += p.Constraint(f"c{k}", lambda i, j: op(by_site(i) - x[i, j], demand[j] * y[i]), domain=A)
    # Texts that JSON escapes, and text beyond ASCII, among the labels now and then.
    sites = rng.choice([["s", "t", "u"], ["s", 0, "t"], [2, 0, 1], ["st", 10**9, "uv"],
                        ['q"t', "a\\b", -4]])[:rng.randrange(0, 4)]
    customers = rng.choice([["a", "b", "c", "d"], ["a", 1, "b", 0], [0, 1, 2, 3],
                            ["ab", "cd", 10**9, "ef"], ["\n", "é", "\t\x01", 7]])[:rng.randrange(0, 5)]
    pairs = [(i, j) for i in sites for j in customers if rng.randrange(3) != 0]
    if pairs and rng.randrange(5) == 0:
        pairs.insert(rng.randrange(len(pairs)), rng.choice(pairs))
    if rng.randrange(3) == 0:
        # The pairs' ends in objects other than the labels' own now and then.
        pairs = [(respelled(rng, i), respelled(rng, j)) for i, j in pairs]
    values = [0.0, 1.0, -2.5, 0.5, 3.0]
    data = {
        "I": sites,
        "J": customers,
        "A": pairs,
        "S": [rng.choice(customers) for _ in range(rng.randrange(4))] if customers else [],
        "cost": {e: rng.choice(values) for e in pairs if rng.randrange(6) != 0},
        "fixed": {i: rng.choice(values) for i in sites},
        "demand": {j: rng.choice(values) for j in customers},
        "bonus": {j: rng.choice(values) for j in customers if rng.randrange(4) != 0},
    }
    fixed_variables = None
    if pairs and rng.randrange(4) == 0:
        fixed_variables = {"x": {pairs[0]: 0.5}} if rng.randrange(2) else {"y": {sites[0]: 1}}
    if pairs and rng.randrange(6) == 0:
        # A pair that is no pair of a site and a customer: a list, a bool, the ends swapped, a label
        # neither has, three parts.
        at = rng.randrange(len(pairs))
        i, j = pairs[at]
        data["A"] = pairs[:at] + [rng.choice([[i, j], (True, j), (j, i), (i, "zz"), (i, j, i)])] + pairs[at + 1:]
    return p, data, fixed_variables


def random_keyed_numbers_model(rng):
    """Partial dictionaries of numbers keyed by pairs (of two category labels, a label and an
    integer, or two integers; texts and integers mixed among the labels now and then), integer or
    float, read at the pairs of an edge list, which they may lack, at a pair turned round, in the
    objective, in sums over the pairs filtered by an end and in families over the pairs and over a
    dictionary's own keys; now and then an empty dictionary, keys in another order than the pairs,
    or an entry that is no pair of the keys' kinds or no number of the values' kind (read entry by
    entry, or refused)."""
    p = tv.Problem("numbers", sense=rng.choice([tv.ProblemSense.MINIMIZE, tv.ProblemSense.MAXIMIZE]))
    form = rng.randrange(3)
    I = p.CategoryLabel("I")
    J = p.CategoryLabel("J")
    first = int if form == 2 else I
    second = J if form == 0 else int
    A = p.Placeholder("A", dtype=(first, second), ndim=1)
    integral = rng.randrange(3) == 0
    cost = p.PartialDict("cost", dtype=int if integral else float, dict_keys=(first, second))
    other = p.PartialDict("other", dtype=float, dict_keys=(first, second))
    y = p.ContinuousVar("y", dict_keys=first, lower_bound=0, upper_bound=3) if form < 2 else None
    x = p.ContinuousVar("x", dict_keys=tv.stream(A), lower_bound=0, upper_bound=1)

    def term(i, j):
        kind = rng.randrange(6)
        if kind == 0:
            return x[i, j]
        if kind == 1:
            return cost[i, j] * x[i, j] + other[i, j]
        if kind == 2:
            return other[i, j] * x[i, j] - cost[i, j]
        if kind == 3 and form == 2:
            # The pair turned round, which the dictionary may lack or not take.
            return cost[j, i] * x[i, j]
        return cost[i, j] * x[i, j]

    p += tv.sum(A, lambda i, j: term(i, j))
    ops = [lambda a, c: a <= c, lambda a, c: a >= c, lambda a, c: a == c]
    for k in range(rng.randrange(1, 4)):
        op = rng.choice(ops)
        kind = rng.randrange(4)
        if kind == 0:
            p += p.Constraint(f"c{k}", lambda i, j: op(term(i, j) + x[i, j], cost[i, j]), domain=A)
        elif kind == 1:
            p += p.Constraint(f"c{k}", lambda i, j: op(other[i, j] * x[i, j] + x[i, j], cost[i, j]),
                              domain=rng.choice([cost, other]).keys())
        elif kind == 2 and y is not None:
            p += p.Constraint(
                f"c{k}", lambda i: op(tv.sum(A.filter(lambda a, b: a == i), lambda a, b: term(a, b) + x[a, b]), y[i]),
                domain=first)
        else:
            p += p.Constraint(f"c{k}", lambda i, j: op(cost[i, j] * x[i, j], 1), domain=A)
    sites = rng.choice([["s", "t", "u"], ["s", 0, "t"], [2, 0, 1]])[:rng.randrange(0, 4)]
    customers = rng.choice([["a", "b", "c"], ["a", 1, "b"], [0, 1, 2]])[:rng.randrange(0, 4)]
    left = sites if form < 2 else list(range(-1, rng.randrange(4)))
    right = customers if form == 0 else list(range(rng.randrange(4)))
    pairs = [(i, j) for i in left for j in right if rng.randrange(3) != 0]
    values = [0, 1, -2, 3] if integral else [0.0, 1.0, -2.5, 0.5, 3]
    entries = [(e, rng.choice(values)) for e in pairs if rng.randrange(5) != 0]
    if rng.randrange(3) == 0:
        rng.shuffle(entries)
    cost_data = dict(entries)
    if pairs and rng.randrange(6) == 0:
        # An entry that is no pair of the keys' kinds, or no number of the values' kind.
        i, j = rng.choice(pairs)
        key, value = rng.choice([((i, j, i), 1.0), ((True, j), 1.0), ((i, "zz"), 1.0), (("zz", j), 1.0),
                                 ((i, j), math.nan), ((i, j), True), ((i, j), np.float64(2.0)),
                                 ((i, j), 2**64), ((i, j), "one"), ((i, j), 1.5)])
        cost_data[key] = value
    data = {
        "I": sites,
        "J": customers,
        "A": pairs,
        "cost": cost_data,
        "other": {e: rng.choice([0.0, 2.0, -1.0]) for e in pairs if rng.randrange(3) != 0},
    }
    return p, data, None


def random_keyed_products_model(rng):
    """A facility model's sums over its allowed pairs, whole or filtered by an end, and over a second
    list of pairs (the first's in another order, now and then with a pair the first lacks), whose
    bodies are a number read from a dictionary at the pair, at one end or at the pair turned round,
    times the variable keyed by the pair, either factor first: dictionaries that lack a key, zeros,
    integral numbers, labels or integers, a variable in the number's place, a product beside another
    term, fixed variables, and now and then a pair listed twice; a family over the pairs comparing two
    variables (or one with itself), read at the pair or at its ends."""
    p = tv.Problem("products", sense=rng.choice([tv.ProblemSense.MINIMIZE, tv.ProblemSense.MAXIMIZE]))
    labels = rng.randrange(4) != 0
    I = p.CategoryLabel("I") if labels else p.Natural("I")
    J = p.CategoryLabel("J") if labels else p.Natural("J")
    A = p.Placeholder("A", dtype=(I, J), ndim=1)
    B = p.Placeholder("B", dtype=(I, J), ndim=1)
    integral = rng.randrange(3) == 0
    keys = (I, J) if labels else (int, int)
    cost = p.PartialDict("cost", dtype=int if integral else float, dict_keys=keys)
    demand = p.PartialDict("demand", dtype=float, dict_keys=keys[1])
    if labels:
        fixed = p.TotalDict("fixed", dtype=float, dict_keys=I)
        y = p.ContinuousVar("y", dict_keys=I, lower_bound=0, upper_bound=1)
        z = p.ContinuousVar("z", dict_keys=J, lower_bound=0, upper_bound=1)
    else:
        fixed = p.Float("fixed", shape=(I,))
        y = p.ContinuousVar("y", shape=(I,), lower_bound=0, upper_bound=1)
        z = p.ContinuousVar("z", shape=(J,), lower_bound=0, upper_bound=1)
    x = p.ContinuousVar("x", dict_keys=tv.stream(A), lower_bound=0, upper_bound=1)

    def product(i, j):
        kind = rng.randrange(16)
        if kind < 3:
            return cost[i, j] * x[i, j]
        if kind < 5:
            return x[i, j] * cost[i, j]
        if kind < 8:
            return demand[j] * x[i, j]
        if kind < 10:
            return x[i, j] * demand[j]
        if kind < 12:
            return fixed[i] * x[i, j]
        if kind == 12 and not labels:
            # The pair turned round, which the dictionary may lack.
            return cost[j, i] * x[i, j]
        if kind == 13:
            # Two variables: no product of a number.
            return z[j] * x[i, j]
        if kind == 14:
            return cost[i, j] * x[i, j] + x[i, j]
        return y[i] * demand[j]

    p += tv.sum(rng.choice([A, B]), lambda i, j: product(i, j)) + tv.sum(I, lambda i: fixed[i] * y[i])
    # Rows of two variables (one of them twice now and then), either side first, keyed by the pair
    # or each by one of its ends.
    link = rng.choice([lambda i, j: x[i, j] <= y[i], lambda i, j: y[i] >= x[i, j], lambda i, j: x[i, j] == z[j],
                       lambda i, j: x[i, j] <= x[i, j], lambda i, j: x[i, j] >= x[i, j],
                       lambda i, j: z[j] <= y[i], lambda i, j: y[i] == z[j]])
    p += p.Constraint("link", link, domain=rng.choice([A, B]))
    ops = [lambda a, c: a <= c, lambda a, c: a >= c, lambda a, c: a == c]
    for k in range(rng.randrange(1, 4)):
        op = rng.choice(ops)
        source = rng.choice([A, A, B])
        if rng.randrange(2) == 0:
            p += p.Constraint(
                f"c{k}", lambda i: op(tv.sum(source.filter(lambda a, b: a == i), lambda a, b: product(a, b)), y[i]),
                domain=I)
        else:
            p += p.Constraint(
                f"c{k}", lambda j: op(tv.sum(source.filter(lambda a, b: b == j), lambda a, b: product(a, b)), 1),
                domain=J)
    sites = ["s0", "s1", "s2", "s3"][:rng.randrange(1, 5)] if labels else list(range(rng.randrange(1, 5)))
    customers = ["c0", "c1", "c2", "c3", "c4"][:rng.randrange(1, 6)] if labels else list(range(rng.randrange(1, 6)))
    pairs = [(i, j) for i in sites for j in customers if rng.randrange(3) != 0]
    if pairs and rng.randrange(6) == 0:
        pairs.insert(rng.randrange(len(pairs) + 1), rng.choice(pairs))
    others = list(pairs)
    rng.shuffle(others)
    missing = [(i, j) for i in sites for j in customers if (i, j) not in pairs]
    if missing and rng.randrange(8) == 0:
        # A pair the variables keyed by the first list lack.
        others.append(rng.choice(missing))
    values = [0, 1, -2, 3] if integral else [0.0, 1.0, -2.5, 0.5, 3]
    data = {
        "I": sites if labels else len(sites),
        "J": customers if labels else len(customers),
        "A": pairs,
        "B": others,
        "cost": {e: rng.choice(values) for e in pairs},
        "demand": {j: rng.choice([0.0, 2.0, 1.5, -1.0]) for j in customers},
    }
    for name in ("cost", "demand"):
        if data[name] and rng.randrange(5) == 0:
            del data[name][rng.choice(list(data[name]))]
    fixed_costs = [rng.choice([0.0, 3.0, 2.5]) for _ in sites]
    data["fixed"] = dict(zip(sites, fixed_costs)) if labels else np.array(fixed_costs)
    fixed = None
    if pairs and rng.randrange(4) == 0:
        # A fixed variable's value times a number: two numbers, no product term.
        fixed = {"x": {pair: rng.choice([0.0, 1.0, 0.5]) for pair in rng.sample(pairs, rng.randrange(1, len(pairs) + 1))}}
    return p, data, fixed


# (model builder, compile road, seed, models, at least this many compile, at least this many fail)
RANDOM_MODELS = [
    pytest.param(random_model, compiled, 46, 120, 40, 5, id="families"),
    pytest.param(random_fold_model, compiled_alone, 4646, 300, 100, 10, id="folds"),
    pytest.param(random_long_sum_model, compiled_alone, 4647, 200, 80, 10, id="long sums"),
    pytest.param(random_interleaved_model, compiled_alone, 4648, 200, 80, 10, id="interleaved sums"),
    pytest.param(random_array_sum_model, compiled_alone, 4648, 200, 80, 10, id="array sums"),
    pytest.param(random_nested_sum_model, compiled_alone, 4649, 300, 100, 10, id="nested sums"),
    pytest.param(random_affine_family_model, compiled_in_parts, 4650, 300, 100, 10, id="affine families"),
    pytest.param(random_long_affine_family_model, compiled_in_long_parts, 4651, 150, 50, 5,
                 id="affine families in long parts"),
    pytest.param(random_stepped_family_model, compiled_in_long_parts, 4652, 150, 50, 5,
                 id="stepped affine families"),
    pytest.param(random_signed_stepped_family_model, compiled_in_long_parts, 4653, 60, 30, 5,
                 id="stepped affine families across zero"),
    pytest.param(random_dense_edge_stepped_family_model, compiled_in_long_parts, 4654, 120, 40, 5,
                 id="stepped affine families about the dense buffers' ends"),
    pytest.param(random_keyed_model, compiled, 4655, 300, 100, 10, id="keyed filters, edge lists and labels"),
    pytest.param(random_keyed_model, compiled_alone, 4656, 300, 100, 10, id="keyed filters without detection"),
    pytest.param(random_integer_edge_model, compiled_alone, 4659, 300, 100, 10, id="integer edge lists"),
    pytest.param(random_assignment_model, compiled, 4657, 300, 100, 10, id="families over pairs of two labels"),
    pytest.param(random_keyed_numbers_model, compiled, 4661, 300, 100, 10, id="dictionaries of numbers keyed by pairs"),
    pytest.param(random_keyed_products_model, compiled_alone, 4663, 300, 100, 10,
                 id="products of dictionaries read at a pair's parts"),
    # Families over labels, their rows bound from the labels' parts, written in parts on threads.
    pytest.param(random_keyed_model, compiled_in_parts, 4666, 300, 100, 10,
                 id="keyed filters, edge lists and labels in parts"),
    pytest.param(random_assignment_model, compiled_in_parts, 4667, 300, 100, 10,
                 id="families over pairs of two labels in parts"),
    pytest.param(random_keyed_products_model, compiled_in_parts, 4668, 300, 100, 10,
                 id="products of dictionaries read at a pair's parts, in parts"),
    # The families of two variables over the pairs made in parts on other threads.
    pytest.param(random_keyed_products_model, compiled_in_parts, 4664, 300, 100, 10,
                 id="families of two variables over pairs in parts"),
    pytest.param(random_keyed_products_model, compiled_with_parts(4, 1), 4665, 300, 100, 10,
                 id="families of two variables over pairs in parts on four threads"),
]


def compiled_with_readings(p, data, fixed, one_pass):
    was = _testing.set_number_arrays(one_pass)
    try:
        return compiled(p, data, fixed, True)
    finally:
        _testing.set_number_arrays(was)


@pytest.mark.parametrize("build, seed", [(random_keyed_model, 4657), (random_integer_edge_model, 4658),
                                         (random_assignment_model, 4660), (random_keyed_numbers_model, 4662)],
                         ids=["keyed filters, edge lists and labels", "integer edge lists", "pairs of two labels",
                              "dictionaries of numbers keyed by pairs"])
def test_edge_lists_compile_alike_read_in_one_pass_or_element_by_element(build, seed):
    # A list of integer or label pairs is read into flat columns, which the filters' indexes, the
    # keys of the variables keyed by it and the loops over it read as they are held; a dictionary of
    # numbers keyed by such pairs, into its keys' parts and its numbers.
    rng = random.Random(seed)
    outcomes = {"bytes": 0, "error": 0}
    for _ in range(300):
        p, data, fixed = build(rng)
        one_pass = compiled_with_readings(p, data, fixed, True)
        assert one_pass == compiled_with_readings(p, data, fixed, False)
        outcomes["error" if isinstance(one_pass, str) else "bytes"] += 1
    assert outcomes["bytes"] > 100
    assert outcomes["error"] > 10


@pytest.mark.parametrize("build, compile_with, seed, models, least_bytes, least_errors", RANDOM_MODELS)
def test_random_models_compile_alike_with_and_without_templates(
    build, compile_with, seed, models, least_bytes, least_errors
):
    rng = random.Random(seed)
    outcomes = {"bytes": 0, "error": 0}
    for _ in range(models):
        p, data, fixed = build(rng)
        general = compile_with(p, data, fixed, False)
        templated = compile_with(p, data, fixed, True)
        assert templated == general
        outcomes["error" if isinstance(general, str) else "bytes"] += 1
    assert outcomes["bytes"] > least_bytes
    assert outcomes["error"] > least_errors


LONG_SUM_BODIES = {
    "in turn": lambda x, y, n, i, j: 2 * x[i, j] + y[i, j],
    "last out of order": lambda x, y, n, i, j: x[i, j] + y[i, (j + 1) % n],
    "descending": lambda x, y, n, i, j: x[i, j] + 0.5 * y[n - 1 - i, j],
}


@pytest.mark.parametrize("body", LONG_SUM_BODIES.values(), ids=LONG_SUM_BODIES.keys())
def test_a_long_objective_of_two_arrays_read_in_turn_compiles_alike(body):
    # Over 65,536 terms: the lanes' storage becomes the row's.
    p = tv.Problem("long")
    n = p.Natural("N")
    x = p.ContinuousVar("x", shape=(n, n), lower_bound=0, upper_bound=1)
    y = p.ContinuousVar("y", shape=(n, n), lower_bound=0, upper_bound=1)
    p += tv.sum(n, lambda i: tv.sum(n, lambda j: body(x, y, n, i, j)))
    p += p.Constraint("c", lambda i, j: x[i, j] + y[i, j] >= 1, domain=tv.product(n, n))
    data = {"N": 190}
    templated = compiled_alone(p, data, None, True)
    assert isinstance(templated, bytes)
    assert templated == compiled_alone(p, data, None, False)


# Differences of sums over an edge list and numbers near the largest float, each with whether the
# row overflows: a row whose terms are known to stay below the limit skips the check that its
# coefficients are finite, so an overflowed one must still be refused as the evaluator refuses it.
NEAR_LIMIT_ROWS = [
    ("difference minus a number", lambda into, out, s, bv: into - out - s == bv, 1e308, 1e308, True),
    ("difference minus a number", lambda into, out, s, bv: into - out - s == bv, 1e308, -1e308, False),
    ("difference minus a number", lambda into, out, s, bv: into - out - s == bv, 1.5e308, -0.5, False),
    ("a number minus the difference", lambda into, out, s, bv: s - (into - out) <= bv, 1e308, -1e308, True),
    ("a number minus the difference", lambda into, out, s, bv: s - (into - out) <= bv, 1e308, 1e308, False),
    ("difference minus two numbers", lambda into, out, s, bv: (into - out - s) - s >= bv, 9e307, -9e307, True),
    ("difference minus two numbers", lambda into, out, s, bv: (into - out - s) - s >= bv, 0.5, 1.0, False),
]


@pytest.mark.parametrize("body, s, bv, overflows", [case[1:] for case in NEAR_LIMIT_ROWS],
                         ids=[f"{case[0]} {case[2]:g} {case[3]:g}" for case in NEAR_LIMIT_ROWS])
def test_edge_sums_beside_numbers_near_the_float_limit_compile_alike(body, s, bv, overflows):
    p = tv.Problem("near")
    V = p.Natural("V")
    E = p.Placeholder("E", dtype=(int, int), ndim=1)
    b = p.Float("b", shape=(V,))
    S = p.Float("s")
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=5)
    p += tv.sum(E, lambda i, j: f[i, j])
    p += p.Constraint("flow", lambda v: body(tv.sum(E.filter(lambda i, j: j == v), lambda i, j: f[i, j]),
                                             tv.sum(E.filter(lambda i, j: i == v), lambda i, j: f[i, j]), S, b[v]),
                      domain=V)
    data = {"V": 3, "E": [(0, 1), (1, 2), (2, 0), (0, 2)], "b": np.array([0.0, bv, 2.0]), "s": s}
    templated = compiled_alone(p, data, None, True)
    assert isinstance(templated, str) == overflows
    assert templated == compiled_alone(p, data, None, False)


SUMS_OF_TWO_SUMS = {
    "disjoint, right ids first": lambda x, y, c, n: tv.sum(n, lambda i: c[i] * y[i]) + tv.sum(n, lambda i: x[i]),
    "interleaved ids": lambda x, y, c, n: tv.sum(n, lambda i: x[2 * i]) + tv.sum(n, lambda i: 3 * x[2 * i + 1]),
    "a variable in both": lambda x, y, c, n: tv.sum(n, lambda i: y[i]) + tv.sum(n, lambda i: x[i] + 0.5 * y[n - 1 - i]),
    "constants on the left": lambda x, y, c, n: tv.sum(n, lambda i: y[i] + c[i]) + tv.sum(n, lambda i: x[i]),
    "constants on the right": lambda x, y, c, n: tv.sum(n, lambda i: y[i]) + tv.sum(n, lambda i: x[i] + c[i]),
    "constants on both sides": lambda x, y, c, n: tv.sum(n, lambda i: y[i] + 1) + tv.sum(n, lambda i: x[i] + c[i]),
    "numbers only on the left": lambda x, y, c, n: tv.sum(n, lambda i: c[i]) + tv.sum(n, lambda i: x[i]),
    "terms cancelling on the left": lambda x, y, c, n: tv.sum(n, lambda i: y[i] - y[i]) + tv.sum(n, lambda i: x[i]),
    "few far ids": lambda x, y, c, n: tv.sum(tv.filter(lambda k: k % 997 == 0, n), lambda i: y[i])
    + tv.sum(3, lambda i: x[i]),
    "then a constant": lambda x, y, c, n: tv.sum(n, lambda i: y[i]) + tv.sum(n, lambda i: c[i] * x[i]) + 2.5,
}


@pytest.mark.parametrize("size", [4, 3000])
@pytest.mark.parametrize("form", SUMS_OF_TWO_SUMS.values(), ids=SUMS_OF_TWO_SUMS.keys())
def test_a_sum_of_two_sums_compiles_alike(form, size):
    # As the objective and as a constraint's side; y's ids follow a long
    # array's, and c holds zeros and constants that cancel.
    p = tv.Problem("two sums")
    n = p.Natural("N")
    c = p.Float("c", shape=(n,))
    x = p.ContinuousVar("x", shape=(2 * n,), lower_bound=0, upper_bound=1)
    p.ContinuousVar("z", shape=(4 * n + 4000,), lower_bound=0, upper_bound=1)
    y = p.ContinuousVar("y", shape=(n,), lower_bound=0, upper_bound=1)
    p += form(x, y, c, n)
    p += p.Constraint("c", form(x, y, c, n) <= 7)
    data = {"N": size, "c": np.array([[1.0, -1.0, 0.0, 0.25][i % 4] for i in range(size)])}
    templated = compiled_alone(p, data, None, True)
    assert isinstance(templated, bytes)
    assert templated == compiled_alone(p, data, None, False)


def label_pair_problem(bounds):
    p = tv.Problem("pairs")
    V = p.CategoryLabel("V")
    E = p.Placeholder("E", dtype=(V, V), ndim=1)
    f = p.IntegerVar("f", dict_keys=tv.stream(E), lower_bound=bounds[0], upper_bound=bounds[1])
    p += tv.sum(E, lambda i, j: f[i, j])
    p += p.Constraint("c", lambda v: tv.sum(E.filter(lambda i, j: j == v), lambda i, j: f[i, j]) >= 1, domain=V)
    return p


@pytest.mark.parametrize("bounds", [(0, 3), (0.5, 0.7)], ids=["bytes", "a bound the kind refuses"])
def test_label_keys_written_from_their_labels_read_in_one_pass_or_element_by_element(bounds):
    # Texts that JSON escapes, text beyond ASCII, integer labels, a key listed twice.
    nodes = ['q"t', "a\\b", "é", "\n", 7, -3, "v1"]
    edges = [(nodes[i], nodes[j]) for i in range(len(nodes)) for j in range(len(nodes)) if (i + 2 * j) % 3 == 0]
    edges.append(edges[1])
    data = {"V": nodes, "E": edges}
    p = label_pair_problem(bounds)
    one_pass = compiled_with_readings(p, data, None, True)
    assert one_pass == compiled_with_readings(p, data, None, False)
    assert isinstance(one_pass, bytes) == (bounds[0] == 0)
    if bounds[0]:
        assert 'f["q\\"t", "q\\"t"]' in one_pass


def label_domain_problem(body):
    p = tv.Problem("nodes")
    V = p.CategoryLabel("V")
    E = p.Placeholder("E", dtype=(V, V), ndim=1)
    b = p.PartialDict("b", dtype=float, dict_keys=V)
    u = p.ContinuousVar("u", dict_keys=V, lower_bound=0, upper_bound=4)
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=5)
    p += tv.sum(E, lambda i, j: f[i, j])
    bodies = {
        "rows from parts": lambda v: tv.sum(E.filter(lambda i, j: j == v), lambda i, j: f[i, j]) - u[v] == 0,
        "products": lambda v: tv.sum(E.filter(lambda i, j: i == v), lambda i, j: f[i, j] * u[v]) <= 1,
        "a missing key": lambda v: b[v] * u[v] <= 1,
    }
    p += p.Constraint("c", bodies[body], domain=V)
    return p


@pytest.mark.parametrize("nodes", [["a", 4, 'q"t', "b"], []], ids=["labels", "no labels"])
@pytest.mark.parametrize("body", ["rows from parts", "products", "a missing key"])
def test_families_over_a_category_labels_labels_compile_alike(body, nodes):
    # A family over a category label's labels: rows bound from the labels' parts, rows the
    # evaluator makes, and a body that fails at a label; the same bytes or error with templates
    # on and off.
    edges = [(i, j) for i in nodes for j in nodes if i != j]
    data = {"V": nodes, "E": edges, "b": {label: 2.0 for label in nodes[:-1]}}
    p = label_domain_problem(body)
    templated = compiled(p, data, None, True)
    assert templated == compiled(p, data, None, False)
    assert isinstance(templated, bytes) == (body != "a missing key" or not nodes)


def label_keyed_variable_problem(dtype):
    p = tv.Problem("keys")
    V = p.CategoryLabel("V")
    E = p.Placeholder("E", dtype=tuple(V if end == "label" else int for end in dtype), ndim=1)
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=2)
    p += tv.sum(E, lambda i, j: f[i, j])
    return p


@pytest.mark.parametrize("dtype", [("label", "label"), ("label", "int"), ("int", "label")],
                         ids=["two labels", "a label and an integer", "an integer and a label"])
def test_keys_of_labels_and_integers_written_alike_read_in_one_pass_or_element_by_element(dtype):
    # Over a hundred labels, so that a label's subscript takes two bytes; texts that JSON escapes,
    # integer labels; integer ends across the varint's and the decimal text's lengths, negative
    # ones among them; equal texts in other str objects now and then, and a key listed twice.
    nodes = ['q"t', "é", 7, -3] + [f"v{k}" for k in range(140)]
    integers = [0, 9, 10, 127, 128, -1, -200, 2**40, -(2**62)]
    ends = [nodes if end == "label" else integers for end in dtype]
    edges = [(i, j) for a, i in enumerate(ends[0]) for b, j in enumerate(ends[1]) if (a + 3 * b) % 4 == 0]
    edges = [("".join(list(i)) if isinstance(i, str) and k % 3 == 0 else i, j) for k, (i, j) in enumerate(edges)]
    edges.append(edges[2])
    data = {"V": nodes, "E": edges}
    p = label_keyed_variable_problem(dtype)
    one_pass = compiled_with_readings(p, data, None, True)
    assert isinstance(one_pass, bytes)
    assert one_pass == compiled_with_readings(p, data, None, False)


def test_rows_over_label_pairs_keep_their_ids_when_compiled_again():
    # Rows over pairs whose labels repeat from row to row (texts and integers, one label at both
    # ends): compiled twice by one compiler, each row keeps its id, and the bytes are the
    # evaluator's.
    p = tv.Problem("pairs")
    V = p.CategoryLabel("V")
    A = p.Placeholder("A", dtype=(V, V), ndim=1)
    x = p.ContinuousVar("x", dict_keys=tv.stream(A), lower_bound=0, upper_bound=1)
    y = p.ContinuousVar("y", dict_keys=V, lower_bound=0, upper_bound=1)
    p += tv.sum(A, lambda i, j: x[i, j])
    p += p.Constraint("link", lambda i, j: x[i, j] <= y[i], domain=A)
    p += p.Constraint("back", lambda i, j: x[i, j] + y[j] >= y[i], domain=A)
    labels = ["a", 3, "b", 0, "c"]
    data = {"V": labels, "A": [(i, j) for i in labels for j in labels if (labels.index(i) + labels.index(j)) % 3]}
    compiler = tv.Compiler.from_problem(p, data)
    first = compiler.eval_problem(p).to_bytes()
    assert compiler.eval_problem(p).to_bytes() == first
    assert first == compiled(p, data, None, False)


def label_dictionary_problem(dtype):
    p = tv.Problem("supply")
    V = p.CategoryLabel("V")
    E = p.Placeholder("E", dtype=(V, V), ndim=1)
    b = p.TotalDict("b", dtype=dtype, dict_keys=V)
    w = p.PartialDict("w", dtype=dtype, dict_keys=V)
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=9)
    y = p.ContinuousVar("y", dict_keys=V, lower_bound=0, upper_bound=1)
    p += tv.sum(E, lambda i, j: f[i, j]) + tv.sum(w.keys(), lambda v: w[v] * y[v])
    p += p.Constraint("flow", lambda v: tv.sum(E.filter(lambda i, j: i == v), lambda i, j: f[i, j])
                      - tv.sum(E.filter(lambda i, j: j == v), lambda i, j: f[i, j]) == b[v], domain=V)
    p += p.Constraint("cap", lambda v: y[v] <= w[v], domain=w.keys())
    return p


NODES = ['q"t', "é", 7, -3, "v1", "v2"]
EDGES = [("v1", "v2"), (7, 'q"t'), ("é", -3), ("v2", 7), (-3, "v1")]


def copied(label):
    """An equal label in another object."""
    return "".join(list(label)) if isinstance(label, str) else int(str(label))


# (values' type, b's data, w's data, what the compile gives: bytes or words of its error)
LABEL_DICTIONARIES = [
    (float, {v: float(k) - 2.5 for k, v in enumerate(NODES)}, {"v1": 1.5, 7: -2, "é": 0.0}, bytes),
    (float, {copied(v): k for k, v in enumerate(reversed(NODES))}, {copied("v2"): 3.0}, bytes),
    (int, {v: k - 3 for k, v in enumerate(NODES)}, {-3: 4, "v1": 2.0}, bytes),
    (float, {v: 1.0 for v in NODES}, {}, bytes),
    # Left to the general reading, which reads these alike or refuses them with its message.
    (float, {**{v: 1.0 for v in NODES}, Text("v1"): 2.0}, {"v1": 1.0}, bytes),
    (float, {v: np.float64(1.0) for v in NODES}, {True: 1.0}, "Value `1` is out of the valid range"),
    (float, {v: 1.0 for v in NODES[1:]}, {"v1": 1.0}, 'dict without key `q"t`'),
    (float, {**{v: 1.0 for v in NODES}, "zz": 1.0}, {"v1": 1.0}, "zz"),
    (float, {v: 1.0 for v in NODES}, {"zz": 1.0}, "zz"),
    (float, {v: 1.0 for v in NODES}, {"v1": "one"}, "of type <class 'str'> to scalar"),
    (int, {v: 1.5 for v in NODES}, {}, "1.5"),
    (float, {v: math.nan for v in NODES}, {}, "nan"),
]


@pytest.mark.parametrize("dtype, supply, weights, outcome", LABEL_DICTIONARIES)
def test_dictionaries_keyed_by_one_label_compile_alike_read_in_one_pass_or_element_by_element(
    dtype, supply, weights, outcome
):
    # Total and partial dictionaries of numbers keyed by one label: texts that JSON escapes, text
    # beyond ASCII, integer labels, equal texts in other str objects, keys in another order, a
    # missing or unknown label, values of another kind.
    data = {"V": NODES, "E": EDGES, "b": supply, "w": weights}
    p = label_dictionary_problem(dtype)
    one_pass = compiled_with_readings(p, data, None, True)
    assert one_pass == compiled_with_readings(p, data, None, False)
    if outcome is bytes:
        assert isinstance(one_pass, bytes)
    else:
        assert isinstance(one_pass, str) and outcome in one_pass, one_pass


# (the edge list, b's data, w's data, what the compile gives: bytes or words of its error)
SHARED_LABEL_READINGS = [
    # The edge list in objects of its own, more of them than labels (its reading finds them by their
    # texts' hashes), then dictionaries keyed by the node list's objects and by other copies.
    ([(copied(i), copied(j)) for i, j in EDGES] * 3, {v: 1.0 for v in NODES}, {copied("v1"): 2.0, 7: 1.0}, bytes),
    # The node list's objects in the list, copies in both dictionaries.
    (EDGES, {copied(v): float(k) for k, v in enumerate(NODES)}, {copied(v): 1.0 for v in NODES * 2}, bytes),
    # A later reading refuses what the table does not hold, or leaves it to the general reading.
    ([(copied(i), copied(j)) for i, j in EDGES] * 3, {v: 1.0 for v in NODES}, {"zz": 1.0}, "zz"),
    (EDGES, {**{copied(v): 1.0 for v in NODES}, Text("v2"): 4.0}, {Text("é"): 1.0}, bytes),
    (EDGES + [("v1", "zz")], {v: 1.0 for v in NODES}, {"v1": 1.0}, "zz"),
    (EDGES, {v: 1.0 for v in NODES}, {copied("v1"): 1.0, "\ud800": 2.0}, "surrogate"),
]


@pytest.mark.parametrize("edges, supply, weights, outcome", SHARED_LABEL_READINGS)
def test_readings_over_one_category_label_share_its_table_and_compile_alike(edges, supply, weights, outcome):
    # The edge list and both dictionaries are read through one table of V's labels: whichever
    # objects each reading meets (the node list's, copies, a str subclass, a text that is no label),
    # the bytes and errors of reading each element by element.
    data = {"V": NODES, "E": edges, "b": supply, "w": weights}
    p = label_dictionary_problem(float)
    one_pass = compiled_with_readings(p, data, None, True)
    assert one_pass == compiled_with_readings(p, data, None, False)
    if outcome is bytes:
        assert isinstance(one_pass, bytes), one_pass
    else:
        assert isinstance(one_pass, str) and outcome in one_pass, one_pass


# (the node list, the edge list, b's data, w's data)
HELD_NODE_OBJECTS = [
    # Labels met again in the node list, as the same object and as copies: each object stands for its
    # label's first place.
    (["v2", copied("é"), *NODES, "v2", copied("v1"), 7, copied(-3)], EDGES, {v: 1.0 for v in NODES}, {"v1": 1.0}),
    # A str subclass, a bool and an integer made again in the node list; the edge list and the
    # dictionaries in copies and in the node list's objects, then an edge list of objects of its own
    # before dictionaries keyed by the node list's objects again.
    ([Text("v1"), True, copied(7), *NODES[:4], "v2"], [(copied(i), copied(j)) for i, j in EDGES] * 3,
     {v: 2.0 for v in [*NODES, 1]}, {Text("v2"): 1.0, copied(7): 3.0, 1: 2.0}),
    ([*reversed(NODES), True], EDGES + [(1, "v1")], {copied(v): 1.0 for v in [*NODES, 1]}, {NODES[0]: 1.0}),
]


@pytest.mark.parametrize("nodes, edges, supply, weights", HELD_NODE_OBJECTS)
def test_readings_find_the_node_lists_objects_at_their_labels_places(nodes, edges, supply, weights):
    # Every reading over V finds the node list's own objects without reading them: at the place of
    # the label each was read as, whatever came before it, in every reading after the first, and
    # with the bytes and errors of reading each element by element.
    p = label_dictionary_problem(float)
    data = {"V": nodes, "E": edges, "b": supply, "w": weights}
    one_pass = compiled_with_readings(p, data, None, True)
    assert one_pass == compiled_with_readings(p, data, None, False)
    assert isinstance(one_pass, bytes), one_pass
    # The same data with the node list's objects nowhere but in the node list.
    again = {"V": [copied(v) if type(v) in (str, int) else v for v in nodes], "E": edges, "b": supply, "w": weights}
    assert compiled_with_readings(p, again, None, True) == one_pass


def pair_dictionary_problem(second):
    """A list A of pairs over (I, `second`) and a partial dictionary w keyed by pairs over (I, J),
    read at its own keys in the objective and in a family over them."""
    p = tv.Problem("pairs")
    labels = {"I": p.CategoryLabel("I"), "J": p.CategoryLabel("J")}
    A = p.Placeholder("A", dtype=(labels["I"], labels[second]), ndim=1)
    w = p.PartialDict("w", dtype=float, dict_keys=(labels["I"], labels["J"]))
    x = p.ContinuousVar("x", dict_keys=tv.stream(A), lower_bound=0, upper_bound=1)
    y = p.ContinuousVar("y", dict_keys=labels["I"], lower_bound=0, upper_bound=1)
    z = p.ContinuousVar("z", dict_keys=labels["J"], lower_bound=0, upper_bound=1)
    p += tv.sum(A, lambda i, k: x[i, k]) + tv.sum(w.keys(), lambda i, j: w[i, j] * y[i])
    p += p.Constraint("c", lambda i, j: z[j] <= w[i, j], domain=w.keys())
    return p


SITE_LABELS = ["a", "b", 'q"t', 7]
PAIRS = [(i, j) for i in SITE_LABELS for j in SITE_LABELS if i != j]
# (A's second component, I's labels, J's labels, the list, w's keys made from the list)
PAIR_DICTIONARIES = [
    ("J", SITE_LABELS, SITE_LABELS, PAIRS, lambda pairs: pairs),
    ("J", SITE_LABELS, SITE_LABELS, PAIRS, lambda pairs: pairs[::2] + pairs[1::2]),
    ("J", SITE_LABELS, SITE_LABELS, PAIRS, lambda pairs: pairs[:3] + [("a", 7)] + pairs[3:]),
    ("J", SITE_LABELS, SITE_LABELS, PAIRS, lambda pairs: list(reversed(pairs))),
    ("J", SITE_LABELS, SITE_LABELS, PAIRS, lambda pairs: [(copied(i), copied(j)) for i, j in pairs]),
    # The list's tuples as keys of other components: J holds the same labels in another order.
    ("I", SITE_LABELS, list(reversed(SITE_LABELS)), PAIRS, lambda pairs: pairs),
    ("I", SITE_LABELS, ["zz", 7, 'q"t', "b"], [(i, j) for i, j in PAIRS if j != "a"], lambda pairs: pairs),
]


@pytest.mark.parametrize("second, sites, customers, pairs, keys", PAIR_DICTIONARIES)
def test_dictionaries_keyed_by_a_lists_own_tuples_compile_alike(second, sites, customers, pairs, keys):
    # A dictionary keyed by the very tuples of a list read before it takes the parts read from the
    # list while its keys come in the list's order, and reads its keys itself once they do not (out
    # of order, another object, a list of other components): the bytes of reading each element by
    # element.
    p = pair_dictionary_problem(second)
    data = {"I": sites, "J": customers, "A": pairs, "w": {key: float(k) + 0.5 for k, key in enumerate(keys(pairs))}}
    one_pass = compiled_with_readings(p, data, None, True)
    assert one_pass == compiled_with_readings(p, data, None, False)
    assert isinstance(one_pass, bytes), one_pass


class NodeSequence(collections.abc.Sequence):
    """A sequence that is no list or tuple: its items are read one by one, each held while read."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, k):
        return self.items[k]


# (a node list, what the compile gives: bytes or words of its error)
NODE_LISTS = [
    (NODES, bytes),
    (["v2", *NODES, copied("v2"), 7, copied(7)], bytes),
    # A label that is no `str` or `int` itself only last: the whole list is looked at first.
    ([*NODES, Text("x")], bytes),
    ([*NODES, True], bytes),
    ([*NODES, 2**70], "<class 'int'> to category label value"),
    ([*NODES, "\ud800"], "surrogate"),
    ([*NODES, 1.5], "category label value"),
]


def labels_met_first_problem():
    # Every node's label is met first (the objective's first sum, over a ring R of all the nodes),
    # so that the edges' labels have ids anywhere among them.
    p = tv.Problem("met_first")
    V = p.CategoryLabel("V")
    R = p.Placeholder("R", dtype=(V, V), ndim=1)
    E = p.Placeholder("E", dtype=(V, V), ndim=1)
    b = p.TotalDict("b", dtype=float, dict_keys=V)
    y = p.ContinuousVar("y", dict_keys=V, lower_bound=0, upper_bound=1)
    g = p.ContinuousVar("g", dict_keys=tv.stream(R), lower_bound=0, upper_bound=1)
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=9)
    p += tv.sum(R, lambda i, j: g[i, j]) + tv.sum(E, lambda i, j: f[i, j])
    p += p.Constraint("flow", lambda v: tv.sum(E.filter(lambda i, j: j == v), lambda i, j: f[i, j])
                      - tv.sum(E.filter(lambda i, j: i == v), lambda i, j: f[i, j]) + y[v] == b[v], domain=V)
    return p


def edges_among(nodes, among, count, seed):
    rng = random.Random(seed)
    edges = []
    while len(edges) < count:
        edge = (rng.choice(among), rng.choice(among))
        if edge[0] != edge[1] and edge not in edges:
            edges.append(edge)
    return edges


LONG_NODES = [f"n{k}" for k in range(3000)]
# (nodes, edges): a few edges among the last nodes of many (their groups far above the edges'
# count), many edges among the last nodes, the first met last, integer labels among the texts.
LABELS_MET_FIRST = [
    (LONG_NODES, edges_among(LONG_NODES, LONG_NODES[-10:], 12, 1)),
    (LONG_NODES[:600], edges_among(LONG_NODES, LONG_NODES[300:600], 900, 2)),
    (LONG_NODES[:600], list(reversed(edges_among(LONG_NODES, LONG_NODES[:600], 900, 3)))),
    ([*LONG_NODES[:200], 5, -7, 2**40], edges_among(LONG_NODES, [*LONG_NODES[150:200], 5, -7, 2**40], 120, 4)),
]


@pytest.mark.parametrize("nodes, edges", LABELS_MET_FIRST, ids=["few of many", "many of the last", "reversed",
                                                                 "integer labels"])
def test_filters_over_label_pairs_met_after_other_labels_compile_alike(nodes, edges):
    # A filter's index over a list of label pairs groups them by their labels' ids, which the nodes
    # met before them took in part: with templates (the index read from the pairs as held) the
    # bytes of the element-by-element road, which finds every edge of every node.
    p = labels_met_first_problem()
    ring = [(v, nodes[(k + 1) % len(nodes)]) for k, v in enumerate(nodes)]
    data = {"V": nodes, "R": ring, "E": edges, "b": {v: float(k % 7) - 3.0 for k, v in enumerate(nodes)}}
    templated = compiled(p, data, None, True)
    assert isinstance(templated, bytes), templated
    assert templated == compiled(p, data, None, False)


@pytest.mark.parametrize("nodes, outcome", NODE_LISTS)
def test_node_lists_read_in_place_or_item_by_item_compile_alike(nodes, outcome):
    # A list or a tuple of `str`s and `int`s is read where it holds its labels; a list holding
    # anything else and any other sequence, item by item: repeated labels and copies, a str subclass,
    # a bool, an integer beyond 64 bits, a lone surrogate, a float, with the same bytes or errors.
    p = label_dictionary_problem(float)
    results = []
    for given in (list(nodes), tuple(nodes), NodeSequence(nodes)):
        labels = [v for v in nodes if isinstance(v, (str, int))]
        data = {"V": given, "E": EDGES, "b": {v: 1.0 for v in labels}, "w": {"v1": 1.0}}
        results.append(compiled(p, data, None, True))
    assert results[0] == results[1] == results[2]
    if outcome is bytes:
        assert isinstance(results[0], bytes), results[0]
    else:
        assert isinstance(results[0], str) and outcome in results[0], results[0]


@pytest.mark.parametrize("nodes", [300, 5000])
def test_variables_over_many_label_pairs_written_ahead_give_the_bytes_written_after(nodes):
    # Without pruning, a large model's variable records are made on a thread of their own while its
    # rows are written (those keyed by label tuples written there too); with pruning, where every
    # variable is used, they are written after the rows, element by element: the same bytes.
    rng = random.Random(4671)
    labels = [rng.choice(["v", 'q"', "é", "\\", "w\n"]) + str(k) if k % 5 else k * 3 - 7 for k in range(nodes)]
    arcs = sorted({(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(8 * nodes)})
    data = {"V": labels, "E": [(labels[i], labels[j]) for i, j in arcs], "b": {v: 1.0 for v in labels},
            "w": {v: 2.0 for v in labels}}
    p = label_dictionary_problem(float)
    compiler = tv.Compiler.from_problem(p, data)
    ahead = compiler.eval_problem(p).to_bytes()
    assert ahead == compiler.eval_problem(p, prune_unused_dec_vars=True).to_bytes()
    assert len(vesk.v1.Instance.from_bytes(ahead).decision_variables) == len(arcs) + nodes


@pytest.mark.parametrize("nodes", [300, 5000])
def test_variables_over_many_integer_pairs_written_ahead_give_the_bytes_written_after(nodes):
    # Variables keyed by tuples of integers are made (and written) on that thread too: negative
    # integers, texts and varints of every length among their keys.
    rng = random.Random(4673)
    ends = [0, -1, 9, 10, -10, 127, 128, 99999, -(2**63), 2**63 - 1, 10**18, -(10**18) + 1]
    keys = [ends[k % len(ends)] if k % 3 == 0 else 7 * k - nodes for k in range(nodes)]
    arcs = sorted({(rng.choice(keys), rng.choice(keys)) for _ in range(8 * nodes)})
    p = tv.Problem("integer_pairs")
    E = p.Placeholder("E", dtype=(int, int), ndim=1)
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=3)
    p += tv.sum(E, lambda i, j: f[i, j])
    p += p.Constraint("c", lambda i, j: f[i, j] >= 0.5, domain=E)
    compiler = tv.Compiler.from_problem(p, {"E": arcs})
    ahead = compiler.eval_problem(p).to_bytes()
    assert ahead == compiler.eval_problem(p, prune_unused_dec_vars=True).to_bytes()
    assert len(vesk.v1.Instance.from_bytes(ahead).decision_variables) == len(arcs)


def label_tuple_list_problem(dtype):
    """A variable keyed by a list of tuples of labels (of one category label, or of two), read at its
    keys in the objective, in a family over the list and, for pairs, in a family over the first
    category label through a filtered sum."""
    p = tv.Problem("lists")
    labels = {"I": p.CategoryLabel("I"), "J": p.CategoryLabel("J")}
    E = p.Placeholder("E", dtype=tuple(labels[k] for k in dtype), ndim=1)
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=3)
    if len(dtype) == 1:
        p += tv.sum(E, lambda i: 2 * f[i])
        p += p.Constraint("c", lambda i: f[i] >= 1, domain=E)
        return p
    p += tv.sum(E, lambda i, j: f[i, j])
    p += p.Constraint("out", lambda v: tv.sum(E.filter(lambda i, j: i == v), lambda i, j: f[i, j]) <= 2,
                      domain=labels["I"])
    p += p.Constraint("c", lambda i, j: f[i, j] >= 0.5, domain=E)
    return p


MANY = [f"n{k}" for k in range(5000)]
SITES = ["s", 4, 'q"t']
CUSTOMERS = ["c", "é", 0, "d", 9]
# (tuple type, labels of I and J, the list, fixed values of f, what the compile gives: bytes or
# words of its error)
LABEL_TUPLE_LISTS = [
    (("I",), (SITES, []), [("s",), (4,), ("s",), ('q"t',), (4,)], None, bytes),
    (("I", "I"), (CUSTOMERS, []), [(i, j) for i in CUSTOMERS for j in CUSTOMERS if i != j] * 2,
     {"f": {("é", 0): 1.5}}, bytes),
    (("I", "J"), (SITES, CUSTOMERS), [("s", "c"), (4, 0), ('q"t', "é"), ("s", "c"), (4, "d"), (4, 0), ("s", 9)],
     {"f": {(4, 0): 2.0}}, bytes),
    # Far more labels than tuples: kept distinct through a hash set.
    (("I", "J"), (MANY, CUSTOMERS), [("n4999", "c"), ("n7", 0), ("n4999", "c"), ("n0", "é")],
     {"f": {("n4999", "c"): 1.0}}, bytes),
    (("I", "J"), (SITES, MANY), [("s", "n1"), (4, "n4000"), ("s", "n1")], None, bytes),
    (("I", "I"), (CUSTOMERS, []), [("c", "é"), ("é", "c"), ("c", "é")], {"f": {("é", "é"): 1.0}}, "é"),
    # Labels in objects of the list's own, far more of them than labels: found by their texts'
    # hashes, a text that is no label (or cannot be read as UTF-8) refused.
    (("I", "J"), (SITES, CUSTOMERS), [(copied(i), copied(j)) for i in SITES for j in CUSTOMERS] * 3,
     {"f": {('q"t', "é"): 1.0}}, bytes),
    (("I", "J"), (SITES, CUSTOMERS), [(copied(i), copied(j)) for i in SITES for j in CUSTOMERS] + [("s", "zz")],
     None, "zz"),
    # Past as many copies as the table of objects takes, the labels' own objects again.
    (("I", "J"), (SITES, CUSTOMERS), [(copied(i), copied(j)) for i in SITES for j in CUSTOMERS] * 2 +
     [(i, j) for i in reversed(SITES) for j in CUSTOMERS], {"f": {(4, "d"): 1.0}}, bytes),
    (("I", "J"), (SITES, CUSTOMERS), [(copied(i), copied(j)) for i in SITES for j in CUSTOMERS] + [("s", "\ud800")],
     None, "lone surrogate"),
    # Longer lists, read a few tuples ahead: none repeats (the keys are read from the list as held),
    # a short tuple or a label of none of J's well past the first tuples, a list among the tuples.
    (("I", "J"), (MANY, CUSTOMERS), [(f"n{k}", CUSTOMERS[k % 5]) for k in range(40)], {"f": {("n3", "d"): 1.0}},
     bytes),
    (("I", "J"), (MANY, CUSTOMERS), [(f"n{k}", "c") for k in range(20)] + [("n20",)] + [("n21", "c")] * 9, None,
     "tuple of length 1 to tuple of length 2"),
    (("I", "J"), (MANY, CUSTOMERS), [(f"n{k}", "c") for k in range(20)] + [("n20", "zz")] + [("n21", "c")] * 9,
     None, 'String("zz")'),
    (("I", "J"), (MANY, CUSTOMERS), [(f"n{k}", "c") for k in range(3)] + [["n3", "c"]] +
     [(f"n{k}", "c") for k in range(4, 30)], None, bytes),
]


@pytest.mark.parametrize("dtype, labels, edges, fixed, outcome", LABEL_TUPLE_LISTS)
def test_variables_keyed_by_label_tuples_that_repeat_compile_alike(dtype, labels, edges, fixed, outcome):
    # Tuples of one or two labels listed more than once key one variable each, at its first
    # occurrence: read in one pass, element by element, or by the evaluator alone, the same bytes,
    # and a fixed value found at its key (or refused with the key in the message).
    data = {"I": labels[0], "J": labels[1], "E": edges}
    p = label_tuple_list_problem(dtype)
    one_pass = compiled_with_readings(p, data, fixed, True)
    assert one_pass == compiled_with_readings(p, data, fixed, False)
    assert one_pass == compiled(p, data, fixed, False)
    if outcome is bytes:
        assert isinstance(one_pass, bytes), one_pass
        variables = vesk.v1.Instance.from_bytes(one_pass).decision_variables
        assert len(variables) == len(set(map(tuple, edges)))
    else:
        assert isinstance(one_pass, str) and outcome in one_pass, one_pass


def label_family_problem(second):
    p = tv.Problem("labelled")
    I = p.CategoryLabel("I")
    J = p.CategoryLabel("J")
    A = p.Placeholder("A", dtype=(I, J), ndim=1)
    B = p.Placeholder("B", dtype=(I, J), ndim=1)
    x = p.ContinuousVar("x", dict_keys=(I, J), lower_bound=0, upper_bound=1)
    y = p.ContinuousVar("y", dict_keys=I, lower_bound=0, upper_bound=1)
    p += tv.sum(I, lambda i: y[i])
    p += p.Constraint("link", lambda i, j: x[i, j] <= y[i], domain=A)
    p += p.Constraint("one", lambda i: y[i] >= 0.5, domain=I)
    if second == "other rows":
        p += p.Constraint("link", lambda i, j: x[i, j] <= y[i], domain=B)
    elif second == "conflicting rows":
        p += p.Constraint("link", lambda i, j: x[i, j] <= 2 * y[i], domain=B)
    return p


SITE_LABELS = ["s", 4, 'q"t', "4"]
CUSTOMER_LABELS = ["c", "é", 0, "s"]
ALL_PAIRS = [(i, j) for i in SITE_LABELS for j in CUSTOMER_LABELS]
# (the pairs of the first family, of a second family of the same name (none, the same rows over
# other pairs, or other rows), what the compile gives: bytes or words of its error)
LABEL_FAMILIES = [
    (ALL_PAIRS, [], None, bytes),
    (ALL_PAIRS[::-1], [], None, bytes),
    # A pair listed twice, and labels 4 and "4" (one subscript text): a row per element.
    (ALL_PAIRS + ALL_PAIRS[2:4], [], None, bytes),
    ([(4, "c"), ("4", "c"), ("s", "s")], [], None, bytes),
    (ALL_PAIRS[:5], ALL_PAIRS[5:9], "other rows", bytes),
    (ALL_PAIRS[:5], ALL_PAIRS[7:9], "conflicting rows", bytes),
    (ALL_PAIRS[:5], ALL_PAIRS[4:9], "conflicting rows", "conflicting definition"),
    (ALL_PAIRS[:5], ALL_PAIRS[4:9], "other rows", "conflicting definition"),
    # One pair of a hundred labels by a hundred: most of the box empty.
    ([(f"n{k}", f"m{(7 * k) % 100}") for k in range(100)], [], None, bytes),
]


@pytest.mark.parametrize("first, second, form, outcome", LABEL_FAMILIES)
def test_families_over_label_subscripts_compile_alike_and_keep_their_ids(first, second, form, outcome):
    # Families over label pairs and single labels: the bytes (or the error) are the evaluator's,
    # a family of the same name after the first finds its subscripts (or refuses another row at
    # one), and when one compiler compiles them again every row keeps its id, a row per element
    # of a domain that lists a pair twice among them, through templates or the evaluator alone.
    labels = sorted({i for i, _ in first + second} | set(SITE_LABELS), key=str)
    data = {"I": labels, "J": sorted({j for _, j in first + second} | set(CUSTOMER_LABELS), key=str),
            "A": first, "B": second}
    p = label_family_problem(form)
    compiles = {}
    for templates in (True, False):
        was = _testing.set_row_templates(templates)
        try:
            compiler = tv.Compiler.from_problem(p, data)
            compiles[templates] = [compiler.eval_problem(p).to_bytes(), compiler.eval_problem(p).to_bytes()]
        except Exception as error:  # noqa: BLE001 - every failure is compared as text
            compiles[templates] = [f"{type(error).__name__}: {error}"] * 2
        finally:
            _testing.set_row_templates(was)
    once = compiles[True][0]
    assert compiles[True] == compiles[False] == [once, once]
    if outcome is bytes:
        assert isinstance(once, bytes), once
        constraints = vesk.v1.Instance.from_bytes(once).constraints
        assert len({c.id for c in constraints}) == len(constraints) == len(first + second) + len(labels)
    else:
        assert isinstance(once, str) and outcome in once, once


@pytest.mark.parametrize("dtype, domain", [
    (int, [3, 1, 3, 3, 0]),
    ((int, int), [(1, 2), (0, 2), (1, 2)]),
    ("label", ["b", 2, "b", "a", 2]),
])
def test_domains_listing_an_element_twice_keep_a_row_per_element_when_compiled_again(dtype, domain):
    # Integers, integer pairs and labels listed again in a family's domain: a row for each element
    # on every compile of one compiler, with the same bytes through templates or the evaluator.
    p = tv.Problem("again")
    V = p.CategoryLabel("V")
    D = p.Placeholder("D", dtype=V if dtype == "label" else dtype, ndim=1)
    y = p.ContinuousVar("y", dict_keys=V, lower_bound=0, upper_bound=1)
    z = p.ContinuousVar("z", shape=(2,), lower_bound=0, upper_bound=1)
    p += tv.sum(V, lambda v: y[v])
    if dtype == "label":
        p += p.Constraint("c", lambda v: y[v] <= 0.5, domain=D)
    elif dtype == int:
        p += p.Constraint("c", lambda i: i * z[0] <= 3, domain=D)
    else:
        p += p.Constraint("c", lambda i, j: i * z[0] + j * z[1] <= 1, domain=D)
    data = {"V": ["a", "b", 2], "D": domain}
    compiles = []
    for templates in (True, False):
        was = _testing.set_row_templates(templates)
        try:
            compiler = tv.Compiler.from_problem(p, data)
            compiles += [compiler.eval_problem(p).to_bytes(), compiler.eval_problem(p).to_bytes()]
        finally:
            _testing.set_row_templates(was)
    assert compiles == [compiles[0]] * 4
    constraints = vesk.v1.Instance.from_bytes(compiles[0]).constraints
    assert sorted(c.id for c in constraints) == list(range(len(domain)))


def label_family_in_parts_problem(body):
    p = tv.Problem("parts")
    V = p.CategoryLabel("V")
    E = p.Placeholder("E", dtype=(V, V), ndim=1)
    b = p.PartialDict("b", dtype=float, dict_keys=V)
    w = p.TotalDict("w", dtype=float, dict_keys=V)
    f = p.ContinuousVar("f", dict_keys=tv.stream(E), lower_bound=0, upper_bound=9)
    u = p.ContinuousVar("u", dict_keys=V, lower_bound=0, upper_bound=4)
    p += tv.sum(E, lambda i, j: f[i, j])
    into = lambda v: tv.sum(E.filter(lambda i, j: j == v), lambda i, j: f[i, j])  # noqa: E731
    out_of = lambda v: tv.sum(E.filter(lambda i, j: i == v), lambda i, j: f[i, j])  # noqa: E731
    bodies = {
        "flow": lambda v: into(v) - out_of(v) == w[v],
        "flow with a partial supply": lambda v: into(v) - out_of(v) == b[v],
        "scaled by data": lambda v: w[v] * into(v) + 2 * u[v] >= out_of(v) - 1,
        "products": lambda v: tv.sum(E.filter(lambda i, j: i == v), lambda i, j: f[i, j] * u[v]) <= 1,
        "two variables": lambda v: u[v] <= w[v] * u[v] + 1,
    }
    p += p.Constraint("c", bodies[body], domain=V)
    return p


# (the family's body, whether b lacks a label in mid-domain, what the compile gives)
LABEL_FAMILIES_IN_PARTS = [
    ("flow", False, bytes),
    ("flow with a partial supply", False, bytes),
    ("flow with a partial supply", True, "Dict key `\"n35\"` was not found"),
    ("scaled by data", False, bytes),
    ("products", False, bytes),
    ("two variables", False, bytes),
]


@pytest.mark.parametrize("body, missing, outcome", LABEL_FAMILIES_IN_PARTS)
@pytest.mark.parametrize("threads, rows", [(2, 1), (4, 3), (4, 7)])
def test_families_over_labels_written_in_parts_give_the_bytes_of_one_thread(body, missing, outcome, threads, rows):
    # A family over a category label's labels, its rows bound from the labels and written in parts
    # on several threads: loops over keyed filters (self loops among the arcs, nodes with no arc in
    # or out), data read at the label, labels that JSON escapes, a row the template leaves (a
    # product of variables), a key missing in mid-domain (the parts stop before it and the
    # one-thread road reports it); the bytes or error of one thread, and of no templates.
    rng = random.Random(84)
    nodes = ['q"t', "é"] + [f"n{k}" for k in range(58)]
    edges = sorted({(rng.choice(nodes), rng.choice(nodes)) for _ in range(240)}, key=lambda e: rng.random())
    supply = {v: float(k % 7) - 3 for k, v in enumerate(nodes) if not (missing and k == 37)}
    data = {"V": nodes, "E": edges, "b": supply, "w": {v: 0.5 * (k % 5) for k, v in enumerate(nodes)}}
    p = label_family_in_parts_problem(body)
    one_thread = compiled_with_parts(1, rows)(p, data, None, True)
    assert compiled_with_parts(threads, rows)(p, data, None, True) == one_thread
    assert compiled_alone(p, data, None, False) == one_thread
    if outcome is bytes:
        assert isinstance(one_thread, bytes)
    else:
        assert isinstance(one_thread, str) and outcome in one_thread, one_thread
