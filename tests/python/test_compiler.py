"""Compiling problems with instance data into VESK instances, end to end through `vesk.v1`."""
import itertools
import json
import math
import subprocess
import sys

import numpy as np
import pytest

import tovelin
import vesk.v1
from tovelin import Compiler, Problem

BINARY, INTEGER, CONTINUOUS = 1, 2, 3
EQUAL_TO_ZERO, LESS_OR_EQUAL_TO_ZERO = 1, 2
MINIMIZE, MAXIMIZE = 1, 2


def knapsack():
    p = Problem("knapsack", sense=tovelin.ProblemSense.MAXIMIZE)
    n = p.Length("N")
    v = p.Float("v", shape=(n,))
    w = p.Float("w", shape=(n,))
    cap = p.Float("W")
    x = p.BinaryVar("x", shape=(n,))
    p += (v * x).sum()
    p += p.Constraint("capacity", (w * x).sum() <= cap)
    return p


KNAPSACK_DATA = {"N": 3, "v": [3.0, 4.0, 5.0], "w": np.array([1.0, 2.0, 3.0]), "W": 4}


def dense_lp():
    p = Problem("dense_lp")
    m = p.Length("M")
    n = p.Length("N")
    a = p.Float("A", shape=(m, n))
    b = p.Float("b", shape=(m,))
    c = p.Float("c", shape=(n,))
    u = p.Float("u", shape=(n,))
    x = p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=u)
    p += (c * x).sum()
    p += p.Constraint("rows", lambda i: tovelin.sum(n, lambda j: a[i, j] * x[j]) >= b[i], domain=m)
    return p


LP_DATA = {"M": 2, "N": 2, "A": [[1.0, 2.0], [3.0, 4.0]], "b": [5.0, 6.0], "c": [1.0, 1.5], "u": [10.0, 20.0]}


def linear(function):
    """A linear function as ({id: coefficient}, constant)."""
    assert function.WhichOneof("function") == "linear", function
    return {t.id: t.coefficient for t in function.linear.terms}, function.linear.constant


def variables(instance):
    return [(d.id, d.kind, d.bound.lower, d.bound.upper, d.name, list(d.subscripts), dict(d.parameters))
            for d in instance.decision_variables]


def constraints(instance):
    return [(c.id, c.equality, linear(c.function), c.name, list(c.subscripts), dict(c.parameters))
            for c in instance.constraints]


def test_knapsack_instance():
    instance = Compiler.from_problem(knapsack(), KNAPSACK_DATA).eval_problem(knapsack())
    assert isinstance(instance, vesk.v1.Instance)
    assert instance.sense == MAXIMIZE
    assert variables(instance) == [
        (0, BINARY, 0.0, 1.0, "x", [0], {"subscripts": "[0]"}),
        (1, BINARY, 0.0, 1.0, "x", [1], {"subscripts": "[1]"}),
        (2, BINARY, 0.0, 1.0, "x", [2], {"subscripts": "[2]"}),
    ]
    assert linear(instance.objective) == ({0: 3.0, 1: 4.0, 2: 5.0}, 0.0)
    assert constraints(instance) == [
        (0, LESS_OR_EQUAL_TO_ZERO, ({0: 1.0, 1: 2.0, 2: 3.0}, -4.0), "capacity", [], {}),
    ]
    assert list(instance.named_functions) == []


def test_constraint_family_instance():
    p = dense_lp()
    instance = p.eval(LP_DATA)
    assert instance.sense == MINIMIZE
    assert variables(instance) == [
        (0, CONTINUOUS, 0.0, 10.0, "x", [0], {"subscripts": "[0]"}),
        (1, CONTINUOUS, 0.0, 20.0, "x", [1], {"subscripts": "[1]"}),
    ]
    assert linear(instance.objective) == ({0: 1.0, 1: 1.5}, 0.0)
    # x >= y is written y - x <= 0.
    assert constraints(instance) == [
        (0, LESS_OR_EQUAL_TO_ZERO, ({0: -1.0, 1: -2.0}, 5.0), "rows", [0], {"forall.0": "0"}),
        (1, LESS_OR_EQUAL_TO_ZERO, ({0: -3.0, 1: -4.0}, 6.0), "rows", [1], {"forall.0": "1"}),
    ]


def test_equality_and_fixed_variables():
    p = Problem("p")
    n = p.Length("N")
    x = p.IntegerVar("x", shape=(n,), lower_bound=-2, upper_bound=5)
    y = p.ContinuousVar("y", lower_bound=-1.5, upper_bound=1.5)
    p += x.sum() + 2 * y
    p += p.Constraint("balance", x.sum() == y)
    instance = p.eval({"N": 2}, fixed_variables={"x": {1: 3}, "y": True})
    assert variables(instance)[0][:4] == (0, INTEGER, -2.0, 5.0)
    fixed = {d.id: d.substituted_value for d in instance.decision_variables if d.HasField("substituted_value")}
    assert fixed == {1: 3.0, 2: 1.0}
    assert [c[:2] for c in constraints(instance)] == [(0, EQUAL_TO_ZERO)]


def test_ids_are_kept_by_one_compiler():
    p = knapsack()
    x = p.decision_vars["x"]
    p += p.Constraint("first", x.sum() >= 1)
    compiler = Compiler.from_problem(p, KNAPSACK_DATA)
    first, second = compiler.eval_problem(p), compiler.eval_problem(p)
    assert variables(first) == variables(second)
    assert constraints(first) == constraints(second)
    # Constraints are evaluated in name order.
    assert compiler.get_constraint_id_by_name("capacity") == {(): 0}
    assert compiler.get_constraint_id_by_name("first") == {(): 1}
    assert constraints(first)[1][:3] == (1, LESS_OR_EQUAL_TO_ZERO, ({0: -1.0, 1: -1.0, 2: -1.0}, 1.0))


def test_family_ids_are_kept_by_one_compiler():
    p = dense_lp()
    compiler = Compiler.from_problem(p, LP_DATA)
    assert constraints(compiler.eval_problem(p)) == constraints(compiler.eval_problem(p))
    assert compiler.get_constraint_id_by_name("rows") == {(0,): 0, (1,): 1}


def test_pruning_unused_decision_variables():
    p = knapsack()
    p.BinaryVar("unused", shape=(4,))
    data = KNAPSACK_DATA
    assert len(Compiler.from_problem(p, data).eval_problem(p).decision_variables) == 7
    pruned = Compiler.from_problem(p, data).eval_problem(p, prune_unused_dec_vars=True)
    assert [d.name for d in pruned.decision_variables] == ["x", "x", "x"]


@pytest.mark.parametrize("n", [10, 70000])
def test_a_pruned_variable_that_a_saved_named_function_reads_is_reported(n):
    # The last id is past the first block of marks the check reads at once.
    p = Problem("p")
    size = p.Length("N")
    x = p.BinaryVar("x", shape=(size,))
    p += x[0]
    p.NamedExpr("last", x[size - 1] + 0, save_in_vesk=True)
    with pytest.raises(tovelin.CompileError) as e:
        Compiler.from_problem(p, {"N": n}).eval_problem(p, prune_unused_dec_vars=True, constraint_detection=False)
    assert e.value.error_code == "E-CE0013"
    assert f"Undefined variable ID is used: VariableID({n - 1})" in str(e.value)


def test_detection_settings_are_accepted():
    p = knapsack()
    compiler = Compiler.from_problem(p, KNAPSACK_DATA)
    for setting in (None, True, False, tovelin.ConstraintDetectionConfig(), tovelin.ConstraintDetectionConfig.disable()):
        assert len(compiler.eval_problem(p, constraint_detection=setting).constraints) == 1
    with pytest.raises(TypeError) as e:
        compiler.eval_problem(p, constraint_detection=1)
    assert e.value.error_code == "E-CE0605"


def test_lookups():
    p = knapsack()
    compiler = Compiler.from_problem(p, KNAPSACK_DATA)
    with pytest.raises(tovelin.ModelingError) as e:
        compiler.get_constraint_id_by_name("capacity")
    assert e.value.error_code == "E-CE0301"
    assert "Unknown constraint name `capacity`: no matching constraint was found in the compiled model" in str(e.value)
    assert compiler.get_named_function_id_by_name("capacity") is None
    dv = compiler.get_decision_variable_by_name("x", [2])
    assert isinstance(dv, vesk.v1.DecisionVariable)
    assert (dv.id, dv.name, list(dv.subscripts)) == (2, "x", [2])
    assert compiler.get_decision_variable_by_name("x", (1,)).id == compiler.get_decision_variable_by_name("x", [1]).id
    compiler.eval_problem(p)
    assert compiler.get_constraint_id_by_name("capacity") == {(): 0}


