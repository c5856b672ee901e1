"""Random instance data: interval constructors, hint readers, seeded datasets and generated instances."""
import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import tovelin
import tovelin.generation as gen
import vesk.v1
from tovelin import Problem
from tovelin._tovelin import _testing

INC, EXC, UNB = "Included", "Excluded", "Unbounded"


def iv(start, end):
    def bound(b):
        return UNB if b is None else {b[0]: b[1]}
    return {"start": bound(start), "end": bound(end)}


# ---- interval constructors -----------------------------------------------------------------

@pytest.mark.parametrize("call, expected", [
    (lambda: gen.closed(1, 5), iv((INC, 1), (INC, 5))),
    (lambda: gen.closed(1.0, 5.0), iv((INC, 1), (INC, 5))),
    (lambda: gen.closed(1, 2.5), iv((INC, 1.0), (INC, 2.5))),
    (lambda: gen.closed(-1, 3), iv((INC, -1.0), (INC, 3.0))),
    (lambda: gen.at_most(3), iv(None, (INC, 3))),
    (lambda: gen.at_most(-3), iv(None, (INC, -3.0))),
    (lambda: gen.greater_than(True), iv((EXC, 1), None)),
    (lambda: gen.at_least(bd=3), iv((INC, 3), None)),
    (lambda: gen.open(3, 3), iv((EXC, 3), (EXC, 3))),
    (lambda: gen.open_closed(0.5, 2), iv((EXC, 0.5), (INC, 2.0))),
    (lambda: gen.size.closed_open(2, 10), iv((INC, 2), (EXC, 10))),
    (lambda: gen.size.at_least(arg=3), iv((INC, 3), None)),
    (lambda: gen.size.less_than(0), iv(None, (EXC, 0))),
    (lambda: gen.value.closed(1, 2), iv((INC, 1.0), (INC, 2.0))),
    (lambda: gen.value.at_least(0.5), iv((INC, 0.5), None)),
])
def test_interval_constructors(call, expected):
    got = call()
    assert got == expected
    for end in ("start", "end"):
        if isinstance(expected[end], dict):
            (value,) = got[end].values()
            assert type(value) is type(next(iter(expected[end].values())))


@pytest.mark.parametrize("call, exc, note", [
    (lambda: gen.size.closed(1, 2.0), TypeError, "while processing 'ub'"),
    (lambda: gen.size.closed(-1, 2), OverflowError, "while processing 'lb'"),
    (lambda: gen.closed("a", 1), TypeError, "while processing 'lb'"),
])
def test_interval_argument_errors(call, exc, note):
    with pytest.raises(exc) as e:
        call()
    assert note in getattr(e.value, "__notes__", [])


def test_interval_signatures_and_keywords():
    import inspect
    assert str(inspect.signature(gen.closed)) == "(lb, ub)"
    assert str(inspect.signature(gen.size.at_least)) == "(arg)"
    assert str(inspect.signature(gen.at_least)) == "(bd)"
    with pytest.raises(TypeError):
        gen.size.at_least(bd=3)
    with pytest.raises(TypeError) as e:
        gen.closed("a", 1)
    assert str(e.value).startswith("failed to extract enum PyIntOrFloat ('Int | Float')")
    assert gen.closed.__doc__.startswith("`closed(lb, ub)` returns a closed interval")


# ---- hint readers --------------------------------------------------------------------------

DEFAULT_VALUE = iv((INC, -5.0), (INC, 5.0))


