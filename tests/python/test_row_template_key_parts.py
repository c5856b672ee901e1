"""Rows that read dictionaries at some of their element's parts (`y[i]` over `(i, j)`, a key turned
round, one part twice) take each key's position once per element: the bytes and errors are the
evaluator's."""

import pytest

import tovelin as tv
from tovelin._tovelin import _testing


def compiled(p, data, templates):
    was = _testing.set_row_templates(templates)
    try:
        return tv.Compiler.from_problem(p, data).eval_problem(p).to_bytes()
    except Exception as error:  # noqa: BLE001 - every failure is compared as text
        return f"{type(error).__name__}: {error}"
    finally:
        _testing.set_row_templates(was)


LABELS = ["a", 3, 'q"t', "é", 0]
TRIPLES = [(i, j, k) for i in LABELS for j in LABELS for k in LABELS if (LABELS.index(i) + 2 * LABELS.index(j) + LABELS.index(k)) % 4 == 1]

# Bodies over a triple (i, j, k): y keyed by one label, w by a pair that the triples do not all make.
BODIES = {
    "first part": lambda x, y, w, c, i, j, k: x[i, j, k] <= y[i],
    "last part": lambda x, y, w, c, i, j, k: x[i, j, k] + y[k] >= 0.5,
    "two parts turned round": lambda x, y, w, c, i, j, k: c[k, i] * x[i, j, k] <= w[k, i],
    "one part twice": lambda x, y, w, c, i, j, k: x[i, j, k] <= w[j, j] + y[j],
    "a pair some triples lack": lambda x, y, w, c, i, j, k: x[i, j, k] <= w[i, j],
}


def triple_problem(body):
    p = tv.Problem("triples")
    V = p.CategoryLabel("V")
    T = p.Placeholder("T", dtype=(V, V, V), ndim=1)
    c = p.PartialDict("c", dtype=float, dict_keys=(V, V))
    x = p.ContinuousVar("x", dict_keys=tv.stream(T), lower_bound=0, upper_bound=1)
    y = p.ContinuousVar("y", dict_keys=V, lower_bound=0, upper_bound=1)
    w = p.ContinuousVar("w", dict_keys=tv.stream(p.Placeholder("P", dtype=(V, V), ndim=1)), lower_bound=0, upper_bound=1)
    p += tv.sum(T, lambda i, j, k: x[i, j, k])
    p += p.Constraint("r", lambda i, j, k: body(x, y, w, c, i, j, k), domain=T)
    return p


def triple_data(pairs):
    return {
        "V": LABELS,
        "T": TRIPLES,
        "P": pairs,
        "c": {(i, j): 1.0 + LABELS.index(i) - 0.5 * LABELS.index(j) for i in LABELS for j in LABELS},
    }


ALL_PAIRS = [(i, j) for i in LABELS for j in LABELS]


@pytest.mark.parametrize("name", BODIES)
def test_rows_reading_some_of_their_parts_compile_as_the_evaluator(name):
    p = triple_problem(BODIES[name])
    # Pairs listed in another order than the labels, so a key's position is no element's.
    data = triple_data(list(reversed(ALL_PAIRS)))
    templated = compiled(p, data, True)
    assert isinstance(templated, bytes)
    assert templated == compiled(p, data, False)


def test_a_row_whose_key_the_dictionary_lacks_fails_as_the_evaluator():
    p = triple_problem(BODIES["a pair some triples lack"])
    data = triple_data([pair for pair in ALL_PAIRS if pair != TRIPLES[3][:2]])
    templated = compiled(p, data, True)
    assert isinstance(templated, str)
    assert templated == compiled(p, data, False)


def test_a_sum_over_a_filter_reads_a_dictionary_at_one_part_of_each_edge():
    # The capacity form: a sum over the edges of a node, each term a number keyed by the edge's
    # other end times the edge's variable; and one keyed by the node's own end.
    p = tv.Problem("capacity")
    V = p.CategoryLabel("V")
    E = p.Placeholder("E", dtype=(V, V), ndim=1)
    d = p.TotalDict("d", dtype=float, dict_keys=V)
    x = p.ContinuousVar("x", dict_keys=tv.stream(E), lower_bound=0, upper_bound=1)
    y = p.ContinuousVar("y", dict_keys=V, lower_bound=0, upper_bound=1)
    p += tv.sum(E, lambda i, j: x[i, j])
    p += p.Constraint("cap", lambda v: tv.sum(E.filter(lambda i, j: i == v), lambda i, j: d[j] * x[i, j] + y[i]) <= 4,
                      domain=V)
    p += p.Constraint("ends", lambda v: tv.sum(E.filter(lambda i, j: j == v), lambda i, j: y[i]) >= 1, domain=V)
    data = {"V": LABELS, "E": list(dict.fromkeys((i, j) for i, j, _ in TRIPLES)), "d": {v: 1.5 + LABELS.index(v) for v in LABELS}}
    templated = compiled(p, data, True)
    assert isinstance(templated, bytes)
    assert templated == compiled(p, data, False)
