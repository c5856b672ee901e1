"""Compiling the example models with generated data, and a summary of each VESK instance."""

from __future__ import annotations

import time
import typing

import numpy as np

import dense_lp
import knapsack
import scheduling
import tovelin

if typing.TYPE_CHECKING:
    from vesk.v1 import _messages


def nonzeros(function: _messages.Function) -> int:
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


def summarise(problem: tovelin.Problem, data: dict[str, object], what: str) -> None:
    start = time.perf_counter()
    instance = problem.eval(data)
    seconds = time.perf_counter() - start
    print(f"\n== compiled {problem.name} ({what}) into a VESK instance")
    print(f"  variables: {len(instance.decision_variables)}")
    print(f"  constraints: {len(instance.constraints)}")
    print(f"  nonzeros: {sum(nonzeros(c.function) for c in instance.constraints)}")
    print(f"  seconds: {seconds:.3f} for {len(instance.to_bytes()):,} bytes of instance")


def show_hints() -> None:
    """Compiles the scheduling model on a small instance and prints the constraint hints found in it."""
    jobs, machines = ["a", "b", "c"], ["m1", "m2"]
    data = {"J": jobs, "K": machines, "d": {"a": 2.0, "b": 3.0, "c": 1.0}, "C": {"m1": 4.0, "m2": 4.0},
            "cost": {(j, k): 1.0 + i + 2 * m for i, j in enumerate(jobs) for m, k in enumerate(machines)}}
    instance = scheduling.build().eval(data)
    constraint = {c.id: f"{c.name}[{', '.join(map(str, c.subscripts))}]" for c in instance.constraints}
    variable = {d.id: f"{d.name}{d.parameters['subscripts']}" for d in instance.decision_variables}
    hints = instance.constraint_hints
    print(f"\n== constraint hints detected in scheduling ({len(hints.one_hot_constraints)} one-hot, "
          f"{len(hints.sos1_constraints)} SOS1)")
    for one_hot in hints.one_hot_constraints:
        print(f"  one-hot {constraint[one_hot.constraint_id]}: "
              f"{', '.join(variable[v] for v in one_hot.decision_variables)}")
    for sos1 in hints.sos1_constraints:
        big_m = ", ".join(constraint[c] for c in sos1.big_m_constraint_ids) or "none"
        print(f"  SOS1 {constraint[sos1.binary_constraint_id]} (big-M: {big_m}): "
              f"{', '.join(variable[v] for v in sos1.decision_variables)}")


def main(items: int = 100_000, size: int = 300) -> None:
    show_hints()
    rng = np.random.default_rng(7)
    summarise(knapsack.build(),
              {"N": items, "v": rng.uniform(1, 10, items), "w": rng.uniform(1, 5, items), "W": items / 4},
              f"{items} items")
    summarise(dense_lp.build(),
              {"M": size, "N": size, "A": rng.uniform(0, 1, (size, size)), "b": rng.uniform(1, 2, size),
               "c": rng.uniform(0, 1, size), "u": np.full(size, 10.0)},
              f"{size} x {size}")
