"""The example models (examples/*.py) written as decorated functions.

Each definition says the same as its example; the declarators take their names from
the variables they are assigned to, and comprehensions stand where the examples write
`map` and lambdas."""

import tovelin
import tovelin as tv


@tv.Problem.define("knapsack", sense=tv.ProblemSense.MAXIMIZE,
                   description="Pick items of the largest total value that fit the capacity.")
def knapsack(problem: tv.DecoratedProblem):
    N = problem.Length(latex="N", description="number of items")
    v = problem.Float(shape=(N,), description="value of each item")
    w = problem.Float(shape=(N,), description="weight of each item")
    W = problem.Float(description="capacity of the knapsack")
    x = problem.BinaryVar(shape=(N,), description="1 when the item is taken")
    problem += (v * x).sum()
    problem += problem.Constraint("capacity", (w * x).sum() <= W)


@tovelin.Problem.define("dense_lp", description="min c.x  s.t.  A x >= b,  0 <= x <= u")
def dense_lp(problem: tovelin.DecoratedProblem):
    M = problem.Length(description="number of rows")
    N = problem.Length(description="number of columns")
    A = problem.Float(shape=(M, N), latex=r"\mathbf{A}", description="constraint matrix")
    b = problem.Float(shape=(M,), description="right-hand sides")
    c = problem.Float(shape=(N,), description="costs")
    u = problem.Float(shape=(N,), description="upper bounds of the variables")
    x = problem.ContinuousVar(shape=(N,), lower_bound=0, upper_bound=u)
    problem += (c * x).sum()
    problem += problem.Constraint("rows", (tv.sum(A[i, j] * x[j] for j in N) >= b[i] for i in M))


@tv.Problem.define("scheduling", description="assign each job to one machine at least cost")
def scheduling(problem: tv.DecoratedProblem):
    J = problem.CategoryLabel(description="jobs")
    K = problem.CategoryLabel(description="machines")
    d = problem.TotalDict(dtype=float, dict_keys=J, description="duration of each job")
    C = problem.TotalDict(dtype=float, dict_keys=K, description="hours available per machine")
    cost = problem.TotalDict(dtype=float, dict_keys=(J, K), description="cost of job on machine")
    y = problem.BinaryVar(dict_keys=(J, K), description="1 when the job runs on the machine")
    load = problem.NamedExpr(tv.gendict(tv.sum(d[j] * y[j, k] for j in J) for k in K),
                             save_in_vesk=True, description="hours used on each machine")
    problem += tv.sum(tv.sum(cost[j, k] * y[j, k] for k in K) for j in J)
    problem += problem.Constraint("one_machine", (tv.sum(y[j, k] for k in K) == 1 for j in J))
    problem += problem.Constraint("capacity", (load[k] <= C[k] for k in K))


# What the rewriter makes of the comprehensions above, written by hand.

def dense_lp_by_hand():
    problem = tv.Problem("dense_lp", description="min c.x  s.t.  A x >= b,  0 <= x <= u")
    M = problem.Length("M", description="number of rows")
    N = problem.Length("N", description="number of columns")
    A = problem.Float("A", shape=(M, N), latex=r"\mathbf{A}", description="constraint matrix")
    b = problem.Float("b", shape=(M,), description="right-hand sides")
    c = problem.Float("c", shape=(N,), description="costs")
    u = problem.Float("u", shape=(N,), description="upper bounds of the variables")
    x = problem.ContinuousVar("x", shape=(N,), lower_bound=0, upper_bound=u)
    problem += (c * x).sum()
    problem += problem.Constraint(
        "rows", lambda i: tv.sum(tv.map(lambda j: A[i, j] * x[j], tv.stream(N))) >= b[i], domain=M)
    return problem


def scheduling_by_hand():
    problem = tv.Problem("scheduling", description="assign each job to one machine at least cost")
    J = problem.CategoryLabel("J", description="jobs")
    K = problem.CategoryLabel("K", description="machines")
    d = problem.TotalDict("d", dtype=float, dict_keys=J, description="duration of each job")
    C = problem.TotalDict("C", dtype=float, dict_keys=K, description="hours available per machine")
    cost = problem.TotalDict("cost", dtype=float, dict_keys=(J, K), description="cost of job on machine")
    y = problem.BinaryVar("y", dict_keys=(J, K), description="1 when the job runs on the machine")
    load = problem.NamedExpr(
        "load", tv.gendict(lambda k: tv.sum(tv.map(lambda j: d[j] * y[j, k], tv.stream(J))), K),
        save_in_vesk=True, description="hours used on each machine")
    problem += tv.sum(tv.map(lambda j: tv.sum(tv.map(lambda k: cost[j, k] * y[j, k], tv.stream(K))),
                             tv.stream(J)))
    problem += problem.Constraint("one_machine", lambda j: tv.sum(tv.map(lambda k: y[j, k], tv.stream(K))) == 1,
                                  domain=J)
    problem += problem.Constraint("capacity", lambda k: load[k] <= C[k], domain=K)
    return problem
