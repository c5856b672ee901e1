"""The travelling salesman with the Miller-Tucker-Zemlin order variables."""

import tovelin as tv


@tv.Problem.define("tsp_mtz")
def tsp(problem: tv.DecoratedProblem) -> None:
    N = problem.Length(description="cities")
    d = problem.Float(shape=(N, N), description="distances")
    x = problem.BinaryVar(shape=(N, N), description="1 when the tour goes from the first city to the second")
    u = problem.ContinuousVar(shape=(N,), lower_bound=0, upper_bound=N - 1, description="position in the tour")
    problem += tv.sum(d[i, j] * x[i, j] for i in N for j in N if i != j)
    problem += problem.Constraint("leave", (tv.sum(x[i, j] for j in N if i != j) == 1 for i in N))
    problem += problem.Constraint("enter", (tv.sum(x[i, j] for i in N if i != j) == 1 for j in N))
    problem += problem.Constraint(
        "order", (u[i] - u[j] + N * x[i, j] <= N - 1 for i in N for j in N if (i != j) & (i >= 1) & (j >= 1)))


def main() -> int:
    cities = [(0.0, 0.0), (3.0, 0.0), (3.0, 4.0), (0.0, 4.0)]
    distance = [[((a - c) ** 2 + (b - e) ** 2) ** 0.5 for c, e in cities] for a, b in cities]
    instance = tsp.eval({"N": len(cities), "d": distance})
    latex: str = tsp._repr_latex_()
    assert "order" in latex
    return len(instance.constraints)


if __name__ == "__main__":
    print(main())
