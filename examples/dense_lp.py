"""A dense linear program in standard inequality form: minimise c.x subject to A x >= b, 0 <= x <= u."""

import tovelin


def build() -> tovelin.Problem:
    problem = tovelin.Problem("dense_lp", description="min c.x  s.t.  A x >= b,  0 <= x <= u")
    m = problem.Length("M", description="number of rows")
    n = problem.Length("N", description="number of columns")
    a = problem.Float("A", shape=(m, n), latex=r"\mathbf{A}", description="constraint matrix")
    b = problem.Float("b", shape=(m,), description="right-hand sides")
    c = problem.Float("c", shape=(n,), description="costs")
    upper = problem.Float("u", shape=(n,), description="upper bounds of the variables")
    x = problem.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=upper)
    problem += (c * x).sum()
    problem += problem.Constraint(
        "rows", lambda i: tovelin.sum(n, lambda j: a[i, j] * x[j]) >= b[i], domain=m)
    return problem
