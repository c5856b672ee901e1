"""Compiling an example model with generated data, and a summary of the VESK instance."""

import time

import numpy as np

import knapsack


def nonzeros(function) -> int:
    """The number of terms of a function of the instance (its constant not counted)."""
    kind = function.WhichOneof("function")
    if kind == "linear":
        return len(function.linear.terms)
    if kind == "quadratic":
        extra = len(function.quadratic.linear.terms) if function.quadratic.HasField("linear") else 0
        return len(function.quadratic.values) + extra
    if kind == "polynomial":
        return len(function.polynomial.terms)
    return 0


def compile_knapsack(items: int = 100_000) -> None:
    rng = np.random.default_rng(7)
    data = {"N": items, "v": rng.uniform(1, 10, items), "w": rng.uniform(1, 5, items), "W": items / 4}
    problem = knapsack.build()
    start = time.perf_counter()
    instance = problem.eval(data)
    seconds = time.perf_counter() - start
    print(f"\n== compiled {problem.name} with {items} items into a VESK instance")
    print(f"  variables: {len(instance.decision_variables)}")
    print(f"  constraints: {len(instance.constraints)}")
    print(f"  nonzeros: {sum(nonzeros(c.function) for c in instance.constraints)}")
    print(f"  seconds: {seconds:.3f}")
