"""A 0-1 knapsack: choose items of the largest total value within a weight capacity."""

import tovelin


def build() -> tovelin.Problem:
    problem = tovelin.Problem("knapsack", sense=tovelin.ProblemSense.MAXIMIZE,
                              description="Pick items of the largest total value that fit the capacity.")
    n = problem.Length("N", latex="N", description="number of items")
    value = problem.Float("v", shape=(n,), description="value of each item")
    weight = problem.Float("w", shape=(n,), description="weight of each item")
    capacity = problem.Float("W", description="capacity of the knapsack")
    take = problem.BinaryVar("x", shape=(n,), description="1 when the item is taken")
    problem += (value * take).sum()
    problem += problem.Constraint("capacity", (weight * take).sum() <= capacity)
    return problem