@pytest.mark.parametrize("hint, expected", [
    ({}, {"value": DEFAULT_VALUE}),
    ({"value": None, "size": None, "keys": None}, {"value": DEFAULT_VALUE}),
    (iv((INC, 0), (INC, 1)), {"value": DEFAULT_VALUE}),
    ({"size": 3, "value": 3}, {"size": iv((INC, 3), (INC, 3)), "value": iv((INC, 3.0), (INC, 3.0))}),
    ({"value": 2.5}, {"value": iv((INC, 2.5), (INC, 2.5))}),
    ({"value": -1}, {"value": iv((INC, -1.0), (INC, -1.0))}),
    ({"size": range(2, 6), "value": range(2, 6)},
     {"size": iv((INC, 2), (EXC, 6)), "value": iv((INC, 2.0), (EXC, 6.0))}),
    ({"size": range(-3, 4)}, {"size": iv((INC, 0), (EXC, 4)), "value": DEFAULT_VALUE}),
    ({"size": range(-3, -1)}, {"size": iv((INC, 0), (EXC, 0)), "value": DEFAULT_VALUE}),
    ({"size": range(5, 5)}, {"size": iv((INC, 5), (EXC, 5)), "value": DEFAULT_VALUE}),
    ({"size": (None, 5), "value": (1, 5)},
     {"size": iv(None, (EXC, 5)), "value": iv((INC, 1.0), (EXC, 5.0))}),
    ({"size": ({"Excluded": 1}, {"Included": 4})},
     {"size": iv((EXC, 1), (INC, 4)), "value": DEFAULT_VALUE}),
    ({"size": {"start": "Unbounded", "end": {"Included": 4}}},
     {"size": iv(None, (INC, 4)), "value": DEFAULT_VALUE}),
    ({"size": {"start": {"Included": 4}, "end": {"Included": 3}}},
     {"size": iv((INC, 4), (INC, 3)), "value": DEFAULT_VALUE}),
    ({"value": gen.closed(1.5, 2)}, {"value": iv((INC, 1.5), (INC, 2.0))}),
    ({"value": (None, float("inf"))}, {"value": iv(None, (EXC, math.inf))}),
    ({"keys": ("a", "b")}, {"value": DEFAULT_VALUE, "keys": ["a", "b"]}),
    ({"keys": []}, {"value": DEFAULT_VALUE, "keys": []}),
])
def test_range_parameter_forms(hint, expected):
    assert _testing.parse_range_parameter(hint) == expected


@pytest.mark.parametrize("hint, exc, code, text", [
    (["size", 3], ValueError, "E-IG0100", "Unsupported value of type `list` for a data generation hint."),
    (None, ValueError, "E-IG0100", "`NoneType`"),
    ({"size": range(0, 10, 2)}, ValueError, "E-IG0101", "used as a size range hint must have step 1, but this one has step `2`"),
    ({"value": range(0, 10, -1)}, ValueError, "E-IG0101", "value range hint must have step 1, but this one has step `-1`"),
    ({"size": 3.0}, TypeError, "E-IG0102", "Cannot interpret a value of type `float` as a size range."),
    ({"size": -1}, TypeError, "E-IG0102", "`int`"),
    ({"size": 2 ** 64}, TypeError, "E-IG0102", "`int`"),
    ({"size": (1.0, 5.0)}, TypeError, "E-IG0102", "`tuple`"),
    ({"size": ("Unbounded", {"Excluded": 4})}, TypeError, "E-IG0102", "`tuple`"),
    ({"size": range(5, 2)}, ValueError, "E-IG0103", "The size range `[5, 2)` has a lower bound greater"),
    ({"size": {"start": {"Included": 5}, "end": {"Included": 3}}}, ValueError, "E-IG0103", "`[5, 3]`"),
    ({"value": {"start": {"Included": 0.0}}}, TypeError, "E-IG0104", "(missing field `end`)"),
    ({"value": {"start": {"Include": 0.0}, "end": "Unbounded"}}, TypeError, "E-IG0104",
     "(unknown variant `Include`, expected one of `Unbounded`, `Included`, `Excluded`)"),
    ({"value": {"start": "Included", "end": "Unbounded"}}, TypeError, "E-IG0104",
     "(invalid type: unit variant, expected newtype variant)"),
    ({"value": {"start": {"Included": 1, "Excluded": 2}, "end": "Unbounded"}}, TypeError, "E-IG0104",
     "(expected tagged enum dict to have exactly 1 key)"),
    ({"value": "abc"}, TypeError, "E-IG0105", "Cannot interpret a value of type `str` as a value range."),
    ({"value": (5.0, 1.0)}, ValueError, "E-IG0106", "The value range `[5, 1)` has a lower bound greater"),
    ({"value": float("nan")}, ValueError, "E-IG0106", "`[NaN, NaN]`"),
    ({"size": {"start": {"Included": 1.5}, "end": "Unbounded"}}, TypeError, "E-IG0107", "(TypeError: "),
    ({"size": gen.closed(1.5, 2)}, TypeError, "E-IG0107", "Cannot interpret the given dict as a size range"),
])
def test_range_parameter_errors(hint, exc, code, text):
    with pytest.raises(exc) as e:
        _testing.parse_range_parameter(hint)
    assert e.value.error_code == code
    assert text in str(e.value)


