"""Data handed back to Python: instance data values, subscript values and `vesk.v1` constraints."""
import sys

import numpy as np
import pytest

INTEGER, FLOAT, BINARY, NATURAL = 0, 1, 2, 3

GRID = np.array([[1.5, 2, 3], [4, 5, 6]])


def same(a, b):
    """Equal values of the same Python types, all the way down."""
    if isinstance(a, np.ndarray):
        return (isinstance(b, np.ndarray) and a.dtype == object and a.shape == b.shape
                and all(same(x, y) for x, y in zip(a.flat, b.flat)))
    if type(a) is not type(b):
        return False
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


def objects(shape, items):
    out = np.empty(shape, dtype=object)
    for i, x in enumerate(items):
        out.flat[i] = x
    return out


# (kind, dtype, lengths, value given, value handed back)
ROUNDTRIP = [
    ("element", INTEGER, (), True, 1),
    # A float placeholder keeps an integer as given.
    ("element", FLOAT, (), 2, 2),
    ("element", FLOAT, (), np.float64(2.5), 2.5),
    ("element", ["a", 1], (), "a", "a"),
    ("element", ["a", 1], (), np.int64(1), 1),
    # A tuple element is a list (the reading accepts it again); a tuple key is a tuple.
    ("element", (NATURAL, ["a"]), (), (2, "a"), [2, "a"]),
    ("element", (INTEGER, (FLOAT, FLOAT)), (), [1, (2, 3.5)], [1, [2, 3.5]]),
    ("tensor", FLOAT, (2, 3), GRID, objects((2, 3), [1.5, 2.0, 3.0, 4.0, 5.0, 6.0])),
    ("tensor", INTEGER, (3, 2), np.array([[1, 2, 3], [4, 5, 6]], dtype=object).T, objects((3, 2), [1, 4, 2, 5, 3, 6])),
    ("tensor", INTEGER, (2, 0), [[], []], np.empty((2, 0), dtype=object)),
    ("tensor", (INTEGER, INTEGER), (2,), [(1, 2), (3, 4)], objects((2,), [[1, 2], [3, 4]])),
    ("jagged", INTEGER, (None, None), [[1], [2, 3, 4]], [[1], [2, 3, 4]]),
    ("jagged", INTEGER, (None, None), [[1, 2, 3], [], [4]], [[1, 2, 3], [], [4]]),
    ("jagged", FLOAT, (), 7.0, 7.0),
    # Dictionaries keep the order of their keys.
    ("int_dict", INTEGER, (), {3: 10, 1: 11, 2.0: 12}, {3: 10, 1: 11, 2: 12}),
    ("dict", INTEGER, (), {"b": 1, "a": 2}, {"b": 1, "a": 2}),
    ("tuple_dict", FLOAT, (), {(1, "x"): 1, (2, "y"): 2}, {(1, "x"): 1, (2, "y"): 2}),
    # Read in one pass into its keys' parts and its numbers.
    ("int_pair_dict", FLOAT, (), {(2, 1): 1, (0, -1): 2.5}, {(2, 1): 1, (0, -1): 2.5}),
]


@pytest.mark.parametrize("kind, dtype, lengths, given, back", ROUNDTRIP)
def test_instance_data_comes_back_in_python_forms(probes, kind, dtype, lengths, given, back):
    out = probes.instance_roundtrip(kind, dtype, lengths, given)
    assert same(out, back), out
    # What comes back is read again to the same value.
    assert same(probes.instance_roundtrip(kind, dtype, lengths, out), back)


def test_tensor_items_are_python_objects_not_a_numeric_array(probes):
    out = probes.instance_roundtrip("tensor", FLOAT, (2, 3), GRID)
    assert out.dtype == object and out.flags.writeable
    assert all(type(x) is float for x in out.flat)


# subscript description -> Python object
SUBSCRIPTS = [
    (3, 3),
    (1.0, 1.0),
    ("a", "a"),
    (True, True),
    ((2, "a"), (2, "a")),
    ((1, (2.5, False)), (1, (2.5, False))),
    (["array", (2, 2), [1, 2, 3, 4]], objects((2, 2), [1, 2, 3, 4])),
    (["array", (2,), [(1, "a"), (2, "b")]], objects((2,), [(1, "a"), (2, "b")])),
    (["array", (), [5]], objects((), [5])),
    (["jagged", [[1, 2, 3], [], [4]], 2], [[1, 2, 3], [], [4]]),
    (["jagged", 9, 0], 9),
    (["jagged", [["a"], ["b", "c"]], 2], [["a"], ["b", "c"]]),
]


@pytest.mark.parametrize("desc, expected", SUBSCRIPTS)
def test_subscript_values(probes, desc, expected):
    assert same(probes.subscript_value(desc), expected)


def test_subscript_float_stays_a_float(probes):
    assert type(probes.subscript_value(1.0)) is float
    assert type(probes.subscript_value(1)) is int


def test_constraints_come_from_vesk_v1(probes):
    import vesk.v1
    out = probes.constraints(3)
    assert type(out) is list and len(out) == 3
    assert all(isinstance(c, vesk.v1.Constraint) for c in out)
    assert [c.id for c in out] == [0, 1, 2]
    assert [list(c.subscripts) for c in out] == [[0], [1], [2]]
    assert out[1].name == "c"


def install_maker(monkeypatch, name, maker):
    """Replaces the method that makes the objects: the stand-in's `_from_encoded`,
    or `from_bytes` for a package without it."""
    import vesk.v1
    if name == "from_bytes":
        monkeypatch.delattr(vesk.v1._Message, "_from_encoded")
    monkeypatch.setattr(vesk.v1.Constraint, name, staticmethod(maker))


@pytest.mark.parametrize("name", ["_from_encoded", "from_bytes"])
def test_constraints_hand_the_maker_one_bytes_object(probes, monkeypatch, name):
    calls = []

    def maker(*args, **kwargs):
        calls.append((args, kwargs))
        return None if len(calls) == 1 else args[0]

    install_maker(monkeypatch, name, maker)
    out = probes.constraints(2)
    assert out[0] is None and type(out[1]) is bytes
    assert all(len(args) == 1 and type(args[0]) is bytes and kwargs == {} for args, kwargs in calls)


@pytest.mark.parametrize("name", ["_from_encoded", "from_bytes"])
def test_a_failing_maker_ends_the_list(probes, monkeypatch, name):
    calls = []

    def maker(data):
        calls.append(data)
        if len(calls) == 2:
            raise KeyError("second")
        return data

    install_maker(monkeypatch, name, maker)
    with pytest.raises(KeyError, match="second"):
        probes.constraints(3)
    assert len(calls) == 2


def test_without_the_vesk_package(probes, monkeypatch):
    monkeypatch.setitem(sys.modules, "vesk.v1", None)
    assert probes.constraints(0) == []
    with pytest.raises(ImportError):
        probes.constraints(1)
