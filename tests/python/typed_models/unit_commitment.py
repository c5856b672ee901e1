"""Unit commitment: semi-continuous outputs (off, or between a unit's minimum and maximum)
meet the demand of every period at least cost."""

import tovelin as tv


def build() -> tv.Problem:
    problem = tv.Problem("unit_commitment")
    g = problem.Length("G", description="units")
    t = problem.Length("T", description="periods")
    pmin = problem.Float("pmin", shape=(g,))
    pmax = problem.Float("pmax", shape=(g,))
    cost = problem.Float("cost", shape=(g,))
    demand = problem.Float("demand", shape=(t,))
    power = problem.SemiContinuousVar("p", shape=(g, t), lower_bound=lambda i, k: pmin[i],
                                      upper_bound=lambda i, k: pmax[i], description="output of unit in period")
    problem += tv.sum(g, lambda i: tv.sum(t, lambda k: cost[i] * power[i, k]))
    problem += problem.Constraint("demand", lambda k: tv.sum(g, lambda i: power[i, k]) >= demand[k], domain=t)
    return problem


def main() -> int:
    data = {"G": 2, "T": 3, "pmin": [10.0, 20.0], "pmax": [50.0, 80.0], "cost": [3.0, 2.0],
            "demand": [40.0, 90.0, 60.0]}
    instance = build().eval(data, constraint_detection=False)
    kinds = {v.kind for v in instance.decision_variables}
    assert kinds == {instance.decision_variables[0].KIND_SEMI_CONTINUOUS}
    return len(instance.constraints)


if __name__ == "__main__":
    print(main())
