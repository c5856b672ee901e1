"""Instance data read from Python values (NumPy arrays, sequences, dicts) by the model's
data check, through the test probe `check_instance`."""
import numpy as np
import pytest

import tovelin

INTEGER, FLOAT = 0, 1

OBJECT_GRID = np.array([[1, 2, 3], [4, 5, 6]], dtype=object)

# (kind, dtype, lengths, value) -> checked value as text
READ = [
    ("tensor", INTEGER, (2, 3), OBJECT_GRID, "[2, 3] i1 i2 i3 i4 i5 i6"),
    ("tensor", INTEGER, (2, 3), np.asfortranarray(OBJECT_GRID), "[2, 3] i1 i2 i3 i4 i5 i6"),
    ("tensor", INTEGER, (3, 2), OBJECT_GRID.T, "[3, 2] i1 i4 i2 i5 i3 i6"),
    ("tensor", INTEGER, (2, 3), OBJECT_GRID[::-1, ::-1], "[2, 3] i6 i5 i4 i3 i2 i1"),
    ("tensor", INTEGER, (2, 2), np.array([[1, 2, 3, 4], [5, 6, 7, 8]], dtype=object)[:, ::2], "[2, 2] i1 i3 i5 i7"),
    ("tensor", INTEGER, (2, 0), np.empty((2, 0), dtype=object), "[2, 0]"),
    ("tensor", FLOAT, (2, 3), np.array([[1.5, 2, 3], [4, 5, 6]]), "[2, 3] f1.5 f2 f3 f4 f5 f6"),
    ("tensor", INTEGER, (None,), [1, 2, 3], "[3] i1 i2 i3"),
    ("tensor", INTEGER, (3,), range(3), "[3] i0 i1 i2"),
    ("jagged", INTEGER, (None, None), [[1], [2, 3]], "jagged 2 [[i1], [i2, i3]]"),
    ("element", FLOAT, (), 2**70, "f1180591620717411300000"),
    ("element", INTEGER, (), True, "i1"),
    ("element", FLOAT, (), np.float64(2.5), "f2.5"),
    ("element", FLOAT, (), np.array(3.5), "f3.5"),
    ("element", FLOAT, (), float("inf"), "finf"),
    ("dict", INTEGER, (), {"a": 1, "b": 2}, '{Prim(String("a")): i1, Prim(String("b")): i2}'),
    ("int_dict", INTEGER, (), {1: 1, 2.0: 2, 1.0: 3}, "{Prim(Integer(1)): i3, Prim(Integer(2)): i2}"),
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


@pytest.mark.parametrize("kind,dtype,lengths,value,cls,code,message", REFUSED)
def test_refused_values_raise_coded_conversion_errors(probes, kind, dtype, lengths, value, cls, code, message):
    with pytest.raises(cls) as info:
        probes.check_instance(kind, dtype, lengths, value)
    assert type(info.value) is cls
    assert info.value.error_code == code
    assert str(info.value) == message
