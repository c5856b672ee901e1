"""The package's type stubs: a type checker accepts a typed model and flags ill-typed calls."""
import subprocess
import sys
import textwrap

TYPED_MODEL = """\
    import numpy as np
    import tovelin as tv

    problem = tv.Problem("knapsack", sense=tv.ProblemSense.MAXIMIZE)
    N = problem.Length("N")
    v = problem.Float("v", shape=(N,))
    x = problem.BinaryVar("x", shape=(N,))
    problem += (v * x).sum()
    problem += problem.Constraint("one", lambda i: x[i] <= 1, domain=N)
    L = problem.CategoryLabel("L")
    cost = problem.TotalDict("cost", dtype=float, dict_keys=(N, L))
    seen = problem.PartialDict("seen", dtype=int, dict_keys=(N, N))
    y = problem.BinaryVar("y", dict_keys=(N, L))


    @problem.update
    def extend(problem: tv.DecoratedProblem, x: tv.DecisionVar, N: tv.Placeholder) -> None:
        w = problem.Float(shape=(N,))
        cap = problem.Float()
        problem += tv.sum(w[i] * x[i] for i in N)
        problem += problem.Constraint("capacity", tv.sum(w[i] * x[i] for i in N) <= cap)
        problem += problem.Constraint("each", (x[i] <= 1 for i in N))
        total = problem.NamedExpr(tv.sum(x[i] for i in N))
        problem.Constraint("total", total >= 1)


    @tv.Problem.define("lp", description="a small LP")
    def lp(problem: tv.DecoratedProblem) -> None:
        M = problem.Length()
        y = problem.ContinuousVar(shape=(M,), lower_bound=0, upper_bound=10)
        problem += tv.sum(y[i] for i in M)


    built: tv.Problem = lp
    schema: dict = problem.get_problem_schema()
    name: str = problem.name
    compiler = tv.Compiler.from_problem(problem, {"N": 3, "v": np.array([1.0, 2.0, 3.0])})
    labels = problem.category_labels
    """

ILL_TYPED = """\
    import tovelin as tv

    problem = tv.Problem(3)
    N = problem.Length("N", ndim="one")
    problem += problem.Constraint(1, N >= 1)
    text: str = problem.objective
    """


def run_mypy(tmp_path, source):
    path = tmp_path / "model.py"
    path.write_text(textwrap.dedent(source))
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict-optional", "--no-error-summary", "--hide-error-context",
         "--cache-dir", str(tmp_path / "cache"), str(path)],
        capture_output=True, text=True, cwd=tmp_path)
    return result.returncode, [line.split(": ", 1)[0].split(":")[-1] + ": " + line.split(": ", 2)[-1]
                               for line in result.stdout.splitlines() if ": error:" in line], result.stdout


def test_a_typed_model_passes_the_type_checker(tmp_path):
    code, errors, out = run_mypy(tmp_path, TYPED_MODEL)
    assert (code, errors) == (0, []), out


def test_ill_typed_calls_are_flagged_on_their_lines(tmp_path):
    code, errors, out = run_mypy(tmp_path, ILL_TYPED)
    assert code == 1, out
    flagged = sorted({int(e.split(":")[0]) for e in errors})
    assert flagged == [3, 4, 5, 6], out