def test_keys_refuse_a_string():
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        _testing.parse_range_parameter({"keys": "abc"})


# ---- datasets ------------------------------------------------------------------------------

def vector_problem():
    p = Problem("vec")
    n = p.Natural("N")
    p.Float("c", shape=(n,))
    return p


def test_seeded_dataset_is_fixed():
    options = {"N": {"value": range(10, 20)}, "c": {"value": gen.closed(-1.0, 1.0)}}
    data = vector_problem().generate_random_dataset(options=options, seed=123)
    assert data["N"] == 11
    assert list(data["c"]) == [0.9391445850004434, -0.06511935276658232, -0.7460324048682914,
                               -0.3244370577929385, 0.9998145067841699, -0.24407534521565966,
                               0.31329468992315457, 0.5220645290926087, -0.12919360384851108,
                               0.30443086831711375, 0.531258381213684]
    again = vector_problem().generate_random_dataset(options=options, seed=123)
    assert again["N"] == data["N"] and list(again["c"]) == list(data["c"])


def test_defaults_labels_and_unknown_options():
    p = Problem("p")
    labels = p.CategoryLabel("L")
    p.Float("a", shape=(None, 2))
    p.Float("cost", dict_keys=labels)
    data = p.generate_random_dataset(options={"L": {"size": 3}, "nobody": {"size": 1}}, seed=5)
    assert data["L"] == ["L_0", "L_1", "L_2"]
    assert data["a"].shape[1] == 2 and 1 <= data["a"].shape[0] <= 5
    assert all(-5.0 <= x <= 5.0 for x in data["a"].flat)
    assert list(data["cost"]) == ["L_0", "L_1", "L_2"]
    given_keys = p.generate_random_dataset(options={"L": {"keys": ["X", "Y", "X"]}}, seed=5)
    assert given_keys["L"] == ["X", "Y", "X"]
    assert list(given_keys["cost"]) == ["X", "Y"]


def test_generation_errors():
    p = Problem("p")
    p.CategoryLabel("L")
    with pytest.raises(tovelin.CompileError) as e:
        p.generate_random_dataset()
    assert e.value.error_code == "E-CE0003"

    q = Problem("q")
    q.Float("a", shape=(None,))
    with pytest.raises(tovelin.ModelingError) as e:
        q.generate_random_dataset(default={"size": {"start": {"Included": 4}, "end": {"Included": 3}}})
    assert e.value.error_code == "E-IG0003"
    assert "the size range hint `[4, 3]` is empty" in str(e.value)
    assert "generating array value" in str(e.value)

    r = Problem("r")
    r.Natural("n")
    with pytest.raises(tovelin.ModelingError) as e:
        r.generate_random_dataset(options={"n": {"value": (-3, -1)}})
    assert e.value.error_code == "E-IG0002"
    assert "`natural`" in str(e.value)

    with pytest.raises(ValueError) as e:
        r.generate_random_dataset(default=None)
    assert e.value.error_code == "E-IG0100"
    assert "while processing 'default'" in e.value.__notes__