def test_named_functions():
    p = Problem("p")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    v = p.Float("v", shape=(n,))
    total = p.NamedExpr("total", (v * x).sum(), save_in_vesk=True)
    p.NamedExpr("vec", v * x, save_in_vesk=True)
    p.NamedExpr("hidden", x.sum())
    p += total
    compiler = Compiler.from_problem(p, {"N": 2, "v": [1.0, 2.0]})
    assert compiler.get_named_function_id_by_name("total") is None
    first = compiler.eval_problem(p)
    ids = {name: compiler.get_named_function_id_by_name(name) for name in ("total", "vec")}
    assert list(ids["total"]) == [()] and list(ids["vec"]) == [(0,), (1,)]
    assert compiler.get_named_function_id_by_name("hidden") is None
    assert compiler.get_named_function_id_by_name("x") is None
    records = {(f.name, tuple(f.subscripts)): (f.id, dict(f.parameters), linear(f.function))
               for f in first.named_functions}
    assert records == {
        ("total", ()): (ids["total"][()], {"subscripts": "[]"}, ({0: 1.0, 1: 2.0}, 0.0)),
        ("vec", (0,)): (ids["vec"][(0,)], {"subscripts": "[0]"}, ({0: 1.0}, 0.0)),
        ("vec", (1,)): (ids["vec"][(1,)], {"subscripts": "[1]"}, ({1: 2.0}, 0.0)),
    }
    assert sorted(f.id for f in first.named_functions) == [0, 1, 2]
    # A second evaluation gives every record the same id.
    second = compiler.eval_problem(p)
    assert [(f.id, f.name, list(f.subscripts)) for f in second.named_functions] == \
        [(f.id, f.name, list(f.subscripts)) for f in first.named_functions]


@pytest.mark.parametrize("name, subscript, error, code, text", [
    ("y", None, tovelin.ModelingError, "E-CE0201",
     "Unknown decision variable name `y`.\n\nNo decision variable with this name is registered in the compiler."),
    ("x", [3], tovelin.ModelingError, "E-CE0203", "is not covered by the variable's domain"),
    ("x", "1", TypeError, None, "Can't extract `str` to `Vec`"),
    ("x", [1.5], TypeError, "E-TE0610", "A dictionary key must be an integer or a string, but got `float`"),
])
def test_lookup_errors(name, subscript, error, code, text):
    compiler = Compiler.from_problem(knapsack(), KNAPSACK_DATA)
    with pytest.raises(error) as e:
        compiler.get_decision_variable_by_name(name, subscript)
    assert type(e.value) is error
    if code:
        assert e.value.error_code == code
    assert text in str(e.value)


def test_eval_function_and_constraints():
    p = knapsack()
    compiler = Compiler.from_problem(p, KNAPSACK_DATA)
    x = p.decision_vars["x"]
    f = compiler.eval_function(x.sum() + 1)
    assert isinstance(f, vesk.v1.Function)
    assert linear(f) == ({0: 1.0, 1: 1.0, 2: 1.0}, 1.0)
    out = compiler.eval_constraints(p.Constraint("some", x.sum() >= 1))
    assert type(out) is list and len(out) == 1 and isinstance(out[0], vesk.v1.Constraint)
    assert (out[0].id, out[0].name, linear(out[0].function)) == (0, "some", ({0: -1.0, 1: -1.0, 2: -1.0}, 1.0))
    assert compiler.get_constraint_id_by_name("some") == {(): 0}
    with pytest.raises(TypeError) as e:
        compiler.eval_constraints(x)
    assert "while processing 'constraint'" in e.value.__notes__
    with pytest.raises(tovelin.TypeError):
        compiler.eval_function(x.sum() + p.Float("G"))


def test_eval_constraints_of_a_family():
    p = knapsack()
    compiler = Compiler.from_problem(p, KNAPSACK_DATA)
    x = p.decision_vars["x"]
    c = p.Constraint("each", lambda i: x[i] <= 1, domain=p.placeholders["N"])
    out = compiler.eval_constraints(c)
    assert type(out) is list and len(out) == 3
    assert [(k.id, list(k.subscripts)) for k in out] == [(0, [0]), (1, [1]), (2, [2])]
    assert compiler.get_constraint_id_by_name("each") == {(0,): 0, (1,): 1, (2,): 2}


def no_n(data):
    return {k: v for k, v in data.items() if k != "N"}


# instance data -> (class, code, text)
CONSTRUCTION_ERRORS = [
    (no_n(KNAPSACK_DATA), tovelin.CompileError, "E-CE0001", "Missing value for placeholder `N`"),
    (dict(KNAPSACK_DATA, z=1), tovelin.ModelingError, "E-CE0002",
     "Unknown instance data entry `z`; expected one of: `N`, `W`, `v`, `w`"),
    (dict(KNAPSACK_DATA, x=[1, 2, 3]), tovelin.ModelingError, "E-CE0004",
     "Instance data entry `x` conflicts with an existing decision variable of the same name."),
    (dict(KNAPSACK_DATA, v=[1.0, 2.0]), tovelin.TypeError, "E-TE0500", None),
    (dict(KNAPSACK_DATA, W="four"), tovelin.TypeError, "E-TE0500",
     "Could not convert value from Python object of type <class 'str'> to scalar"),
]


@pytest.mark.parametrize("data, error, code, text", CONSTRUCTION_ERRORS)
def test_construction_errors(data, error, code, text):
    with pytest.raises(error) as e:
        Compiler.from_problem(knapsack(), data)
    assert type(e.value) is error
    assert e.value.error_code == code
    if text:
        assert text in str(e.value)
    # The constructing call is the last frame.
    assert __file__ in str(e.value)


# An array without elements has its own lengths, whatever its element type; a list
# of no items has the declared ones where every length past the first is declared.
# (placeholder declared over N, its data with N = 0) -> its lengths, or the refusal's code
EMPTY_DATA = [
    (lambda p, n: p.Float("c", shape=(n, n)), np.zeros((0, 0)), (0, 0)),
    (lambda p, n: p.Float("c", shape=(n, n)), [], (0, 0)),
    (lambda p, n: p.Float("c", shape=(n, 3)), [], (0, 3)),
    (lambda p, n: p.Float("c", ndim=2), np.zeros((0, 3)), (0, 3)),
    (lambda p, n: p.Float("c", ndim=2), np.zeros((0, 3), dtype=bool), (0, 3)),
    (lambda p, n: p.Float("c", ndim=2), np.empty((0, 4), dtype=object), (0, 4)),
    (lambda p, n: p.Integer("c", shape=(n, 3)), np.zeros((0, 3), dtype=np.int32), (0, 3)),
    (lambda p, n: p.Natural("c", shape=(n, None)), np.zeros((0, 5)), (0, 5)),
    (lambda p, n: p.Binary("c", ndim=3), np.zeros((0, 2, 0), dtype=np.int8), (0, 2, 0)),
    (lambda p, n: p.Placeholder("c", dtype=int, shape=(n, n)), np.zeros((0, 0), dtype=int), (0, 0)),
    (lambda p, n: p.Placeholder("c", dtype=float, shape=(n, 2, 2)), [], (0, 2, 2)),
    (lambda p, n: p.Float("c", ndim=2, jagged=True), np.zeros((0, 3)), (0,)),
    (lambda p, n: p.Integer("c", shape=(n, None), jagged=True), [], (0,)),
    # Lengths other than the declared ones; a list whose later lengths nothing tells.
    (lambda p, n: p.Float("c", shape=(n,)), np.zeros((0, 0)), "E-TE0500"),
    (lambda p, n: p.Float("c", shape=(n, n)), np.zeros((0, 3)), "E-TE0500"),
    (lambda p, n: p.Float("c", ndim=2), [], "E-TE0503"),
    (lambda p, n: p.Float("c", shape=(n, None)), [], "E-TE0503"),
]


@pytest.mark.parametrize("declare, data, lengths", EMPTY_DATA)
def test_empty_arrays_are_read_with_their_lengths(declare, data, lengths):
    p = Problem("p")
    c = declare(p, p.Natural("N"))
    x = p.ContinuousVar("x", shape=(c.len_at(0),), lower_bound=0, upper_bound=1)
    p += tovelin.sum(c.len_at(0), lambda i: x[i])
    p += p.Constraint("rows", lambda i: x[i] <= 1, domain=c.len_at(0))
    if isinstance(lengths, str):
        with pytest.raises(tovelin.TypeError) as e:
            Compiler.from_problem(p, {"N": 0, "c": data})
        assert e.value.error_code == lengths
        return
    compiler = Compiler.from_problem(p, {"N": 0, "c": data})
    assert tuple(compiler.eval_function(c.len_at(k)).constant for k in range(len(lengths))) == lengths
    instance = compiler.eval_problem(p)
    assert (len(instance.decision_variables), len(instance.constraints)) == (0, 0)
    assert (instance.objective.WhichOneof("function"), instance.objective.constant) == ("constant", 0.0)


