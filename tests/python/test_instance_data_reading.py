"""Instance data read from Python values (NumPy arrays, sequences, dicts) by the model's
data check, through the test probe `check_instance`."""
import collections.abc

import numpy as np
import pytest

import tovelin

INTEGER, FLOAT, BINARY, NATURAL = 0, 1, 2, 3

OBJECT_GRID = np.array([[1, 2, 3], [4, 5, 6]], dtype=object)


class Backwards(list):
    """A list whose iteration is its own: its items are read as it gives them."""

    def __iter__(self):
        return reversed(self)


class Name(str):
    pass


class OwnBase(np.ndarray):
    """An array whose `base` is its own: the array under it is NumPy's to tell."""

    @property
    def base(self):
        return self


class Three:
    """An integer key by its index, which Python keeps apart from the integer itself."""

    def __index__(self):
        return 3


# (kind, dtype, lengths, value) -> checked value as text
READ = [
    ("tensor", INTEGER, (2, 3), OBJECT_GRID, "[2, 3] i1 i2 i3 i4 i5 i6"),
    ("tensor", INTEGER, (2, 3), np.asfortranarray(OBJECT_GRID), "[2, 3] i1 i2 i3 i4 i5 i6"),
    ("tensor", INTEGER, (3, 2), OBJECT_GRID.T, "[3, 2] i1 i4 i2 i5 i3 i6"),
    ("tensor", INTEGER, (2, 3), OBJECT_GRID[::-1, ::-1], "[2, 3] i6 i5 i4 i3 i2 i1"),
    ("tensor", INTEGER, (2, 2), np.array([[1, 2, 3, 4], [5, 6, 7, 8]], dtype=object)[:, ::2], "[2, 2] i1 i3 i5 i7"),
    ("tensor", INTEGER, (2, 0), np.empty((2, 0), dtype=object), "[2, 0]"),
    ("tensor", FLOAT, (2,), np.array([1.5, 2, 3]).view(OwnBase)[::2], "[2] f1.5 f3"),
    ("tensor", INTEGER, (2,), np.array([1, 2, 3], dtype=object).view(OwnBase)[::2], "[2] i1 i3"),
    ("tensor", FLOAT, (2, 3), np.array([[1.5, 2, 3], [4, 5, 6]]), "[2, 3] f1.5 f2 f3 f4 f5 f6"),
    ("tensor", INTEGER, (None,), [1, 2, 3], "[3] i1 i2 i3"),
    ("tensor", INTEGER, (3,), range(3), "[3] i0 i1 i2"),
    ("tensor", INTEGER, (None,), (1, 2, 3), "[3] i1 i2 i3"),
    ("tensor", INTEGER, (None,), Backwards([1, 2, 3]), "[3] i3 i2 i1"),
    ("dict", INTEGER, (), {Name("a"): 1, "b": 2}, '{Prim(String("a")): i1, Prim(String("b")): i2}'),
    ("jagged", INTEGER, (None, None), [[1], [2, 3]], "jagged 2 [[i1], [i2, i3]]"),
    ("element", FLOAT, (), 2**70, "f1180591620717411300000"),
    ("element", INTEGER, (), True, "i1"),
    ("element", FLOAT, (), np.float64(2.5), "f2.5"),
    ("element", FLOAT, (), np.array(3.5), "f3.5"),
    ("element", FLOAT, (), float("inf"), "finf"),
    # Integers are exact: within 64 bits as integers, beyond only as the float equal to them.
    ("element", INTEGER, (), 2**63 - 1, "i9223372036854775807"),
    ("element", NATURAL, (), 2**53 + 1, "i9007199254740993"),
    ("element", FLOAT, (), 2**53 + 1, "i9007199254740993"),
    ("element", FLOAT, (), -(2**63), "i-9223372036854775808"),
    ("element", FLOAT, (), 2**64, "f18446744073709552000"),
    ("tensor", INTEGER, (2,), np.array([2**62 + 1, -(2**62) - 1], dtype=np.int64), "[2] i4611686018427387905 i-4611686018427387905"),
    ("dict", INTEGER, (), {"a": 1, "b": 2}, '{Prim(String("a")): i1, Prim(String("b")): i2}'),
    ("int_dict", INTEGER, (), {1: 1, 2.0: 2, 1.0: 3}, "{Prim(Integer(1)): i3, Prim(Integer(2)): i2}"),
    # A key met again once converted keeps its first place and takes the later value.
    ("int_dict", INTEGER, (), {3: 1, 4: 2, Three(): 5}, "{Prim(Integer(3)): i5, Prim(Integer(4)): i2}"),
    ("tuple_dict", INTEGER, (), {(1, "a"): 1, (1, "b"): 2, (0, "a"): 3},
     '{Tuple([Integer(1), String("a")]): i1, Tuple([Integer(1), String("b")]): i2, Tuple([Integer(0), String("a")]): i3}'),
    ("tuple_dict", INTEGER, (), {(1, "a"): 1, (Three(), "a"): 2, (1, Name("a")): 4},
     '{Tuple([Integer(1), String("a")]): i4, Tuple([Integer(3), String("a")]): i2}'),
]


