"""A minimum-cost flow on a list of edges: each edge has its tail, head, capacity and cost,
and every node keeps its balance."""

import tovelin as tv
import vesk.v1


@tv.Problem.define("min_cost_flow")
def flow_model(problem: tv.DecoratedProblem) -> None:
    N = problem.Length(description="nodes")
    E = problem.Length(description="edges")
    tail = problem.Natural(shape=(E,))
    head = problem.Natural(shape=(E,))
    cap = problem.Float(shape=(E,))
    cost = problem.Float(shape=(E,))
    supply = problem.Float(shape=(N,), description="supply (positive) or demand (negative) of each node")
    flow = problem.ContinuousVar(shape=(E,), lower_bound=0, upper_bound=cap)
    problem += tv.sum(cost[e] * flow[e] for e in E)
    problem += problem.Constraint(
        "balance", (tv.sum(flow[e] for e in E if tail[e] == n) - tv.sum(flow[e] for e in E if head[e] == n)
                    == supply[n] for n in N))


EDGES = [(0, 1, 4.0, 2.0), (0, 2, 2.0, 2.0), (1, 2, 2.0, 1.0), (1, 3, 3.0, 3.0), (2, 3, 5.0, 1.0)]


def main() -> vesk.v1.Instance:
    data = {"N": 4, "E": len(EDGES), "tail": [e[0] for e in EDGES], "head": [e[1] for e in EDGES],
            "cap": [e[2] for e in EDGES], "cost": [e[3] for e in EDGES], "supply": [4.0, 0.0, 0.0, -4.0]}
    instance = flow_model.eval(data)
    assert instance.sense == instance.SENSE_MINIMIZE
    assert all(c.equality == c.EQUALITY_EQUAL_TO_ZERO for c in instance.constraints)
    return instance


if __name__ == "__main__":
    print(len(main().constraints))