# fixed_variables -> (class, code, text)
FIXED_ERRORS = [
    ({"y": 1}, tovelin.ModelingError, "E-CE0017", "Unknown decision variable(s) in `fixed_variables`: "),
    ({"x": {5: 1}}, ValueError, "E-CE0018", "which is outside the"),
    ({"x": 1}, ValueError, "E-CE0020", "The scalar fixed value `1` is assigned to the non-scalar decision variable `x`"),
    ({"x": "one"}, TypeError, "E-CE0602",
     "A fixed variable must be given as an `int` or `float` for scalar variables, or as a dictionary mapping "
     "subscripts to numbers for indexed variables, but got `str`."),
    ({"x": {0: "one"}}, TypeError, "E-CE0600",
     "Each value in the dictionary fixing an indexed variable in `fixed_variables` must be an `int` or `float`, "
     "but got `str`."),
    ({"x": {1.5: 1}}, TypeError, "E-CE0601", "Invalid key of type `float` in the dictionary fixing an indexed"),
    ({"x": {(1.5,): 1}}, TypeError, "E-TE0610", "A dictionary key must be an integer or a string, but got `float`"),
    # The key 0 and the tuple (0,) name one element, which is fixed once.
    ({"x": {(0,): 1, 0: 0}}, ValueError, "E-CE0606",
     "The key `0` in the dictionary fixing an indexed variable in `fixed_variables` names an element that another "
     "key of the dictionary already fixes."),
    ({"x": {1: 1, (2,): 0, (1,): 1}}, ValueError, "E-CE0606", "The key `(1,)` in the dictionary fixing an indexed"),
    ({"x": {0: math.nan}}, tovelin.TypeError, "E-TE0500",
     "Could not convert value from the float `nan` to a number a model can hold"),
    # A complex value would lose its imaginary part.
    ({"x": {0: 1 + 2j}}, TypeError, "E-CE0600", "must be an `int` or `float`, but got `complex`."),
    ({"x": {0: np.complex128(1)}}, TypeError, "E-CE0600", "must be an `int` or `float`, but got `complex128`."),
]


@pytest.mark.parametrize("fixed, error, code, text", FIXED_ERRORS)
def test_fixed_variable_errors(fixed, error, code, text):
    with pytest.raises(error) as e:
        Compiler.from_problem(knapsack(), KNAPSACK_DATA, fixed_variables=fixed)
    assert type(e.value) is error
    assert e.value.error_code == code
    assert text in str(e.value)


def test_an_element_fixed_twice_is_named_in_the_message():
    with pytest.raises(ValueError) as e:
        Compiler.from_problem(knapsack(), KNAPSACK_DATA, fixed_variables={"x": {(0,): 1, 0: 0}})
    assert "Invalid key" not in str(e.value)
    assert e.value.__notes__ == ["while processing 'fixed_variables'"]


@pytest.mark.parametrize("fixed", [None, {"f": {(5, 6): 0.0}}], ids=["no fixed values", "a fixed value"])
def test_an_element_of_a_variable_keyed_by_integer_pairs_that_fails_its_bound_is_named_by_its_key(fixed):
    # No integer lies in [0.2, 0.8]: the first element fails, named by its pair of integers.
    p = Problem("p")
    E = p.Placeholder("E", dtype=(int, int), ndim=1)
    f = p.IntegerVar("f", dict_keys=tovelin.stream(E), lower_bound=0.2, upper_bound=0.8)
    p += tovelin.sum(E, lambda i, j: f[i, j])
    with pytest.raises(ValueError) as e:
        p.eval({"E": [(3, -4), (5, 6)]}, fixed_variables=fixed)
    assert e.value.error_code == "E-CE0205"
    assert "Invalid decision variable `f[3, -4]`: Bound for ID=0 is inconsistent to kind" in str(e.value)


def binary_x(p, n):
    return p.BinaryVar("x", shape=(n,))


# How another problem declares its variables -> the refusal of compiling it with a compiler built
# for one whose only variable is a binary `x` of shape (N,): (class, code, text)
FOREIGN_DECLARATIONS = [
    (lambda p, n: p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=7), ValueError, "E-CE0205",
     "Invalid decision variable `x`: the problem declares it otherwise than the problem this compiler was built "
     "from."),
    (lambda p, n: p.IntegerVar("x", shape=(n,), lower_bound=0, upper_bound=1), ValueError, "E-CE0205",
     "Invalid decision variable `x`"),
    (lambda p, n: p.BinaryVar("x", shape=(n, n)), ValueError, "E-CE0205", "Invalid decision variable `x`"),
    (lambda p, n: p.BinaryVar("x"), ValueError, "E-CE0205", "Invalid decision variable `x`"),
    (lambda p, n: (binary_x(p, n), p.BinaryVar("y")), tovelin.ModelingError, "E-CE0201",
     "Unknown decision variable name `y`."),
]


@pytest.mark.parametrize("declare, error, code, text", FOREIGN_DECLARATIONS)
def test_a_compiler_refuses_a_problem_declaring_its_variables_otherwise(declare, error, code, text):
    def problem(declare):
        p = Problem("p")
        n = p.Length("N")
        declare(p, n)
        return p

    compiler = Compiler.from_problem(problem(binary_x), {"N": 2})
    # The same declarations made again compile, with the compiler's ids.
    same = compiler.eval_problem(problem(binary_x))
    assert variables(same) == variables(problem(binary_x).eval({"N": 2}))
    with pytest.raises(error) as e:
        compiler.eval_problem(problem(declare))
    assert type(e.value) is error
    assert e.value.error_code == code
    assert text in str(e.value)


def declared_model(a=lambda p, n: p.Float("a", shape=(n,)), k=lambda p, n: p.Natural("k", less_than=n),
                   f=lambda p, a, k: p.NamedExpr("f", 2 * a[k]), more=lambda p, n, a: None):
    """A model with placeholders `a` and `k` and a named expression `f`, each made by the given
    function (None leaves it out); `more` adds declarations."""
    p = Problem("p")
    n = p.Length("N")
    x = p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=10)
    a_, k_ = a(p, n), k(p, n)
    if f is not None:
        f(p, a_, k_)
    more(p, n, a_)
    p += x.sum()
    return p


DECLARED_DATA = {"N": 3, "a": [1.0, 2.0, 3.0], "k": 1}
OTHERWISE = "of this problem is declared otherwise than in the problem this compiler was built from."
UNDECLARED = "of this problem is not declared in the problem this compiler was built from."

# How another problem declares its placeholders or named expressions -> the refusal of compiling it
# with a compiler built from `declared_model()`: (class, code, text)
FOREIGN_PARAMETERS = [
    (dict(a=lambda p, n: p.Integer("a", shape=(n,))), tovelin.ModelingError, "E-CE0022",
     "The placeholder `a` " + OTHERWISE),
    (dict(a=lambda p, n: p.Float("a", shape=(n, n))), tovelin.ModelingError, "E-CE0022",
     "The placeholder `a` " + OTHERWISE),
    (dict(a=lambda p, n: p.Float("a", dict_keys=n)), tovelin.ModelingError, "E-CE0022",
     "The placeholder `a` " + OTHERWISE),
    (dict(k=lambda p, n: p.Natural("k", less_than=n + 1)), tovelin.ModelingError, "E-CE0022",
     "The placeholder `k` " + OTHERWISE),
    (dict(more=lambda p, n, a: p.Float("b")), tovelin.ModelingError, "E-CE0022", "The placeholder `b` " + UNDECLARED),
    (dict(f=lambda p, a, k: p.NamedExpr("f", 3 * a[k])), tovelin.ModelingError, "E-CE0022",
     "The named expression `f` " + OTHERWISE),
    # A saved named expression the compiler lacks was an internal failure.
    (dict(more=lambda p, n, a: p.NamedExpr("g", a[0], save_in_vesk=True)), tovelin.ModelingError, "E-CE0022",
     "The named expression `g` " + UNDECLARED),
    # Decision variables are compared first, then placeholders, then named expressions.
    (dict(f=lambda p, a, k: p.NamedExpr("f", 3 * a[k]), more=lambda p, n, a: p.Float("b")), tovelin.ModelingError,
     "E-CE0022", "The placeholder `b` " + UNDECLARED),
    (dict(more=lambda p, n, a: (p.Float("b"), p.BinaryVar("y"))), tovelin.ModelingError, "E-CE0201",
     "Unknown decision variable name `y`."),
]


@pytest.mark.parametrize("changes, error, code, text", FOREIGN_PARAMETERS)
def test_a_compiler_refuses_a_problem_declaring_its_parameters_otherwise(changes, error, code, text):
    compiler = Compiler.from_problem(declared_model(), DECLARED_DATA)
    with pytest.raises(error) as e:
        compiler.eval_problem(declared_model(**changes))
    assert type(e.value) is error
    assert e.value.error_code == code
    assert text in str(e.value)


SAME_PARAMETERS = {
    "rebuilt by the same code": lambda: declared_model(),
    "read back from protobuf": lambda: tovelin.from_protobuf(declared_model().to_protobuf()),
    "described and saved otherwise": lambda: declared_model(
        a=lambda p, n: p.Float("a", shape=(n,), description="weights", latex=r"\alpha"),
        f=lambda p, a, k: p.NamedExpr("f", 2 * a[k], save_in_vesk=True)),
    "declaring fewer": lambda: declared_model(k=lambda p, n: None, f=None),
}