@pytest.mark.parametrize("kind,dtype,lengths,value,text", READ)
def test_values_read_in_logical_order(probes, kind, dtype, lengths, value, text):
    assert probes.check_instance(kind, dtype, lengths, value) == text


# (kind, dtype, lengths, value) -> (exception class, code, message)
REFUSED = [
    ("element", FLOAT, (), np.array([1.5, 2.0]), tovelin.TypeError, "E-TE0500",
     "Could not convert value from Tensor with shape [2] to scalar"),
    ("element", FLOAT, (), float("nan"), tovelin.TypeError, "E-TE0500",
     "Could not convert value from the float `nan` to a number a model can hold"),
    ("element", FLOAT, (), "x", tovelin.TypeError, "E-TE0500",
     "Could not convert value from Python object of type <class 'str'> to scalar"),
    ("int_dict", INTEGER, (), {1e20: 1, 1e21: 2}, ValueError, "E-TE0501",
     "Value `100000000000000000000` is out of the valid range: dictionary keys are 64-bit signed integers"),
    ("int_dict", INTEGER, (), {2.5: 1}, tovelin.TypeError, "E-TE0500",
     "Could not convert value from Python key of type <class 'float'> to dict key"),
    ("int_dict", INTEGER, (), {(1, 1.5): 2}, tovelin.TypeError, "E-TE0500",
     "Could not convert value from tuple element to dict key element"),
    ("int_dict", INTEGER, (), {(1, 1e30): 2}, ValueError, "E-TE0501",
     "Value `1000000000000000000000000000000` is out of the valid range: dictionary keys are 64-bit signed "
     "integers"),
    ("int_dict", INTEGER, (), {None: 1}, tovelin.TypeError, "E-TE0500",
     "Could not convert value from Python key of type <class 'NoneType'> to dict key"),
    ("dict", INTEGER, (), [1, 2], tovelin.TypeError, "E-TE0500",
     "Could not convert value from Python object of type <class 'list'> to dict"),
]

EXACT_RANGE = "signed 64-bit integers, or integers that a 64-bit float holds exactly"
SIGNED_RANGE = "signed 64-bit integers"
# An integer that no model number holds is named, never rounded to a neighbour;
# where only integers are taken, one that only a float holds is named as well.
for _kind, _dtype, _lengths, _value, _text, _range in [
    ("element", NATURAL, (), 2**64 - 1, "18446744073709551615", SIGNED_RANGE),
    ("element", INTEGER, (), 2**63 + 1, "9223372036854775809", SIGNED_RANGE),
    ("element", INTEGER, (), 2**63, "9223372036854775808", SIGNED_RANGE),
    ("element", INTEGER, (), -(2**64), "-18446744073709551616", SIGNED_RANGE),
    ("element", NATURAL, (), 2**64, "18446744073709551616", SIGNED_RANGE),
    ("element", FLOAT, (), -(2**63) - 1, "-9223372036854775809", EXACT_RANGE),
    ("element", FLOAT, (), np.uint64(2**64 - 1), "18446744073709551615", EXACT_RANGE),
    ("element", FLOAT, (), 10**400 + 1, "1" + "0" * 399 + "1", EXACT_RANGE),
    ("tensor", NATURAL, (None,), [1, 2**64 - 1], "18446744073709551615", SIGNED_RANGE),
    ("tensor", INTEGER, (None,), [1, 2**63], "9223372036854775808", SIGNED_RANGE),
    ("int_dict", INTEGER, (), {2**64 - 1: 1}, "18446744073709551615", EXACT_RANGE),
    ("int_dict", INTEGER, (), {(1, 2**64 - 1): 1}, "18446744073709551615", EXACT_RANGE),
]:
    REFUSED.append((_kind, _dtype, _lengths, _value, ValueError, "E-TE0501",
                    f"Value `{_text}` is out of the valid range: {_range}"))

