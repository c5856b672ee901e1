"""Assigning jobs to machines: every job on exactly one machine, machine loads within capacity,
least total cost. Jobs and machines are category labels; the variables are keyed by them."""

import tovelin


def build() -> tovelin.Problem:
    problem = tovelin.Problem("scheduling", description="assign each job to one machine at least cost")
    jobs = problem.CategoryLabel("J", description="jobs")
    machines = problem.CategoryLabel("K", description="machines")
    duration = problem.TotalDict("d", dtype=float, dict_keys=jobs, description="duration of each job")
    capacity = problem.TotalDict("C", dtype=float, dict_keys=machines, description="hours available per machine")
    cost = problem.TotalDict("cost", dtype=float, dict_keys=(jobs, machines), description="cost of job on machine")
    assign = problem.BinaryVar("y", dict_keys=(jobs, machines), description="1 when the job runs on the machine")
    load = problem.NamedExpr(
        "load", tovelin.gendict(lambda k: tovelin.sum(jobs, lambda j: duration[j] * assign[j, k]), machines),
        save_in_vesk=True, description="hours used on each machine")
    problem += tovelin.sum(jobs, lambda j: tovelin.sum(machines, lambda k: cost[j, k] * assign[j, k]))
    problem += problem.Constraint("one_machine", lambda j: tovelin.sum(machines, lambda k: assign[j, k]) == 1,
                                  domain=jobs)
    problem += problem.Constraint("capacity", lambda k: load[k] <= capacity[k], domain=machines)
    return problem