@pytest.mark.parametrize("build, options, code, lines", [
    (lambda p: p.Placeholder("a", dtype=p.Natural("K"), shape=(2,)), {"K": {"value": 0}}, "E-IG0000",
     ["make sure that the expression `K` specifying the upper bound", "generating array value"]),
    (lambda p: p.Float("j", shape=(None, None), jagged=True), {"j": {"size": range(3, 3)}}, "E-IG0003",
     ["the size range hint `[3, 3)` is empty", "generating jagged array value", "generating placeholder value"]),
    (lambda p: p.Float("f", dict_keys=p.CategoryLabel("L")), {"L": {"keys": []}}, None, None),
    (lambda p: p.Placeholder("e", dtype=p.CategoryLabel("L"), shape=(None,)), {"L": {"keys": []}}, None, None),
    (lambda p: p.Placeholder("e", dtype=p.CategoryLabel("L")), {"L": {"keys": []}}, "E-IG0001",
     ["Cannot generate a random value for category label `L`: it has no labels defined"]),
])
def test_element_types_without_values(build, options, code, lines):
    p = Problem("p")
    build(p)
    if code is None:
        # Open sizes of an element type without values become 0; nothing is drawn.
        data = p.generate_random_dataset(options=options, seed=0)
        assert all(len(v) == 0 for k, v in data.items() if k != "L")
        return
    with pytest.raises(tovelin.ModelingError) as e:
        p.generate_random_dataset(options=options, seed=0)
    assert e.value.error_code == code
    for line in lines:
        assert line in str(e.value)


def test_tuple_and_jagged_values_compile():
    p = Problem("p")
    p.Placeholder("t", dtype=(int, float), shape=(2,))
    p.Float("j", shape=(None, None), jagged=True)
    data = p.generate_random_dataset(default={"size": (1, 3), "value": (0, 2)}, seed=3)
    assert [len(row) for row in data["t"]] == [2, 2]
    assert all(isinstance(row[0], int) and isinstance(row[1], float) for row in data["t"])
    assert 1 <= len(data["j"]) <= 2 and all(1 <= len(row) <= 2 for row in data["j"])
    assert p.eval(data) is not None


def test_dictionaries_keyed_by_natural_ranges():
    p = Problem("p")
    n = p.Length("N")
    p.Float("total", dict_keys=n)
    p.Float("part", dict_keys=n, partial_dict=True)
    options = {"N": {"value": 4}, "part": {"size": 2}}
    data = p.generate_random_dataset(options=options, seed=9)
    assert list(data["total"]) == [0, 1, 2, 3]
    assert len(data["part"]) == 2 and set(data["part"]) <= {0, 1, 2, 3}
    # More keys asked than there are candidates: every candidate, in a drawn order.
    everything = p.generate_random_dataset(options={"N": {"value": 3}, "part": {"size": 5}}, seed=9)
    assert sorted(everything["part"]) == [0, 1, 2]
    assert p.eval(data) is not None


def test_dictionaries_keyed_by_tuples():
    p = Problem("p")
    n, labels = p.Length("N"), p.CategoryLabel("L")
    p.Float("total", dict_keys=(n, labels))
    p.Float("part", dict_keys=(n, labels), partial_dict=True)
    p.Float("wide", dict_keys=(n, n, n), partial_dict=True)
    options = {"N": {"value": 300}, "L": {"keys": ["a", "b"]}, "part": {"size": 4}, "wide": {"size": 5}}
    data = p.generate_random_dataset(options=options, seed=4)
    assert list(data["total"]) == [(i, l) for i in range(300) for l in "ab"]
    # A few keys out of many: distinct, each one of the candidates.
    for name, size, candidate in [("part", 4, lambda k: 0 <= k[0] < 300 and k[1] in "ab"),
                                  ("wide", 5, lambda k: all(0 <= i < 300 for i in k) and len(k) == 3)]:
        keys = list(data[name])
        assert len(keys) == len(set(keys)) == size and all(candidate(k) for k in keys)
    again = p.generate_random_dataset(options=options, seed=4)
    assert list(again["part"]) == list(data["part"]) and list(again["wide"]) == list(data["wide"])
    assert p.eval(data) is not None


def _natural_keys(p, shape):
    n = p.Length("N")
    return n, tuple([n] * shape)


