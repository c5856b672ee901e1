"""The package's type stubs: a type checker accepts a typed model and flags ill-typed calls,
and the shipped stubs are the ones rendered from the module's type-stub records."""
import importlib.machinery
import importlib.util
import inspect
import pathlib
import subprocess
import sys
import textwrap
import types

import pytest

import tovelin as tv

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
    # Dicts annotated with narrower value types are accepted where the module takes a dict.
    sizes: dict[str, int] = {"M": 2}
    fixed: dict[str, float] = {"y": 1.0}
    instance = lp.eval(sizes, fixed_variables=fixed)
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


# ---- the shipped stubs are rendered from the module's type-stub records

ROOT = pathlib.Path(__file__).resolve().parents[2]


def load_generator():
    loader = importlib.machinery.SourceFileLoader("gen_stubs", str(ROOT / "scripts" / "gen-stubs"))
    spec = importlib.util.spec_from_loader("gen_stubs", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


@pytest.fixture
def records(probes):
    return probes.stub_records()


def test_shipped_stubs_are_the_rendered_records(records):
    rendered = load_generator().render_stubs(records)
    shipped = {p.relative_to(ROOT / "python").as_posix() for p in (ROOT / "python" / "tovelin").rglob("*.pyi")}
    assert shipped == set(rendered)
    stale = [p for p, text in rendered.items() if (ROOT / "python" / p).read_text() != text]
    assert stale == [], "run scripts/gen-stubs"


def test_shipped_vesk_stubs_are_rendered_from_the_schema():
    # The schema itself is held to proto/vesk/v1/*.proto by test_vesk_v1.py.
    rendered = load_generator().vesk_stubs()
    shipped = {p.relative_to(ROOT / "python").as_posix() for p in (ROOT / "python" / "vesk").rglob("*.pyi")}
    assert shipped == set(rendered)
    stale = [p for p, text in rendered.items() if (ROOT / "python" / p).read_text() != text]
    assert stale == [], "run scripts/gen-stubs"


def test_records_are_registered_once(probes, records):
    again = probes.stub_records()
    assert again == records
    for kind, items in records.items():
        places = [tuple(r["location"]) for r in items]
        assert len(places) == len(set(places)), kind


def resolve(dotted):
    """A module, or a member of one, by its dotted name: the longest prefix that is a
    registered module, then attributes."""
    importlib.import_module("tovelin._tovelin")
    parts = dotted.split(".")
    for n in range(len(parts), 0, -1):
        found = sys.modules.get(".".join(parts[:n]))
        if found is not None:
            for part in parts[n:]:
                found = getattr(found, part)
            return found
    raise LookupError(dotted)


def test_members_are_what_the_module_has(records):
    # Properties are data descriptors and methods are not, on the real classes, and every
    # public member of a class with records is in them.
    described = {}
    for record in records["method_sets"]:
        cls = resolve(record["class_identity"])
        names = described.setdefault(record["class_identity"], set())
        for getter in record["getters"]:
            assert inspect.isdatadescriptor(inspect.getattr_static(cls, getter["name"])), (cls, getter["name"])
            names.add(getter["name"])
        for method in record["methods"]:
            assert not inspect.isdatadescriptor(inspect.getattr_static(cls, method["name"])), (cls, method["name"])
            names.add(method["name"])
    for identity, names in described.items():
        public = {n for n in dir(resolve(identity)) if not n.startswith("_")}
        assert public <= names, (identity, sorted(public - names))
    functions = {}
    for record in records["functions"]:
        module = record["module"] or "tovelin._tovelin"
        assert callable(getattr(resolve(module), record["name"])), record["name"]
        functions.setdefault(module, set()).add(record["name"])
    for module, names in functions.items():
        public = {n for n, f in vars(resolve(module)).items()
                  if isinstance(f, types.BuiltinFunctionType) and not n.startswith("_")}
        assert public <= names, (module, sorted(public - names))
    for record in records["enums"]:
        cls = resolve(record["class_identity"])
        for name, _ in record["variants"]:
            assert isinstance(getattr(cls, name), cls), (cls, name)


def method_groups(records, identity):
    """The method-set records of a class in source order: (getter count, method names)."""
    sets = sorted((r for r in records["method_sets"] if r["class_identity"] == identity),
                  key=lambda r: tuple(r["location"]))
    return [(len(r["getters"]), [m["name"] for m in r["methods"]]) for r in sets]


DECLARATORS = ["Integer", "Float", "Natural", "Length", "Dim", "Binary", "PartialDict", "TotalDict", "Graph",
               "DecisionVar", "BinaryVar", "IntegerVar", "SemiIntegerVar", "ContinuousVar", "SemiContinuousVar"]


@pytest.mark.parametrize("identity, groups", [
    ("tovelin._tovelin.Problem", [
        (0, ["__new__"]),
        (0, ["Constraint"] * 2),
        (11, ["get_problem_schema", "generate_random_dataset", "generate_random_instance", "type_of", "infer",
              "to_protobuf", "from_protobuf"]),
        (0, ["Placeholder"] * 6 + DECLARATORS),
        (0, ["namespace", "NamedExpr", "DependentVar", "CategoryLabel"]),
        (0, ["update", "define"]),
        (0, ["eval", "__repr__", "_repr_latex_"]),
        (0, ["__iadd__", "__iadd__", "__isub__"]),
    ]),
    ("tovelin._tovelin.DecoratedProblem", [
        (0, ["Constraint"] * 3),
        (11, ["get_problem_schema", "generate_random_dataset", "generate_random_instance", "type_of", "infer"]),
        (0, ["Placeholder"] + DECLARATORS + ["CategoryLabel"]),
        (0, ["NamedExpr", "NamedExpr", "DependentVar", "DependentVar"]),
        (0, ["eval"]),
        (0, ["__iadd__", "__iadd__", "__isub__"]),
    ]),
    ("tovelin._tovelin.Compiler", [
        (0, ["__new__", "from_problem"]),
        (0, ["eval_constraints", "eval_problem", "eval_function", "get_decision_variable_by_name"]),
        (0, ["get_named_function_id_by_name", "get_constraint_id_by_name"]),
    ]),
    ("tovelin._tovelin.Type", []),
])
def test_problem_side_methods_lie_in_their_groups(records, identity, groups):
    assert method_groups(records, identity) == groups


def test_the_package_alone_has_a_module_documentation(records):
    assert [r["module"] for r in records["module_docs"]] == ["tovelin"]
    # `range` has its own record beside the forms it documents.
    ranges = sorted((r for r in records["functions"] if r["name"] == "range"), key=lambda r: tuple(r["location"]))
    assert [(r["is_overload"], r["module"]) for r in ranges] == [
        (True, None), (True, None), (False, "tovelin._tovelin")]


def find_parameter(records, identity, method, parameter):
    for record in records["method_sets"]:
        if record["class_identity"] == identity:
            for m in record["methods"]:
                if m["name"] == method:
                    for p in m["parameters"]:
                        if p["name"] == parameter:
                            return p
    raise LookupError((identity, method, parameter))


@pytest.mark.parametrize("identity, method, parameter, text, module", [
    ("tovelin._tovelin.Problem", "__new__", "sense", "ProblemSense.MINIMIZE", "tovelin._tovelin._core"),
    ("tovelin._tovelin.Problem", "Graph", "dtype", "DataType.NATURAL", "tovelin._tovelin._core"),
    ("tovelin._tovelin.Problem", "Length", "ndim", "0", None),
    ("tovelin._tovelin.Problem", "generate_random_dataset", "options", "{}", None),
    ("tovelin._tovelin.Problem", "generate_random_dataset", "default",
     repr({"value": tv.generation.closed(-5.0, 5.0)}), None),
    ("tovelin._tovelin.ConstraintDetectionConfig", "__new__", "max_iter", "10", None),
    ("tovelin._tovelin.ConstraintDetectionConfig", "__new__", "max_hints", "None", None),
])
def test_computed_defaults_are_representations(records, identity, method, parameter, text, module):
    p = find_parameter(records, identity, method, parameter)
    assert (p["default"], p["default_type_module"]) == (text, module)


def test_deprecations_name_the_version_that_deprecated_them(records):
    found = {}
    for r in records["functions"]:
        if r["deprecated"]:
            found[r["name"]] = r["deprecated"]["since"]
    for r in records["method_sets"]:
        owner = r["class_identity"].rsplit(".", 1)[-1]
        for entry in r["getters"] + r["methods"]:
            if entry["deprecated"]:
                found[owner + "." + entry["name"]] = entry["deprecated"]["since"]
    assert found == {"set": "2.8.0", "Problem.used_placeholders": "2.4.0", "Problem.dependent_vars": "2.3.1",
                     "Problem.DependentVar": "2.3.1", "DecoratedProblem.used_placeholders": "2.4.0",
                     "DecoratedProblem.dependent_vars": "2.3.1"}


def test_exceptions_carry_their_code_and_documentation_page(records):
    attributes = {r["name"]: [(a["name"], a["type"]["text"]) for a in r["attributes"]]
                  for r in records["classes"] if r["flags"] & 16}
    assert attributes == {name: [("error_code", "builtins.str"), ("doc_url", "builtins.str")]
                          for name in ("ModelingError", "CompileError", "ProtobufError", "TypeError")}
    with pytest.raises(tv.ModelingError) as raised:
        problem = tv.Problem("p")
        problem += problem.Constraint("c", problem.BinaryVar("x") == 1)
        problem += problem.Constraint("c", problem.decision_vars["x"] == 0)
    assert isinstance(raised.value.error_code, str) and isinstance(raised.value.doc_url, str)


def test_generator_forms_are_documented_and_refused_outside_decorated_functions(records):
    generator_forms = [r for r in records["functions"]
                       if any(p["type"]["text"].startswith("typing.Generator[") for p in r["parameters"])]
    assert sorted({r["name"] for r in generator_forms}) == [
        "genarray", "gendict", "max", "min", "prod", "set", "stream", "sum"]
    for r in generator_forms:
        assert r["is_overload"] and "`Problem.update`" in r["doc"], r["name"]
    with pytest.raises(Exception):
        tv.sum(x for x in [1, 2])


# ---- mypy --strict over models written as a user would

MODEL_FOLDERS = [ROOT / "examples", ROOT / "tests" / "python" / "typed_models"]
MISTAKES = ROOT / "tests" / "python" / "typed_mistakes" / "mistakes.py"


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("mypy")


def strict_errors(cache, *paths):
    """mypy --strict over `paths` (run outside the source tree, so that the installed
    package is checked): its exit status and the (file name, line, code) of each error."""
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes",
                             "--cache-dir", str(cache / "cache"), *map(str, paths)],
                            capture_output=True, text=True, cwd=cache)
    errors = []
    for line in result.stdout.splitlines():
        if ": error: " in line:
            place, _, message = line.partition(": error: ")
            file, line_number = place.rsplit(":", 1)
            errors.append((pathlib.Path(file).name, int(line_number), message.rsplit("[", 1)[-1].rstrip("]")))
    return result.returncode, errors, result.stdout


def test_user_models_pass_strict_type_checking(mypy_cache):
    code, errors, out = strict_errors(mypy_cache, *MODEL_FOLDERS)
    assert (code, errors) == (0, []), out


def test_mistakes_are_flagged_on_their_lines_with_their_codes(mypy_cache):
    expected = [(MISTAKES.name, number, line.rsplit("# error: ", 1)[1].strip())
                for number, line in enumerate(MISTAKES.read_text().splitlines(), start=1) if "# error: " in line]
    code, errors, out = strict_errors(mypy_cache, MISTAKES)
    assert code == 1, out
    assert sorted(errors) == expected, out


def load_typed_model(name):
    path = ROOT / "tests" / "python" / "typed_models" / f"{name}.py"
    spec = importlib.util.spec_from_file_location(f"typed_{name}", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("name", sorted(p.stem for p in (ROOT / "tests" / "python" / "typed_models").glob("*.py")))
def test_typed_models_run_as_their_annotations_say(name):
    load_typed_model(name).main()
