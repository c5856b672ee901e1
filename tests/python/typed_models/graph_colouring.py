"""Graph colouring: each node gets one colour, adjacent nodes differ; the one-hot hints
that compilation detects are read back from the instance."""

import tovelin as tv
import vesk.v1

EDGES = [[0, 1], [1, 2], [2, 0], [2, 3]]


@tv.Problem.define("graph_colouring", description="colour the nodes with as few colours as possible")
def colouring(problem: tv.DecoratedProblem) -> None:
    V = problem.Length(description="nodes")
    C = problem.Length(description="colours available")
    E = problem.Length(description="edges")
    ends = problem.Natural(shape=(E, 2), description="the two nodes of each edge")
    x = problem.BinaryVar(shape=(V, C), description="1 when the node has the colour")
    used = problem.BinaryVar(shape=(C,), description="1 when the colour is used")
    problem += tv.sum(used[c] for c in C)
    problem += problem.Constraint("one_colour", (tv.sum(x[v, c] for c in C) == 1 for v in V))
    problem += problem.Constraint("differ", (x[ends[e, 0], c] + x[ends[e, 1], c] <= used[c] for e in E for c in C))


def one_hot_groups(instance: vesk.v1.Instance) -> list[tuple[int, list[int]]]:
    hints = instance.constraint_hints
    return [(h.constraint_id, sorted(h.decision_variables)) for h in hints.one_hot_constraints]


def main() -> list[tuple[int, list[int]]]:
    instance = colouring.eval({"V": 4, "C": 3, "E": len(EDGES), "ends": EDGES})
    groups = one_hot_groups(instance)
    assert len(groups) == 4
    ids = {c.id for c in instance.constraints if c.name == "one_colour"}
    assert {constraint for constraint, _ in groups} <= ids
    return groups


if __name__ == "__main__":
    print(main())