@pytest.mark.parametrize("make", SAME_PARAMETERS.values(), ids=SAME_PARAMETERS.keys())
def test_a_compiler_compiles_problems_declaring_its_parameters_alike(make):
    compiler = Compiler.from_problem(declared_model(), DECLARED_DATA)
    instance = compiler.eval_problem(make())
    assert variables(instance) == variables(declared_model().eval(DECLARED_DATA))


def scalar_values_problem():
    p = Problem("scalar_values")
    p.Integer("a")
    p.Float("c")
    p.ContinuousVar("y", lower_bound=0, upper_bound=1)
    return p


# expression of a, c and y -> its coefficient of y, for a = -2**63 and c = 2.5
SMALLEST = -(2**63)


@pytest.mark.parametrize("build, coefficient", [
    (lambda a, c, y: y * -a, 2.0**63),
    (lambda a, c, y: y * tovelin.neg(a), 2.0**63),
    (lambda a, c, y: y * tovelin.abs(a), 2.0**63),
    (lambda a, c, y: y * (0 - a), 2.0**63),
    (lambda a, c, y: y * tovelin.ceil(c), 3.0),
    (lambda a, c, y: y * tovelin.floor(-c), -3.0),
])
def test_integer_operators_at_the_ends_of_the_range(build, coefficient):
    p = scalar_values_problem()
    compiler = Compiler.from_problem(p, {"a": SMALLEST, "c": 2.5})
    a, c, y = p.placeholders["a"], p.placeholders["c"], p.decision_vars["y"]
    assert linear(compiler.eval_function(build(a, c, y))) == ({0: coefficient}, 0.0)


class Replayed:
    """A linear function with the arithmetic of a compiled one: each operation, in the order written,
    on every coefficient it reaches, so the compiled terms must equal these bit for bit."""

    def __init__(self, terms, constant=0.0):
        self.terms, self.constant = terms, constant

    def __add__(self, other):
        if not isinstance(other, Replayed):
            return Replayed(self.terms, self.constant + other)
        terms = dict(self.terms)
        for i, c in other.terms.items():
            terms[i] = terms[i] + c if i in terms else c
        return Replayed(terms, self.constant + other.constant)

    def __sub__(self, other):
        return self + other * -1 if isinstance(other, Replayed) else self + -other

    def __mul__(self, k):
        return Replayed({i: c * k for i, c in self.terms.items()}, self.constant * k)

    __rmul__ = __mul__


# Objectives grown one node at a time in a Python loop, as models build them.
GROWN_OBJECTIVES = {
    "add_scale_sub": lambda e, x, i: (e + 1) * 1 if i % 2 else e - x[i],
    "double_add": lambda e, x, i: 2 * e + x[i],
    "sub_scale": lambda e, x, i: (e - x[i]) * 1.5,
    "add_constant_add": lambda e, x, i: e + 3 + x[i],
    "scale_sub_add": lambda e, x, i: 0.5 * e - x[i] + 0.3,
    "sub_scaled": lambda e, x, i: e - (0.1 * i) * x[i],
}


@pytest.mark.parametrize("grow", GROWN_OBJECTIVES.values(), ids=GROWN_OBJECTIVES.keys())
@pytest.mark.parametrize("n", [20, 300])
def test_an_objective_grown_in_a_loop_keeps_every_coefficient_of_its_arithmetic(grow, n):
    p = Problem("grown")
    x = p.ContinuousVar("x", shape=(p.Natural("N"),), lower_bound=0, upper_bound=1)
    e, replayed = x[0], Replayed({0: 1.0})
    for i in range(1, n):
        e, replayed = grow(e, x, i), grow(replayed, {i: Replayed({i: 1.0})}, i)
    p += e
    instance = Compiler.from_problem(p, {"N": n}).eval_problem(p)
    assert linear(instance.objective) == (replayed.terms, replayed.constant)


@pytest.mark.parametrize("build, c, text", [
    (tovelin.ceil, 1e20, "100000000000000000000"),
    (tovelin.floor, 1e300, "1" + "0" * 300),
    (tovelin.floor, -math.inf, "-inf"),
])
def test_rounding_outside_the_integers_is_an_error(build, c, text):
    p = scalar_values_problem()
    compiler = Compiler.from_problem(p, {"a": 0, "c": c})
    with pytest.raises(Exception) as e:
        compiler.eval_function(p.decision_vars["y"] * build(p.placeholders["c"]))
    assert f"Value `{text}` is out of the valid range: 64-bit signed integers" in str(e.value)


@pytest.mark.parametrize("fold", [tovelin.sum, tovelin.prod, tovelin.max])
def test_a_decision_variable_is_not_a_set_to_fold(fold):
    # The naturals below a decision variable are unknown when compiling: the checker refuses.
    p = Problem("fold_of_a_variable")
    x = p.BinaryVar("x")
    with pytest.raises(tovelin.TypeError) as e:
        p.infer(fold(x))
    assert "`iteration as a set` is not supported for type `binary!`" in str(e.value)
    assert str(p.infer(fold(p.Natural("n")))) == "natural"


def test_missing_category_label():
    p = Problem("p")
    p.BinaryVar("y", dict_keys=p.CategoryLabel("L"))
    with pytest.raises(tovelin.CompileError) as e:
        Compiler.from_problem(p, {})
    assert e.value.error_code == "E-CE0003"
    assert "Missing value for category label `L`." in str(e.value)


def test_scalar_variable_with_subscripted_fixed_value():
    p = Problem("p")
    p.BinaryVar("b")
    with pytest.raises(ValueError) as e:
        Compiler.from_problem(p, {}, fixed_variables={"b": {(0,): 1}})
    assert e.value.error_code == "E-CE0021"


@pytest.mark.parametrize("call, argument", [
    (lambda p: Compiler.from_problem(p, [("N", 3)]), "instance_data"),
    (lambda p: Compiler.from_problem(p, {1: 3}), "instance_data"),
    (lambda p: Compiler.from_problem(p, KNAPSACK_DATA, fixed_variables=[1]), "fixed_variables"),
    (lambda p: Compiler.from_problem(3, KNAPSACK_DATA), "problem"),
    (lambda p: Compiler(p, KNAPSACK_DATA), "namespace"),
    (lambda p: p.eval([("N", 3)]), "instance_data"),
    (lambda p: Compiler.from_problem(p, KNAPSACK_DATA).eval_problem(p, prune_unused_dec_vars=1),
     "prune_unused_dec_vars"),
])
def test_argument_errors(call, argument):
    with pytest.raises(TypeError) as e:
        call(knapsack())
    assert f"while processing '{argument}'" in e.value.__notes__


def test_compiler_from_a_namespace():
    p = knapsack()
    compiler = Compiler(p.namespace(), KNAPSACK_DATA)
    assert type(compiler) is Compiler
    assert variables(compiler.eval_problem(p)) == variables(p.eval(KNAPSACK_DATA))


def test_without_the_vesk_package_ids_stay_registered(monkeypatch):
    p = knapsack()
    compiler = Compiler.from_problem(p, KNAPSACK_DATA)
    monkeypatch.setitem(sys.modules, "vesk.v1", None)
    with pytest.raises(ImportError):
        compiler.eval_problem(p)
    monkeypatch.undo()
    assert compiler.get_constraint_id_by_name("capacity") == {(): 0}


@pytest.mark.parametrize("detection", [None, False])
def test_without_the_vesk_package_a_failing_compile_reports_its_own_error(monkeypatch, detection):
    compiler = Compiler.from_problem(declared_model(), DECLARED_DATA)
    monkeypatch.setitem(sys.modules, "vesk.v1", None)
    with pytest.raises(tovelin.ModelingError) as e:
        compiler.eval_problem(declared_model(more=lambda p, n, a: p.Float("b")), constraint_detection=detection)
    assert e.value.error_code == "E-CE0022"


class InterruptedImport:
    """A finder that interrupts the import of `vesk.v1`, as Ctrl-C during it would."""

    def find_spec(self, name, path=None, target=None):
        if name == "vesk.v1":
            raise KeyboardInterrupt
        return None


@pytest.mark.parametrize("detection", [None, False])
def test_an_interrupted_import_of_the_vesk_package_stops_the_compile(monkeypatch, detection):
    # A new problem each time: the search runs, rather than reuse what an earlier one found.
    p = knapsack()
    expected = Compiler.from_problem(p, KNAPSACK_DATA).eval_problem(p, constraint_detection=detection)
    monkeypatch.delitem(sys.modules, "vesk.v1")
    monkeypatch.setattr(sys, "meta_path", [InterruptedImport(), *sys.meta_path])
    p = knapsack()
    with pytest.raises(KeyboardInterrupt):
        Compiler.from_problem(p, KNAPSACK_DATA).eval_problem(p, constraint_detection=detection)
    monkeypatch.undo()
    p = knapsack()
    again = Compiler.from_problem(p, KNAPSACK_DATA).eval_problem(p, constraint_detection=detection)
    assert again.to_bytes() == expected.to_bytes()


