"""Capacitated facility location with named sites and customers: the data are dictionaries
keyed by the names, the variables are keyed by the category labels."""

import tovelin as tv
import vesk.v1

FIXED_COST = {"north": 30.0, "south": 25.0, "east": 40.0}
CAPACITY = {"north": 50.0, "south": 40.0, "east": 70.0}
DEMAND = {"a": 20.0, "b": 25.0, "c": 15.0, "d": 30.0}


def build() -> tv.Problem:
    problem = tv.Problem("facility_location", description="open sites and serve every customer at least cost")
    sites = problem.CategoryLabel("I", description="candidate sites")
    customers = problem.CategoryLabel("J", description="customers")
    fixed = problem.TotalDict("f", dtype=float, dict_keys=sites, description="cost of opening a site")
    capacity = problem.TotalDict("cap", dtype=float, dict_keys=sites)
    demand = problem.TotalDict("d", dtype=float, dict_keys=customers)
    cost = problem.TotalDict("c", dtype=float, dict_keys=(sites, customers), description="cost per unit shipped")
    open_ = problem.BinaryVar("open", dict_keys=sites)
    share = problem.ContinuousVar("share", dict_keys=(sites, customers), lower_bound=0, upper_bound=1)
    problem += tv.sum(sites, lambda i: fixed[i] * open_[i]) + tv.sum(
        sites, lambda i: tv.sum(customers, lambda j: cost[i, j] * demand[j] * share[i, j]))
    problem += problem.Constraint("served", lambda j: tv.sum(sites, lambda i: share[i, j]) == 1, domain=customers)
    problem += problem.Constraint(
        "capacity", lambda i: tv.sum(customers, lambda j: demand[j] * share[i, j]) <= capacity[i] * open_[i],
        domain=sites)
    return problem


def data() -> dict[str, object]:
    cost = {(i, j): 1.0 + len(i) + 2.0 * k for i in FIXED_COST for k, j in enumerate(DEMAND)}
    return {"I": list(FIXED_COST), "J": list(DEMAND), "f": FIXED_COST, "cap": CAPACITY, "d": DEMAND, "c": cost}


def missing_data_code() -> str:
    """The code of the error that compiling without the customers' data raises."""
    try:
        build().eval({"I": list(FIXED_COST), "f": FIXED_COST, "cap": CAPACITY})
    except (tv.ModelingError, tv.CompileError) as e:
        assert e.doc_url.endswith(e.error_code.lower()) or e.doc_url.startswith("http")
        return e.error_code
    raise AssertionError("compiled without the customers")


def main() -> vesk.v1.Instance:
    assert missing_data_code().startswith("E-")
    problem = build()
    instance = problem.eval(data())
    names: list[str] = [v.name for v in instance.decision_variables]
    assert names.count("open") == len(FIXED_COST)
    compiler = tv.Compiler.from_problem(problem, data())
    opened = compiler.get_decision_variable_by_name("open", ["north"])
    assert opened.kind == opened.KIND_BINARY
    return instance


if __name__ == "__main__":
    print(main().to_bytes().hex()[:40])
