"""A transport problem whose data come from NumPy: sizes as NumPy integers, costs and
supplies as arrays, a bound as a NumPy scalar."""

import numpy as np
import numpy.typing as npt

import tovelin as tv


def build(max_ship: np.float64) -> tv.Problem:
    problem = tv.Problem("transport", description="ship supplies to demands at least cost")
    m = problem.Length("M", description="plants")
    n = problem.Length("N", description="markets")
    cost = problem.Float("c", shape=(m, n))
    supply = problem.Float("s", shape=(m,))
    demand = problem.Float("d", shape=(n,))
    ship = problem.ContinuousVar("x", shape=(m, n), lower_bound=np.int64(0), upper_bound=max_ship)
    problem += (cost * ship).sum()
    problem += problem.Constraint("supply", lambda i: tv.sum(n, lambda j: ship[i, j]) <= supply[i], domain=m)
    problem += problem.Constraint("demand", lambda j: tv.sum(m, lambda i: ship[i, j]) >= demand[j], domain=n)
    return problem


def data(rng: np.random.Generator, plants: int, markets: int) -> dict[str, np.int64 | npt.NDArray[np.float64]]:
    return {"M": np.int64(plants), "N": np.int64(markets), "c": rng.uniform(1.0, 9.0, (plants, markets)),
            "s": rng.uniform(40.0, 60.0, plants), "d": np.full(markets, 20.0)}


def main() -> int:
    rng = np.random.default_rng(3)
    problem = build(np.float64(35.0))
    instance = problem.eval(data(rng, 3, 4))
    first = tv.Compiler.from_problem(problem, data(rng, 3, 4)).get_decision_variable_by_name(
        "x", [np.int64(0), np.int64(1)])
    upper: float = first.bound.upper
    assert upper == 35.0
    return len(instance.decision_variables)


if __name__ == "__main__":
    print(main())