@pytest.mark.parametrize("build, options, count", [
    (lambda p: p.Float("a", shape=(None,)), {"a": {"size": 10**12}}, "1000000000000"),
    (lambda p: p.Float("a", ndim=30), {}, None),
    (lambda p: p.Float("a", shape=(p.Length("N"), p.Length("M"))), {"N": {"value": 10**6}, "M": {"value": 10**6}},
     "1000000000000"),
    (lambda p: p.Float("a", shape=(p.Length("N"),) * 4), {"N": {"value": 2**20}}, "more than 18446744073709551615"),
    (lambda p: p.Float("j", shape=(None, None), jagged=True), {"j": {"size": 10**12}}, "1000000000000"),
    (lambda p: p.Float("j", shape=(p.Length("N"), None), jagged=True), {"N": {"value": 2**26 + 1}}, "67108865"),
    (lambda p: p.CategoryLabel("L"), {"L": {"size": 10**12}}, "1000000000000"),
    (lambda p: p.Float("d", dict_keys=p.Length("N")), {"N": {"value": 10**12}}, "1000000000000"),
    (lambda p: p.Float("d", dict_keys=_natural_keys(p, 2)[1]), {"N": {"value": 10**5}}, "10000000000"),
    (lambda p: p.Float("d", dict_keys=_natural_keys(p, 2)[1], partial_dict=True), {"N": {"value": 10**5}},
     "10000000000"),
    (lambda p: p.Float("d", dict_keys=_natural_keys(p, 3)[1], partial_dict=True),
     {"N": {"value": 10**5}, "d": {"size": 10**12}}, "1000000000000"),
])
def test_hints_asking_for_more_elements_than_memory_holds_are_refused(build, options, count):
    p = Problem("p")
    build(p)
    with pytest.raises(ValueError) as e:
        p.generate_random_dataset(options=options, seed=0)
    assert e.value.error_code == "E-TE0501"
    text = str(e.value)
    assert " elements` is out of the valid range: one generated placeholder or category label holds at most " \
           "67108864 elements; give smaller size or value hints" in text
    if count is not None:
        assert f"Value `{count} elements`" in text


def test_a_few_keys_among_many_candidates_are_still_drawn():
    p = Problem("p")
    _, keys = _natural_keys(p, 3)
    p.Float("d", dict_keys=keys, partial_dict=True)
    data = p.generate_random_dataset(options={"N": {"value": 10**5}, "d": {"size": 5}}, seed=0)
    assert len(data["d"]) == 5 and all(len(k) == 3 and all(0 <= i < 10**5 for i in k) for k in data["d"])


def test_integer_from_a_range_without_whole_numbers_is_kept():
    p = Problem("p")
    p.Integer("k")
    for seed in range(5):
        assert p.generate_random_dataset(options={"k": {"value": (0.2, 0.8)}}, seed=seed)["k"] == 0


def test_generated_instance_compiles():
    p = Problem("knapsack", sense=tovelin.ProblemSense.MAXIMIZE)
    n = p.Length("N")
    v = p.Float("v", shape=(n,))
    w = p.Float("w", shape=(n,))
    cap = p.Float("W")
    x = p.BinaryVar("x", shape=(n,))
    p += (v * x).sum()
    p += p.Constraint("capacity", (w * x).sum() <= cap)
    options = {"N": {"value": (3, 4)}, "v": {"value": (0, 10)}}
    instance = p.generate_random_instance(options=options, seed=1)
    assert isinstance(instance, vesk.v1.Instance)
    assert len(instance.decision_variables) == 3
    assert len(instance.constraints) == 1


# ---- property: generated data passes the model's own check and compiles --------------------

KINDS = ["Float", "Integer", "Natural", "Binary"]


@settings(max_examples=40, deadline=None)
@given(seed=st.integers(0, 2 ** 64 - 1),
       kinds=st.lists(st.sampled_from(KINDS), min_size=1, max_size=3),
       jagged=st.booleans(),
       lo=st.integers(0, 3), width=st.integers(0, 4))
