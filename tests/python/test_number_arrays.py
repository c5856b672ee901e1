"""Numeric NumPy arrays are read in one pass into an array of numbers. Whatever their dtype,
shape and strides, a compiled instance has the bytes, and a refused value the error, that the
general reading (element by element, through Python's number protocols) gives."""
import math

import numpy as np
import pytest

import tovelin as tv
from tovelin._tovelin import _testing

INTEGER, FLOAT, BINARY, NATURAL = 0, 1, 2, 3


def both_ways(f):
    """f() with the one-pass reading, then with the general reading alone."""
    results = []
    for on in (True, False):
        was = _testing.set_number_arrays(on)
        try:
            results.append(f())
        except Exception as error:  # noqa: BLE001 - failures are compared as type, code and text
            results.append((type(error), getattr(error, "error_code", None), str(error)))
        finally:
            _testing.set_number_arrays(was)
    return results


def test_the_switch_reports_its_previous_setting():
    was = _testing.set_number_arrays(False)
    try:
        assert _testing.set_number_arrays(True) is False
        assert _testing.set_number_arrays(True) is True
    finally:
        _testing.set_number_arrays(was)


GRID = np.array([[1.5, -2.0, 0.0], [4.25, -0.0, 6.0]])
INTS = np.array([[3, -1, 0], [7, 2, 9]], dtype=np.int64)

# (element type, declared lengths, value, read in one pass)
READINGS = [
    (FLOAT, (2, 3), GRID, True),
    (FLOAT, (None, 3), GRID.astype(np.float32), True),
    (FLOAT, (2, None), INTS, True),  # integers stay integers under a float element type
    (FLOAT, (3, 2), GRID.T, True),
    (FLOAT, (2, 3), np.asfortranarray(GRID), True),
    (FLOAT, (2, 3), GRID[::-1, ::-1], True),
    (FLOAT, (2, 2), np.array([[1.0, 2, 3, 4], [5, 6, 7, 8]])[:, ::2], True),
    (FLOAT, (3,), np.array([math.inf, -math.inf, 1e308]), True),
    (FLOAT, (3,), np.array([1, 2, 3], dtype=np.uint64), True),
    (FLOAT, (2,), np.array([2**63 - 1, -(2**63)], dtype=np.int64), True),
    (INTEGER, (2, 3), INTS.astype(np.int32), True),
    (INTEGER, (2, 3), INTS.astype(np.int8), True),
    (INTEGER, (3,), np.array([1.0, -4.0, 2.0**62]), True),
    (NATURAL, (3,), np.array([0, 5, 2**40], dtype=np.uint64), True),
    (NATURAL, (3,), np.array([0.0, 5.0, 7.0], dtype=np.float32), True),
    (NATURAL, (2,), np.array([1, 255], dtype=np.uint8), True),
    (BINARY, (4,), np.array([0, 1, 1, 0], dtype=np.int16), True),
    (BINARY, (3,), np.array([1.0, 0.0, -0.0]), True),
    # Left to the general reading, which gives its own result or error.
    (FLOAT, (2, 0), np.empty((2, 0)), False),
    (FLOAT, (3,), np.array([1.0, 2.0, 3.0], dtype=">f8"), False),
    (FLOAT, (3,), np.array([1.0, 2.0, 3.0], dtype=np.float16), False),
    (FLOAT, (3,), np.array([True, False, True]), False),
    (FLOAT, (3,), np.ma.masked_array([1.0, 2.0, 3.0]), False),
    (FLOAT, (2,), np.array([2**63, 2**63 + 4096], dtype=np.uint64), False),  # floats equal to them
    (FLOAT, (3,), [1.0, 2.0, 3.0], False),
    (FLOAT, (3,), np.array([1, 2.5, 3], dtype=object), False),
]


@pytest.mark.parametrize("dtype,lengths,value,one_pass", READINGS)
def test_arrays_read_as_the_general_reading_reads_them(probes, dtype, lengths, value, one_pass):
    assert probes.reads_number_array("tensor", dtype, lengths, value) is one_pass
    fast, general = both_ways(lambda: probes.check_instance("tensor", dtype, lengths, value))
    assert fast == general


# (element type, declared lengths, value): refused, with the general reading's error
REFUSED = [
    (FLOAT, (3,), np.array([1.0, math.nan, 2.0])),
    (FLOAT, (3,), np.array([1.0, 2.0, math.nan], dtype=np.float32)),
    (FLOAT, (4,), GRID[0]),
    (FLOAT, (3, 2), GRID),
    (FLOAT, (6,), GRID),
    (FLOAT, (2, 3, 1), GRID),
    (INTEGER, (3,), np.array([1.0, 2.5, 3.0])),
    (INTEGER, (1,), np.array([1e19])),
    (NATURAL, (3,), np.array([1, -2, 3], dtype=np.int64)),
    (NATURAL, (2,), np.array([1.0, -0.5])),
    (NATURAL, (1,), np.array([2**63], dtype=np.uint64)),
    (FLOAT, (1,), np.array([2**64 - 1], dtype=np.uint64)),
    (BINARY, (3,), np.array([0, 2, 1], dtype=np.int32)),
    (BINARY, (2,), np.array([1.0, 0.5])),
]


@pytest.mark.parametrize("dtype,lengths,value", REFUSED)
def test_refused_arrays_keep_the_general_readings_error(probes, dtype, lengths, value):
    fast, general = both_ways(lambda: probes.check_instance("tensor", dtype, lengths, value))
    assert isinstance(general, tuple), general
    assert fast == general


