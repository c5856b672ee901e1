"""tovelin.is_same on problems and constraints: built alike means the same."""

import pytest

import tovelin


def knapsack(description="Pick items.", capacity_sense="<=", extra_constraint=False, sense=None):
    problem = tovelin.Problem("knapsack", sense=sense or tovelin.ProblemSense.MAXIMIZE, description=description)
    n = problem.Length("N")
    value = problem.Float("v", shape=(n,), description="value")
    weight = problem.Float("w", shape=(n,))
    capacity = problem.Float("W")
    take = problem.BinaryVar("x", shape=(n,))
    problem += (value * take).sum()
    load = (weight * take).sum()
    problem += problem.Constraint("capacity", load <= capacity if capacity_sense == "<=" else load >= capacity)
    if extra_constraint:
        problem += problem.Constraint("each", lambda i: take[i] <= 1, domain=tovelin.range(n))
    return problem


@pytest.mark.parametrize(
    "other, same",
    [
        (lambda: knapsack(), True),
        (lambda: knapsack(description="Pick other items."), False),
        (lambda: knapsack(description=None), False),
        (lambda: knapsack(capacity_sense=">="), False),
        (lambda: knapsack(extra_constraint=True), False),
        (lambda: knapsack(sense=tovelin.ProblemSense.MINIMIZE), False),
    ],
)
def test_problems_built_alike_are_the_same(other, same):
    assert tovelin.is_same(knapsack(), other()) is same
    assert tovelin.is_same([knapsack()], [other()]) is same


def test_declaration_descriptions_play_no_part_but_declarations_do():
    a, b = knapsack(), knapsack()
    b.Float("extra")
    assert tovelin.is_same(a, b) is False
    c = tovelin.Problem("knapsack", sense=tovelin.ProblemSense.MAXIMIZE, description="Pick items.")
    n = c.Length("N", description="the number of items")
    value = c.Float("v", shape=(n,), description="another text")
    weight = c.Float("w", shape=(n,))
    capacity = c.Float("W")
    take = c.BinaryVar("x", shape=(n,), description="taken")
    c += (value * take).sum()
    c += c.Constraint("capacity", (weight * take).sum() <= capacity)
    assert tovelin.is_same(a, c) is True


def test_constraints_compare_by_name_body_and_description():
    p = tovelin.Problem("p")
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=10)
    n = p.Length("N")
    y = p.ContinuousVar("y", shape=(n,), lower_bound=0, upper_bound=1)
    first = p.Constraint("c", x <= 1)
    assert tovelin.is_same(first, p.Constraint("c", x <= 1)) is True
    assert tovelin.is_same(first, p.Constraint("d", x <= 1)) is False
    assert tovelin.is_same(first, p.Constraint("c", x >= 1)) is False
    assert tovelin.is_same(first, p.Constraint("c", x <= 1, description="limit")) is False
    family = p.Constraint("f", lambda i: y[i] <= 1, domain=tovelin.range(n))
    assert tovelin.is_same(family, p.Constraint("f", lambda j: y[j] <= 1, domain=tovelin.range(n))) is True
    assert tovelin.is_same(family, p.Constraint("f", lambda j: y[j] <= 2, domain=tovelin.range(n))) is False
    assert tovelin.is_same(family, first) is False


def test_a_problem_and_a_constraint_are_not_comparable():
    p = knapsack()
    with pytest.raises(TypeError) as excinfo:
        tovelin.is_same(p, p.Constraint("c", p.Float("z") <= 1))
    assert excinfo.value.error_code == "E-TE0613"
    assert ("`is_same` cannot compare a value of type `Problem` with a value of type `Constraint`."
            in str(excinfo.value))