def test_generated_data_passes_the_data_check(seed, kinds, jagged, lo, width):
    p = Problem("prop")
    n = p.Length("N")
    labels = p.CategoryLabel("L")
    for i, kind in enumerate(kinds):
        declare = getattr(p, kind)
        if i == 0:
            declare(f"p{i}", shape=(n,))
        elif i == 1:
            declare(f"p{i}", shape=(None, None), jagged=True) if jagged else declare(f"p{i}", shape=(n, None))
        else:
            declare(f"p{i}", dict_keys=labels)
    x = p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=1)
    p += x.sum()
    options = {"L": {"size": (lo, lo + width + 1)}, "N": {"value": (0, 4)}}
    data = p.generate_random_dataset(options=options, seed=seed)
    assert set(data) == {"N", "L"} | {f"p{i}" for i in range(len(kinds))}
    instance = p.eval(data)
    assert len(instance.decision_variables) == data["N"]
    again = p.generate_random_instance(options=options, seed=seed)
    assert len(again.decision_variables) == data["N"]


ONE_UP = math.nextafter(1.0, 2.0)
TWO_UP = math.nextafter(ONE_UP, 2.0)


@pytest.mark.parametrize("hint, inside", [
    (gen.open(1.0, TWO_UP), {ONE_UP}),
    (gen.closed_open(0, 5e-324), {0.0}),
    (gen.open_closed(0, 5e-324), {5e-324}),
    (gen.open(1.0, 1.0 + 8 * (ONE_UP - 1.0)), {1.0 + k * (ONE_UP - 1.0) for k in range(1, 8)}),
])
def test_random_floats_never_take_an_excluded_end(hint, inside):
    p = Problem("p")
    p.Float("c", shape=(200,))
    values = set(p.generate_random_dataset(options={"c": {"value": hint}}, seed=7)["c"])
    assert values <= inside


def test_an_open_range_without_a_float_inside_is_empty():
    p = Problem("p")
    p.Float("c")
    with pytest.raises(tovelin.ModelingError) as e:
        p.generate_random_dataset(options={"c": {"value": gen.open(1.0, ONE_UP)}}, seed=0)
    assert e.value.error_code == "E-IG0002"
    assert "the value range hint `(1, 1.0000000000000002)` contains no value of that type" in str(e.value)


BIG = 2**60


@pytest.mark.parametrize("hint, naturals", [
    (gen.open(BIG, BIG + 2), {BIG + 1}),
    (gen.closed(BIG + 1, BIG + 1), {BIG + 1}),
    (BIG + 3, {BIG + 3}),
    (range(BIG + 1, BIG + 3), {BIG + 1, BIG + 2}),
    ((BIG + 1, BIG + 2), {BIG + 1}),
    ({"start": {"Excluded": BIG + 1}, "end": {"Included": BIG + 2}}, {BIG + 2}),
    (gen.closed(2**63 - 2, 2**64 - 1), {2**63 - 2, 2**63 - 1}),
])
def test_natural_ranges_beyond_floats_are_exact(hint, naturals):
    p = Problem("p")
    p.Natural("k", shape=(20,))
    values = p.generate_random_dataset(options={"k": {"value": hint}}, seed=3)["k"]
    assert {int(v) for v in values} <= naturals


def test_naturals_are_drawn_where_an_element_holds_them():
    p = Problem("p")
    p.Natural("k", shape=(200,))
    values = p.generate_random_dataset(options={"k": {"value": gen.at_least(0)}}, seed=3)["k"]
    # Not clamped onto the largest integer: drawn below it.
    assert len({int(v) for v in values}) == 200
    with pytest.raises(tovelin.ModelingError) as e:
        p.generate_random_dataset(options={"k": {"value": gen.closed_open(2**64 - 3, 2**64 - 1)}}, seed=0)
    assert e.value.error_code == "E-IG0002"
    assert "the value range hint `[18446744073709551613, 18446744073709551615)` contains no value" in str(e.value)