def data_model(kind, ndim):
    """Array data read through each road the compiler takes: a whole-array sum, subscripts in a
    sum over a range and in a family, a bound, and an element compared as a constant."""
    p = tv.Problem("data")
    n = p.Natural("N")
    m = p.Natural("M")
    shape = (n,) if ndim == 1 else (n, m)
    declare = {"float": p.Float, "integer": p.Integer, "natural": p.Natural}[kind]
    a = declare("a", shape=shape)
    x = p.ContinuousVar("x", shape=shape, lower_bound=-10, upper_bound=10)
    if ndim == 1:
        p += (a * x).sum() + tv.sum(n, lambda i: a[i] * x[i] - a[i])
        p += p.Constraint("rows", lambda i: a[i] * x[i] <= a[i] + 1, domain=n)
        p += p.Constraint("whole", (x * a).sum() >= a[0])
    else:
        p += (a * x).sum() + tv.sum(n, lambda i: tv.sum(m, lambda j: a[i, j] * x[i, j]))
        p += p.Constraint("rows", lambda i, j: a[i, j] * x[i, j] + a[j % 2, 0] <= 2, domain=tv.product(n, m))
        p += p.Constraint("whole", (x * a).sum() <= a[0, 1])
    return p


# (element type, value): compiled both ways, bytes or errors compared
COMPILED = [
    ("float", np.array([1.5, -2.0, 0.0, 3.25])),
    ("float", np.array([1.5, -2.0, 0.0, 3.25], dtype=np.float32)[::-1]),
    ("float", np.array([2, 0, -3, 5], dtype=np.int64)),
    ("float", GRID),
    ("float", GRID.T.copy().T),
    ("float", np.asfortranarray(INTS.astype(np.int16))),
    ("integer", np.array([4.0, -1.0, 0.0])),
    ("integer", INTS[:, ::-1]),
    ("natural", np.array([3, 0, 8], dtype=np.uint32)),
    ("natural", np.array([3, -1, 8], dtype=np.int64)),
    ("float", np.array([1.0, math.nan])),
    ("integer", np.array([1.0, 0.5])),
]


@pytest.mark.parametrize("kind,value", COMPILED)
def test_compiled_instances_are_those_of_the_general_reading(kind, value):
    p = data_model(kind, value.ndim)
    data = {"N": value.shape[0], "M": value.shape[1] if value.ndim == 2 else 1, "a": value}
    fast, general = both_ways(lambda: tv.Compiler.from_problem(p, data).eval_problem(p).to_bytes())
    assert fast == general


def test_a_compiler_keeps_its_own_copy_of_the_numbers():
    p = tv.Problem("copy")
    n = p.Natural("N")
    a = p.Float("a", shape=(n,))
    x = p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=1)
    p += (a * x).sum()
    values = np.array([1.0, 2.0, 3.0])
    compiler = tv.Compiler.from_problem(p, {"N": 3, "a": values})
    before = compiler.eval_problem(p).to_bytes()
    values[:] = [7.0, 8.0, 9.0]
    assert compiler.eval_problem(p).to_bytes() == before


class Subdict(dict):
    pass


# A partial dictionary of numbers keyed by pairs of integers: (element type, value, read in one pass)
KEYED = [
    (FLOAT, {(1, 2): 1.5, (0, -3): 2, (5, 5): -0.0, (-(2**63), 2**63 - 1): math.inf}, True),
    (INTEGER, {(1, 2): 3, (2, 1): 4.0, (0, 0): -(2**63)}, True),
    (NATURAL, {(0, 0): 7, (3, 1): 2.0}, True),
    (BINARY, {(0, 1): 1, (1, 0): 0.0}, True),
    # A value beyond 64 bits is the float equal to it, as the general reading makes it.
    (FLOAT, {(1, 2): 2**70}, True),
    # Left to the general reading.
    (FLOAT, {}, False),
    (FLOAT, {(1, 2): np.float64(1.5)}, False),
    (FLOAT, {(1, 2): True}, False),
    (FLOAT, {(True, 2): 1.0}, False),
    (FLOAT, {(1.0, 2): 1.0}, False),
    (FLOAT, {(np.int64(1), 2): 1.0}, False),
    (FLOAT, Subdict({(1, 2): 1.0}), False),
]


@pytest.mark.parametrize("dtype,value,one_pass", KEYED)
def test_keyed_numbers_read_as_the_general_reading_reads_them(probes, dtype, value, one_pass):
    assert probes.reads_keyed_numbers("int_pair_dict", dtype, (), value) is one_pass
    fast, general = both_ways(lambda: probes.check_instance("int_pair_dict", dtype, (), value))
    assert fast == general


# Refused, with the general reading's error.
KEYED_REFUSED = [
    (FLOAT, {(1, 2): math.nan}),
    (FLOAT, {(1, 2): 1.0, (2**63, 0): 1.0}),
    (FLOAT, {(1, 2): 1.0, (1, 2, 3): 1.0}),
    (FLOAT, {(1, 2): 1.0, 3: 1.0}),
    (FLOAT, {(1, "a"): 1.0}),
    (FLOAT, {(1, 2): "a"}),
    (INTEGER, {(1, 2): 2.5}),
    (INTEGER, {(1, 2): 2**63}),
    (NATURAL, {(1, 2): -1}),
    (BINARY, {(1, 2): 2}),
]


@pytest.mark.parametrize("dtype,value", KEYED_REFUSED)
def test_refused_keyed_numbers_keep_the_general_readings_error(probes, dtype, value):
    fast, general = both_ways(lambda: probes.check_instance("int_pair_dict", dtype, (), value))
    assert isinstance(general, tuple), general
    assert fast == general
