"""Mistakes that the type checker must flag: each line that ends in an error comment is
reported with the code the comment names, and nothing else is."""

import numpy as np

import tovelin as tv

problem = tv.Problem("mistakes", sense=tv.ProblemSense.MAXIMIZE)
n = problem.Length("N")
v = problem.Float("v", shape=(n,))
x = problem.BinaryVar("x", shape=(n,))
problem += (v * x).sum()
instance = problem.eval({"N": 2, "v": np.array([1.0, 2.0])})

hints = instance.constraint_hints.one_hot_constraint  # error: attr-defined
count: str = len(instance.decision_variables)  # error: assignment
first = instance.decision_variables[0]
first.bound.lower + "1"  # error: operator
first.subscripts.append("a")  # error: arg-type
tv.Problem("other", sense="max")  # error: arg-type
problem.ContinuousVar("y", lower_bound=None, upper_bound=1)  # error: arg-type
problem.Float("w", lower_bound=0)  # error: call-arg
compiler = tv.Compiler.from_problem(problem, {"N": 2, "v": [1.0, 2.0]})
compiler.get_decision_variable_by_name("x", [1.5])  # error: list-item
try:
    problem.eval({})
except tv.ModelingError as e:
    print(e.error_cod)  # error: attr-defined