# A fresh process's first compile while another thread runs the import of `vesk.v1` (held until the
# compile has been interrupted): the compile waits for that import, and Ctrl-C meanwhile stops it.
WAITED_IMPORT = """
import importlib.machinery, signal, sys, threading, time
import tovelin
# A process started with SIGINT ignored (a background job) inherits that; Ctrl-C raises here.
signal.signal(signal.SIGINT, signal.default_int_handler)
detection = None if sys.argv[1] == "None" else False
class HeldImport:
    def __init__(self):
        self.inside, self.release = threading.Event(), threading.Event()
    def find_spec(self, name, path=None, target=None):
        if name != "vesk.v1":
            return None
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        self.loader, spec.loader = spec.loader, self
        return spec
    def create_module(self, spec):
        return self.loader.create_module(spec)
    def exec_module(self, module):
        self.inside.set()
        self.release.wait()
        self.loader.exec_module(module)
held = HeldImport()
sys.meta_path.insert(0, held)
importing = threading.Thread(target=lambda: __import__("vesk.v1"))
importing.start()
held.inside.wait()
main = threading.main_thread().ident
def interrupt_the_wait():
    def waiting():
        frame = sys._current_frames().get(main)
        while frame is not None and frame.f_code.co_name != "_lock_unlock_module":
            frame = frame.f_back
        return frame is not None
    while not waiting():
        time.sleep(0.001)
    signal.pthread_kill(main, signal.SIGINT)
    time.sleep(0.5)
    held.release.set()
def knapsack():
    p = tovelin.Problem("knapsack", sense=tovelin.ProblemSense.MAXIMIZE)
    n = p.Length("N")
    v = p.Float("v", shape=(n,))
    w = p.Float("w", shape=(n,))
    x = p.BinaryVar("x", shape=(n,))
    p += (v * x).sum()
    p += p.Constraint("capacity", (w * x).sum() <= 4)
    return p
data = {"N": 3, "v": [3.0, 4.0, 5.0], "w": [1.0, 2.0, 3.0]}
p = knapsack()
interrupter = threading.Thread(target=interrupt_the_wait)
interrupter.start()
try:
    tovelin.Compiler.from_problem(p, data).eval_problem(p, constraint_detection=detection)
    print("compiled")
except KeyboardInterrupt:
    print("interrupted")
interrupter.join()
importing.join()
p = knapsack()
print(len(tovelin.Compiler.from_problem(p, data).eval_problem(p, constraint_detection=detection).to_bytes()) > 0)
"""


@pytest.mark.parametrize("detection", [None, False])
def test_an_interrupt_while_another_thread_imports_the_vesk_package_stops_the_compile(detection):
    out = subprocess.run([sys.executable, "-c", WAITED_IMPORT, str(detection)], check=True, capture_output=True,
                         text=True, timeout=120).stdout
    assert out.split() == ["interrupted", "True"]


def test_signatures():
    import inspect
    assert str(inspect.signature(Compiler.from_problem)) == "(problem, instance_data, *, fixed_variables=None)"
    assert str(inspect.signature(Compiler.eval_problem)) == \
        "(self, /, problem, *, prune_unused_dec_vars=False, constraint_detection=None)"
    assert str(inspect.signature(Problem.eval)) == \
        "(self, /, instance_data, *, fixed_variables=None, prune_unused_dec_vars=False, constraint_detection=None)"
    assert Compiler.get_constraint_id_by_name.__doc__ == "Obtains a dictionary from subscript to constraint Id."


def test_evaluation_holds_the_compiler_exclusively(monkeypatch):
    p = knapsack()
    compiler = Compiler.from_problem(p, KNAPSACK_DATA)
    seen = []

    def from_encoded(data):
        # Called while eval_problem still holds the compiler.
        for call in (lambda: compiler.get_constraint_id_by_name("capacity"), lambda: compiler.eval_problem(p)):
            with pytest.raises(RuntimeError) as e:
                call()
            seen.append(str(e.value))
        return data

    monkeypatch.setattr(vesk.v1.Instance, "_from_encoded", staticmethod(from_encoded))
    assert type(compiler.eval_problem(p)) is bytes
    assert seen == ["Already mutably borrowed", "Already borrowed"]