# Complex numbers and byte strings have float conversions or items that are not
# their values: refused like Python's `complex`.
for _kind, _dtype, _lengths, _value, _from, _to in [
    ("tensor", INTEGER, (None,), np.array([1 + 5j, 2]), "<class 'numpy.complex128'>", "scalar"),
    ("tensor", FLOAT, (None,), np.array([1 + 5j, 2], dtype=np.complex64), "<class 'numpy.complex64'>", "scalar"),
    ("element", FLOAT, (), np.complex64(1 + 0j), "<class 'numpy.complex64'>", "scalar"),
    ("element", FLOAT, (), 1 + 5j, "<class 'complex'>", "scalar"),
    ("tensor", FLOAT, (None,), b"ab", "<class 'bytes'>", "vector"),
    ("tensor", FLOAT, (None,), bytearray(b"ab"), "<class 'bytearray'>", "vector"),
    ("tensor", FLOAT, (None,), np.array([b"12", b"3"]), "<class 'numpy.bytes_'>", "scalar"),
    ("tensor", FLOAT, (None,), np.array(["12", "3"]), "<class 'numpy.str_'>", "scalar"),
]:
    REFUSED.append((_kind, _dtype, _lengths, _value, tovelin.TypeError, "E-TE0500",
                    f"Could not convert value from Python object of type {_from} to {_to}"))


@pytest.mark.parametrize("kind,dtype,lengths,value,cls,code,message", REFUSED)
def test_refused_values_raise_coded_conversion_errors(probes, kind, dtype, lengths, value, cls, code, message):
    with pytest.raises(cls) as info:
        probes.check_instance(kind, dtype, lengths, value)
    assert type(info.value) is cls
    assert info.value.error_code == code
    assert str(info.value) == message


class Lookups(collections.abc.Sequence):
    """A sequence whose second item cannot be looked up: its iteration raises."""

    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i == 1:
            raise KeyError("no item 1")
        if i > 1:
            raise IndexError(i)
        return 1


class Unsized(list):
    def __len__(self):
        raise OSError("no length")


class Uniterable(list):
    def __iter__(self):
        raise ValueError("no iteration")


# A sequence whose own code raises while its items are taken (its iteration,
# its length, its `__iter__`) raises that error as it was raised, as list() does;
# it is no refusal of the sequence.
RAISED = [
    ("tensor", INTEGER, (None,), Lookups(), KeyError, "'no item 1'"),
    ("tensor", INTEGER, (None,), Unsized([1, 2]), OSError, "no length"),
    ("tensor", INTEGER, (None,), Uniterable([1, 2]), ValueError, "no iteration"),
    ("int_dict", INTEGER, (), {Lookups(): 1}, KeyError, "'no item 1'"),
]


@pytest.mark.parametrize("kind,dtype,lengths,value,cls,message", RAISED)
def test_errors_raised_while_a_sequence_is_read_are_raised(probes, kind, dtype, lengths, value, cls, message):
    with pytest.raises(cls) as info:
        probes.check_instance(kind, dtype, lengths, value)
    assert type(info.value) is cls
    assert str(info.value) == message
