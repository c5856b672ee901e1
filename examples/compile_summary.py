"""Compiling the example models with generated data, and a summary of each VESK instance."""

import time

import numpy as np

import dense_lp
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


def summarise(problem, data, what: str) -> None:
    start = time.perf_counter()
    instance = problem.eval(data)
    seconds = time.perf_counter() - start
    print(f"\n== compiled {problem.name} ({what}) into a VESK instance")
    print(f"  variables: {len(instance.decision_variables)}")
    print(f"  constraints: {len(instance.constraints)}")
    print(f"  nonzeros: {sum(nonzeros(c.function) for c in instance.constraints)}")
    print(f"  seconds: {seconds:.3f} for {len(instance.to_bytes()):,} bytes of instance")


def main(items: int = 100_000, size: int = 300) -> None:
    rng = np.random.default_rng(7)
    summarise(knapsack.build(),
              {"N": items, "v": rng.uniform(1, 10, items), "w": rng.uniform(1, 5, items), "W": items / 4},
              f"{items} items")
    summarise(dense_lp.build(),
              {"M": size, "N": size, "A": rng.uniform(0, 1, (size, size)), "b": rng.uniform(1, 2, size),
               "c": rng.uniform(0, 1, size), "u": np.full(size, 10.0)},
              f"{size} x {size}")