def test_tensor_comparisons_families_over_pairs_and_quadratic_objectives():
    p = Problem("p")
    x = p.IntegerVar("x", shape=(2, 3), lower_bound=0, upper_bound=4)
    p += p.Constraint("grid", x <= 1)
    p += p.Constraint("pairs", lambda i, j: x[i, j] + x[j, i] >= 1,
                      domain=tovelin.product(tovelin.range(2), tovelin.range(2)))
    z = p.ContinuousVar("z", lower_bound=-1, upper_bound=1)
    p += z * z + 2 * z
    instance = p.eval({})
    assert variables(instance)[5] == (5, INTEGER, 0.0, 4.0, "x", [1, 2], {"subscripts": "[1,2]"})
    assert variables(instance)[6] == (6, CONTINUOUS, -1.0, 1.0, "z", [], {"subscripts": "[]"})
    # A tensor comparison gives one constraint per element, in row-major order,
    # each subscript also written as a forall parameter.
    assert constraints(instance)[:6] == [
        (k, LESS_OR_EQUAL_TO_ZERO, ({k: 1.0}, -1.0), "grid", [k // 3, k % 3],
         {"forall.0": str(k // 3), "forall.1": str(k % 3)}) for k in range(6)]
    assert constraints(instance)[6:] == [
        (6, LESS_OR_EQUAL_TO_ZERO, ({0: -2.0}, 1.0), "pairs", [0, 0], {"forall.0": "0", "forall.1": "0"}),
        (7, LESS_OR_EQUAL_TO_ZERO, ({1: -1.0, 3: -1.0}, 1.0), "pairs", [0, 1], {"forall.0": "0", "forall.1": "1"}),
        (8, LESS_OR_EQUAL_TO_ZERO, ({3: -1.0, 1: -1.0}, 1.0), "pairs", [1, 0], {"forall.0": "1", "forall.1": "0"}),
        (9, LESS_OR_EQUAL_TO_ZERO, ({4: -2.0}, 1.0), "pairs", [1, 1], {"forall.0": "1", "forall.1": "1"}),
    ]
    objective = instance.objective
    assert objective.WhichOneof("function") == "quadratic"
    q = objective.quadratic
    assert (list(q.rows), list(q.columns), list(q.values)) == ([6], [6], [1.0])
    assert {t.id: t.coefficient for t in q.linear.terms} == {6: 2.0}


def subscript_beyond(p):
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    p += x[p.Natural("K")]


def min_of_nothing(p):
    v = p.Float("v", shape=(p.Length("N"),))
    p += v.min() * p.BinaryVar("y")


def range_step_zero(p):
    x = p.BinaryVar("x", shape=(5,))
    p += tovelin.sum(tovelin.range(0, 5, p.Natural("S")), lambda i: x[i])


def divide_by_zero(p):
    p += p.BinaryVar("x") / p.Float("v")


def tensor_side_divides_by_zero(p):
    # The element of a tensor side that cannot become a linear term fails the
    # constraint with its own error.
    x = p.ContinuousVar("x", shape=(2,), lower_bound=0, upper_bound=1)
    p += p.Constraint("c", x / p.Float("v", shape=(2,)) <= 1)


def family_beyond(p):
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    p += p.Constraint("c", lambda i: x[i + 1] <= 1, domain=n)


# model, instance data -> (class, code, message, innermost frame)
EVALUATION_ERRORS = [
    (subscript_beyond, {"N": 3, "K": 3}, tovelin.ModelingError, "E-CE0008",
     "Index 3 is out of bounds for axis 0, which has size 3", "while evaluating expression `x[K]`"),
    (min_of_nothing, {"N": 0, "v": []}, ValueError, "E-CE0011", "`min` requires a non-empty collection.", None),
    (range_step_zero, {"S": 0}, ValueError, "E-CE0010", "The step of a range cannot be zero.", None),
    (divide_by_zero, {"v": 0}, ValueError, "E-TE0508", "Division by zero: `x0 / 0`", None),
    (tensor_side_divides_by_zero, {"v": [1.0, 0.0]}, ValueError, "E-TE0508", "Division by zero: `x1 / 0`", None),
    (family_beyond, {"N": 2}, tovelin.ModelingError, "E-CE0008", "Index 2 is out of bounds for axis 0, which has size 2",
     "while evaluating expression `x[1 + 1]`"),
]


@pytest.mark.parametrize("build, data, error, code, message, frame", EVALUATION_ERRORS)
def test_evaluation_errors(plain_terminal, build, data, error, code, message, frame):
    p = Problem("p")
    build(p)
    compiler = Compiler.from_problem(p, data)
    with pytest.raises(error) as e:
        compiler.eval_problem(p)
    assert type(e.value) is error
    assert e.value.error_code == code
    text = str(e.value)
    assert f"error[{code}] {message}" in text
    assert "    while evaluating problem `Problem(name=\"p\"" in text
    if frame is not None:
        assert frame in text


# A family body over the rows of J, which has rows 0 and 1 only -> the subscripts
# the out-of-bounds error shows for the element 2 of the domain
JAGGED_ROWS = [
    (lambda J, y, i: J[i, 0] * y[i] <= 1, "2, 0"),
    (lambda J, y, i: tovelin.sum(J[i], lambda a: a * y[i]) <= 1, "2"),
    (lambda J, y, i: J[i].len_at(0) * y[i] <= 1, "2"),
    (lambda J, y, i: tovelin.sum(J[i, 1:], lambda a: a * y[i]) <= 1, "2, 1:"),
    (lambda J, y, i: tovelin.sum(J[i, :], lambda a: a * y[i]) <= 1, "2, :"),
    (lambda J, y, i: J[i].sum() * y[i] <= 1, "2"),
    (lambda J, y, i: J[i].max() * y[i] <= 1, "2"),
    (lambda J, y, i: tovelin.sum(J[i].rows(), lambda a: a * y[i]) <= 1, "2"),
    (lambda J, y, i: tovelin.sum(J[i].indices(), lambda a: y[i]) <= 1, "2"),
    # Row 0 has no entry 1.
    (lambda J, y, i: tovelin.sum(J[:, 1], lambda a: a * y[i]) <= 1, ":, 1"),
]


@pytest.mark.parametrize("body, subscripts", JAGGED_ROWS)
def test_a_row_or_entry_the_jagged_data_lacks_is_out_of_bounds(body, subscripts):
    p = Problem("p")
    n = p.Length("N")
    J = p.Float("J", ndim=2, jagged=True)
    y = p.ContinuousVar("y", shape=(n,), lower_bound=0, upper_bound=1)
    p += p.Constraint("c", lambda i: body(J, y, i), domain=n)
    data = {"J": [[1.0], [2.0, 3.0]]}
    if subscripts != ":, 1":
        # The rows the data has compile.
        assert len(p.eval({**data, "N": 2}).constraints) == 2
    with pytest.raises(tovelin.ModelingError) as e:
        p.eval({**data, "N": 3})
    assert e.value.error_code == "E-CE0009"
    assert f"Subscript [{subscripts}] is out of bounds for the jagged array" in str(e.value)


def overflowing_constraint(p, y):
    p += p.Constraint("c", y[0] * 1e308 * 10 + y[1] <= 1)


def overflowing_family(p, y):
    p += p.Constraint("c", lambda i: y[i] * 1e308 * 10 <= 1, domain=tovelin.range(2))


def overflowing_family_sum(p, y):
    p += p.Constraint("c", lambda i: tovelin.sum(tovelin.range(2), lambda j: y[j] * 1e308 * 10) <= y[i], domain=2)


def overflowing_difference(p, y):
    # inf - inf would be NaN: the overflow is what is refused.
    p += p.Constraint("c", y[0] * 1e308 * 10 - y[0] * 1e308 * 10 <= 1)


def overflowing_sum(p, y):
    p += p.Constraint("c", y[0] * 1e308 + y[0] * 1e308 <= 1)


def overflowing_objective(p, y):
    p += y[0] * 1e308 * 1e10


def overflowing_product(p, y):
    p += (y[0] * 1e200 + y[1]) * (y[0] * 1e200 - y[1])


def overflowing_power(p, y):
    p += (y[0] * 1e200 + 1) ** 2


def grown(y, steps=80):
    """A chain built node by node, deeper than the flat row road, with a coefficient near the top of the range."""
    e = y[0] * 1e300
    for i in range(steps):
        e = (e + 1) * 1 if i % 2 else e - y[1]
    return e


def overflowing_deep_sum(p, y):
    p += grown(y) + y[0] * 1e308 + y[0] * 1e308


def overflowing_deep_difference(p, y):
    p += grown(y) * 1e8 - (y[0] * -1e308 + 1) * 1


def overflowing_deep_scale(p, y):
    p += 1e9 * grown(y)


def overflowing_deep_quotient(p, y):
    p += p.Constraint("c", grown(y) / 1e-9 <= 1)


def overflowing_sum_of_products(p, y):
    # Each product is finite; 1e308 + 1e308 for y[0] * y[1] is not.
    p += (y[0] * 1e154 + y[1] * 1e154) * (y[0] * 1e154 + y[1] * 1e154) * (y[0] * 2)


def overflowing_sum_of_products_times_zero(p, y):
    # The infinite coefficient meets a factor whose terms cancelled: inf * 0.
    p += (y[0] * 1e154 + y[1] * 1e154) * (y[0] * 1e154 + y[1] * 1e154) * (y[0] - y[0])


def nan_constant(p, y):
    p += 1 + 0 * tovelin.Expression(math.inf)


def nan_coefficient(p, y):
    p += y[0] + y[1] * 0 * tovelin.Expression(math.inf)


# model -> what the coefficient the instance cannot hold is
NON_FINITE_COEFFICIENTS = [
    (overflowing_constraint, "infinite"),
    (overflowing_family, "infinite"),
    (overflowing_family_sum, "infinite"),
    (overflowing_difference, "infinite"),
    (overflowing_sum, "infinite"),
    (overflowing_objective, "infinite"),
    (overflowing_product, "infinite"),
    (overflowing_power, "infinite"),
    (overflowing_deep_sum, "infinite"),
    (overflowing_deep_difference, "infinite"),
    (overflowing_deep_scale, "infinite"),
    (overflowing_deep_quotient, "infinite"),
    (overflowing_sum_of_products, "infinite"),
    (overflowing_sum_of_products_times_zero, "NaN"),
    (nan_constant, "NaN"),
    (nan_coefficient, "NaN"),
]


@pytest.mark.parametrize("build, problem", NON_FINITE_COEFFICIENTS)
def test_a_coefficient_that_is_not_finite_is_refused(build, problem):
    p = Problem("p")
    y = p.ContinuousVar("y", shape=(2,), lower_bound=0, upper_bound=1)
    build(p, y)
    for evaluate in (lambda: p.eval({}), lambda: Compiler.from_problem(p, {}).eval_problem(p)):
        with pytest.raises(ValueError) as e:
            evaluate()
        assert e.value.error_code == "E-TE0509"
        assert f"Invalid coefficient for the VESK instance: the coefficient is {problem}." in str(e.value)


@pytest.mark.parametrize("build", [
    lambda y: (y[0] * 1e308 + 1) * 1 + (y[0] * 1e308 - 1) * 1 + tovelin.ceil(y[0]),
    lambda y: grown(y) + y[0] * 1e308 * 1.5 + tovelin.ceil(y[0]),
    lambda y: (y[0] * 1e154 + y[1] * 1e154) * (y[0] * 1e154 + y[1] * 1e154) * tovelin.floor(y[1]),
], ids=["sum", "deep_sum", "product"])
def test_an_overflow_is_refused_after_the_other_parts_of_its_expression(build):
    # The sum or product overflows before its last part is lowered; that part's own error comes first.
    p = Problem("p")
    y = p.ContinuousVar("y", shape=(2,), lower_bound=0, upper_bound=1)
    p += build(y)
    for evaluate in (lambda: p.eval({}), lambda: Compiler.from_problem(p, {}).eval_problem(p)):
        with pytest.raises(tovelin.TypeError) as e:
            evaluate()
        assert e.value.error_code == "E-TE0500"
        assert "Could not convert value from an expression containing decision variables to a constant coefficient" in str(e.value)


def test_large_finite_coefficients_stay():
    p = Problem("p")
    y = p.ContinuousVar("y", shape=(2,), lower_bound=0, upper_bound=1)
    p += p.Constraint("c", y[0] * 1e300 * 10 + y[1] * 1e308 <= 1)
    assert linear(p.eval({}).constraints[0].function) == ({0: 1e301, 1: 1e308}, -1.0)


def add_sum_of_arrays(p, place, nested):
    n = p.Length("n")
    w = p.Float("w", shape=(n,))
    x = p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=1)
    e = tovelin.sum(n, lambda i: w * x[i])
    if nested:
        e = e.sum()  # a scalar, around the sum of arrays
    if place == "objective":
        p += e
    elif place == "setter":
        p.objective = e
    elif place == "constraint":
        p += p.Constraint("cap", e <= p.Float("C"))
    else:
        p += p.Constraint("caps", lambda k: e <= k, domain=n)


# A term, written twice at two places of the source: the evaluator keeps the value of
# a term it meets twice at one place, which the sums must not tell from the term written out.
TERMS_WRITTEN_TWICE = {
    "a product": (lambda a, x, y, i: tovelin.exp(a[i] / 4) * y[i],
                  lambda a, x, y, i: tovelin.exp(a[i] / 4) * y[i]),
    "a sum": (lambda a, x, y, i: tovelin.exp(a[i] / 4) * y[i] + x[1],
              lambda a, x, y, i: tovelin.exp(a[i] / 4) * y[i] + x[1]),
}


def state_body(p, body, n, family):
    """`body(i) <= 1` as a family over n, or body(0) as the objective and body(1) <= 1 as a row."""
    if family:
        p += p.Constraint("c", lambda i: body(i) <= 1, domain=n)
    else:
        p += body(0)
        p += p.Constraint("c", body(1) <= 1)
    return p


@pytest.mark.parametrize("place", ["entry", "factor"])
@pytest.mark.parametrize("family", [False, True], ids=["objective and row", "family"])
@pytest.mark.parametrize("term", sorted(TERMS_WRITTEN_TWICE))
def test_a_term_met_twice_compiles_as_the_term_written_out_twice(term, family, place):
    def model(shared):
        p = Problem("twice")
        n = p.Length("N")
        a = p.Float("A", shape=(n,))
        x = p.ContinuousVar("x", shape=(n,), lower_bound=-1, upper_bound=1)
        y = p.ContinuousVar("y", shape=(n,), lower_bound=-1, upper_bound=1)
        first, second = TERMS_WRITTEN_TWICE[term]

        def body(i):
            t = first(a, x, y, i)
            u = t if shared else second(a, x, y, i)
            if place == "factor":
                return 0.5 * t + (-0.25) * a[0] * x[0] + 3 * u
            return t + (-0.25) * a[0] * x[0] + u
        return state_body(p, body, n, family)

    data = {"N": 2, "A": [0.5, 1.0]}
    written_out = model(False)
    expected = written_out.eval(data).to_bytes()
    assert model(True).eval(data).to_bytes() == expected
    # The bytes of a problem keep one node for equal sub-terms.
    assert tovelin.from_protobuf(written_out.to_protobuf()).eval(data).to_bytes() == expected


# Forms holding a sum s = sum(x) three times, beside entries that leave a sum's flat road
# (a difference): s() gives the sum, either one value met at every place or a new sum each time.
SUMS_HELD_THRICE = {
    "under a subtraction": lambda s, a, x, w: s() - (a.roll(1) * x).sum() + s() + s(),
    "under a product by a constant": lambda s, a, x, w: (x[1] - w) + 3 * s() + s() - 0.5 * s(),
    "as a factor": lambda s, a, x, w: (x[1] - w) + s() * a[0] + s() + s() * -1,
    "beside a scaled difference": lambda s, a, x, w: (s() - (a.roll(1) * x).sum() + s() + 0.5 * (w - 2 * x[0])
                                                      + 3 * s()),
}


@pytest.mark.parametrize("templates", [True, False], ids=["row templates", "no row templates"])
@pytest.mark.parametrize("family", [False, True], ids=["objective and row", "family"])
@pytest.mark.parametrize("form", sorted(SUMS_HELD_THRICE))
def test_a_sum_met_again_compiles_as_the_sum_written_out(form, family, templates, probes):
    def model(shared):
        p = Problem("again")
        n = p.Length("N")
        a = p.Float("A", shape=(n,))
        x = p.ContinuousVar("x", shape=(n,), lower_bound=-1, upper_bound=1)
        w = p.ContinuousVar("w", lower_bound=-1, upper_bound=1)
        held = x.sum()

        def body(i):
            return SUMS_HELD_THRICE[form]((lambda: held) if shared else x.sum, a, x, w) + i
        return state_body(p, body, n, family)

    data = {"N": 2, "A": [-2.0, 1.0]}
    was = probes.set_row_templates(templates)
    try:
        written_out = model(False)
        expected = written_out.eval(data).to_bytes()
        assert model(True).eval(data).to_bytes() == expected
        # The bytes of a problem keep one node for equal sub-terms.
        assert tovelin.from_protobuf(written_out.to_protobuf()).eval(data).to_bytes() == expected
    finally:
        probes.set_row_templates(was)


def compound_growth(x, w):
    """b = sum(x), then b = b + r * b + x[t % 4] for 300 periods, r = 0.05 and every seventh
    period -1 (where terms cancel and come back): each level holds the one below twice."""
    b = x.sum()
    for t in range(300):
        b = b + (-1 if t % 7 == 3 else 0.05) * b + x[t % 4]
    return b


def doubled_sum(x, w):
    """(x[0] - w) + sum(x) doubled 40 times: 2^40 entries written out, whose shared parts stay whole."""
    e = (x[0] - w) + x.sum()
    for _ in range(40):
        e = e + e
    return e


@pytest.mark.parametrize("templates", [True, False], ids=["row templates", "no row templates"])
@pytest.mark.parametrize("family", [False, True], ids=["objective and row", "family"])
@pytest.mark.parametrize("growth", [compound_growth, doubled_sum], ids=lambda g: g.__name__)
def test_a_sum_grown_from_itself_compiles_as_its_bytes_round_trip(growth, family, templates, probes):
    p = Problem("grown")
    n = p.Length("N")
    x = p.ContinuousVar("x", shape=(n,), lower_bound=-1, upper_bound=1)
    w = p.ContinuousVar("w", lower_bound=-1, upper_bound=1)
    e = growth(x, w)
    if family:
        p += p.Constraint("f", lambda i: e + x[i] <= 1, domain=n)
    else:
        p += e
        p += p.Constraint("c", e - x[1] <= 1)
    data = {"N": 6}
    was = probes.set_row_templates(templates)
    try:
        built = p.eval(data).to_bytes()
        assert tovelin.from_protobuf(p.to_protobuf()).eval(data).to_bytes() == built
    finally:
        probes.set_row_templates(was)


@pytest.mark.parametrize("place", ["objective", "setter", "constraint", "family"])
@pytest.mark.parametrize("nested", [False, True], ids=["sum", "nested"])
def test_a_sum_of_arrays_is_a_type_error_when_built(place, nested):
    p = Problem("p")
    with pytest.raises(tovelin.TypeError) as e:
        add_sum_of_arrays(p, place, nested)
    assert e.value.error_code == "E-TE0004"
    if nested or place == "constraint":
        assert ("Could not match actual type `Array[n; float!]` with expected `float!` on an expression "
                "`sum(stream(n).map(lambda (i: natural): w * x[i]))`") in str(e.value)


# fixed_variables -> substituted values by decision-variable id
FIXED = [
    ({"x": {0: 1, (2,): 0}}, {0: 1.0, 2: 0.0}),
    ({"x": {np.int64(1): np.float64(1.0)}}, {1: 1.0}),
    ({"x": {}}, {}),
    ({}, {}),
    (None, {}),
]


@pytest.mark.parametrize("fixed, substituted", FIXED)
def test_fixed_variables(fixed, substituted):
    p = knapsack()
    instance = Compiler.from_problem(p, KNAPSACK_DATA, fixed_variables=fixed).eval_problem(p)
    assert {d.id: d.substituted_value for d in instance.decision_variables
            if d.HasField("substituted_value")} == substituted


def labelled():
    p = Problem("p")
    labels = p.CategoryLabel("L")
    y = p.BinaryVar("y", dict_keys=labels)
    cost = p.TotalDict("c", dtype=float, dict_keys=labels)
    p += tovelin.sum(labels, lambda l: cost[l] * y[l])
    p += p.Constraint("one", tovelin.sum(labels, lambda l: y[l]) == 1)
    p += p.Constraint("each", lambda l: y[l] <= 1, domain=labels)
    return p


LABELLED_DATA = {"L": ["a", 0, "b"], "c": {"a": 2.0, 0: 3.0, "b": 4.0}}


def test_variables_and_constraints_keyed_by_category_labels():
    instance = labelled().eval(LABELLED_DATA)
    assert variables(instance) == [
        (0, BINARY, 0.0, 1.0, "y", [0], {"subscripts": '["a"]'}),
        (1, BINARY, 0.0, 1.0, "y", [1], {"subscripts": "[0]"}),
        (2, BINARY, 0.0, 1.0, "y", [2], {"subscripts": '["b"]'}),
    ]
    assert linear(instance.objective) == ({0: 2.0, 1: 3.0, 2: 4.0}, 0.0)
    # Labels mixing texts and integers are numbered by their place in the label set, so no two collide.
    assert constraints(instance) == [
        (0, LESS_OR_EQUAL_TO_ZERO, ({0: 1.0}, -1.0), "each", [0], {"forall.0": '"a"'}),
        (1, LESS_OR_EQUAL_TO_ZERO, ({1: 1.0}, -1.0), "each", [1], {"forall.0": "0"}),
        (2, LESS_OR_EQUAL_TO_ZERO, ({2: 1.0}, -1.0), "each", [2], {"forall.0": '"b"'}),
        (3, EQUAL_TO_ZERO, ({0: 1.0, 1: 1.0, 2: 1.0}, -1.0), "one", [], {}),
    ]


# Of several fixed values outside the domain, the one named is that of the least
# key, however the table holding them is laid out (its size moves it).
@pytest.mark.parametrize("outside, text", [
    ({31: 1, 23: 0, 47: 1, 20: 0, 38: 1}, "The fixed value `0` is assigned to `x[20]`"),
    ({31: 1, (): 0.5, 47: 1, 20: 0}, "The scalar fixed value `0.5` is assigned to the non-scalar decision variable"),
    ({(40,): 1, (25,): 0, (33,): 1}, "The fixed value `0` is assigned to `x[25]`"),
])
def test_fixed_values_outside_the_domain_name_the_least_key(outside, text):
    p = Problem("p")
    n = p.Natural("N")
    x = p.BinaryVar("x", shape=(n,))
    p += x[0]
    for inside in range(16):
        fixed = {**{i: 0 for i in range(inside)}, **outside}
        with pytest.raises(ValueError) as e:
            Compiler.from_problem(p, {"N": 16}, fixed_variables={"x": fixed})
        assert text in str(e.value)


def test_labels_as_subscripts_and_fixed_keys():
    p = labelled()
    compiler = Compiler.from_problem(p, LABELLED_DATA, fixed_variables={"y": {"b": 1, (0,): 0}})
    assert compiler.get_decision_variable_by_name("y", ["b"]).substituted_value == 1.0
    assert compiler.get_decision_variable_by_name("y", [0]).id == 1
    compiler.eval_problem(p)
    assert compiler.get_constraint_id_by_name("each") == {("a",): 0, (0,): 1, ("b",): 2}
    with pytest.raises(ValueError) as e:
        Compiler.from_problem(p, LABELLED_DATA, fixed_variables={"y": {"z": 1}})
    assert e.value.error_code == "E-CE0018"


@pytest.mark.parametrize("edges, subscripts", [
    # A position whose first key is an integer label and a later one a text: numbered by first occurrence.
    ([(1, 0), (0, "b")], [[1, 0], [0, 1]]),
    ([(0, "b"), ("a", 1)], [[0, 0], [1, 1]]),
    # Integers alone keep their values; a text first numbers the integers after it too.
    ([(1, 0), (0, 1)], [[1, 0], [0, 1]]),
    ([("b", 1), (0, 1)], [[0, 1], [1, 1]]),
])
def test_variables_keyed_by_pairs_of_mixed_labels(edges, subscripts):
    p = Problem("p")
    labels = p.CategoryLabel("L")
    pairs = p.Placeholder("E", dtype=(labels, labels), ndim=1)
    f = p.ContinuousVar("f", dict_keys=tovelin.stream(pairs), lower_bound=0, upper_bound=1)
    p += tovelin.sum(pairs, lambda i, j: f[i, j])
    instance = Compiler.from_problem(p, {"L": ["a", 0, "b", 1], "E": edges}).eval_problem(p)
    assert [list(d.subscripts) for d in instance.decision_variables] == subscripts
    assert linear(instance.objective) == ({0: 1.0, 1: 1.0}, 0.0)


# (labels, each label's integer subscript): integers alone keep their values, texts
# alone their positions; labels mixing both are all numbered by their positions,
# whether or not an integer equals a text's position.
LABEL_NUMBERS = [
    ([3, 1], [3, 1]),
    (["b", "a"], [0, 1]),
    (["a", 0], [0, 1]),
    ([5, 7, "x"], [0, 1, 2]),
]


@pytest.mark.parametrize("keys", ["V", "V, V", "N, V", "V, N"])
@pytest.mark.parametrize("labels, numbers", LABEL_NUMBERS)
def test_variables_keyed_by_labels_have_distinct_integer_subscripts(labels, numbers, keys):
    p = Problem("p")
    v, n = p.CategoryLabel("V"), p.Natural("N")
    label, length = (v, labels, numbers), (n, range(2), range(2))
    axes = {"V": [label], "V, V": [label, label], "N, V": [length, label], "V, N": [label, length]}[keys]
    one = len(axes) == 1
    g = p.BinaryVar("g", dict_keys=v if one else tuple(axis for axis, _, _ in axes))
    # A family over the same keys numbers its subscripts its own way, also without two alike.
    p += p.Constraint("c", lambda *k: g[k[0] if one else k] <= 1,
                      domain=v if one else tovelin.product(*(axis for axis, _, _ in axes)))
    instance = p.eval({"V": labels, "N": 2})
    expected = {json.dumps(list(key), separators=(",", ":")): list(number) for key, number in
                zip(itertools.product(*(values for _, values, _ in axes)),
                    itertools.product(*(numbers for _, _, numbers in axes)))}
    assert {d.parameters["subscripts"]: list(d.subscripts) for d in instance.decision_variables} == expected
    assert len({tuple(d.subscripts) for d in instance.decision_variables}) == len(expected)
    assert len({tuple(c.subscripts) for c in instance.constraints}) == len(instance.constraints) == len(expected)


def flow(keyed=True):
    """Flow conservation over nodes; `keyed=False` writes the filters so that each is a scan of the arcs."""
    p = Problem("flow")
    nodes = p.Natural("V")
    arcs = p.Natural("A")
    head = p.Natural("head", shape=(arcs,))
    tail = p.Natural("tail", shape=(arcs,))
    b = p.Float("b", shape=(nodes,))
    f = p.ContinuousVar("f", shape=(arcs,), lower_bound=0, upper_bound=math.inf)
    p += tovelin.sum(arcs, lambda a: f[a])

    def through(end, v):
        pred = (lambda a: end[a] == v) if keyed else (lambda a: end[a] + 0 == v + 0)
        return tovelin.sum(tovelin.map(lambda a: f[a], tovelin.stream(tovelin.filter(pred, arcs))))

    p += p.Constraint("flow", lambda v: through(head, v) - through(tail, v) == b[v], domain=nodes)
    return p


FLOW_DATA = {"V": 5, "A": 8, "tail": [0, 1, 2, 3, 4, 0, 3, 3], "head": [1, 2, 3, 4, 0, 2, 1, 0],
             "b": [1.0, 0.0, -2.0, 0.0, 1.0]}


def test_flow_conservation_compiles_to_the_same_bytes_through_the_index_as_by_scanning():
    import hashlib

    keyed, scanned = flow(), flow(keyed=False)
    data = Compiler.from_problem(keyed, FLOW_DATA).eval_problem(keyed).to_bytes()
    assert Compiler.from_problem(scanned, FLOW_DATA).eval_problem(scanned).to_bytes() == data
    # The bytes that the scan wrote before the index existed.
    assert hashlib.sha256(data).hexdigest() == "2dee5e6592333d7919375bbce496ea13f78cf93bbb80c6edbad5773de18ae9d3"
    instance = vesk.v1.Instance.from_bytes(data)
    rows = [linear(c.function) for c in instance.constraints]
    # Node 3: arc 2 enters; arcs 3, 6 and 7 leave.
    assert rows[3] == ({2: 1.0, 3: -1.0, 6: -1.0, 7: -1.0}, 0.0)


def test_an_evaluated_instance_decodes_on_first_use():
    p = dense_lp()
    instance = Compiler.from_problem(p, LP_DATA).eval_problem(p)
    assert type(instance) is vesk.v1.Instance
    assert object.__getattribute__(instance, "_message") is None
    encoded = object.__getattribute__(instance, "_encoded")
    eager = vesk.v1.Instance.from_bytes(bytearray(encoded))
    assert variables(instance) == variables(eager) and constraints(instance) == constraints(eager)
    assert instance == eager and instance.to_bytes() == eager.to_bytes()


# Bounds by declaration: (variable, data, (lower, upper) of each element in id order).
BOUND_CASES = [
    (lambda p, n: p.ContinuousVar("x", shape=(n,), lower_bound=1, upper_bound=2.5), {}, [(1.0, 2.5)] * 3),
    (lambda p, n: p.ContinuousVar("x", shape=(n,), lower_bound=-math.inf, upper_bound=math.inf), {},
     [(-math.inf, math.inf)] * 3),
    (lambda p, n: p.ContinuousVar("x", shape=(n,), lower_bound=p.Float("L", shape=(n,)), upper_bound=5),
     {"L": [-math.inf, 0.5, 1.0]}, [(-math.inf, 5.0), (0.5, 5.0), (1.0, 5.0)]),
    (lambda p, n: p.IntegerVar("x", shape=(n,), lower_bound=p.Float("L", shape=(n,)), upper_bound=math.inf),
     {"L": [-math.inf] * 3}, [(-math.inf, math.inf)] * 3),
    (lambda p, n: p.ContinuousVar("x", shape=(n, 2), lower_bound=0, upper_bound=p.Float("U", shape=(n, 2))),
     {"U": [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]}, [(0.0, float(u)) for u in range(1, 7)]),
]


@pytest.mark.parametrize("declare, data, expected", BOUND_CASES)
def test_variable_bounds_per_element(declare, data, expected):
    p = Problem("bounds")
    n = p.Length("N")
    x = declare(p, n)
    p += x.sum()
    data = {"N": 3, **data}
    for instance in (Compiler.from_problem(p, data).eval_problem(p), p.eval(data)):
        assert [(d.bound.lower, d.bound.upper) for d in instance.decision_variables] == expected


def test_variable_bound_error_names_the_bound():
    p = Problem("bounds")
    n = p.Length("N")
    x = p.ContinuousVar("x", shape=(n,), lower_bound=p.Float("L", shape=(n,)), upper_bound=1)
    p += x.sum()
    with pytest.raises(tovelin.ModelingError, match="E-CE0204") as raised:
        Compiler.from_problem(p, {"N": 3, "L": [0.0, 2.0, 0.0]})
    assert "Invalid bound for a decision variable" in str(raised.value)
