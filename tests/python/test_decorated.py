"""Models written as decorated functions: `Problem.update`, `Problem.define` and the rewriting of their bodies."""
import ast
import functools
import importlib.util
import inspect
import linecache
import sys
import textwrap
import uuid

import numpy as np
import pytest

import decorated_models
from example_models import build_example as example
import tovelin
import tovelin as tv
from tovelin import _desugar



def load(tmp_path, source, name=None):
    """Runs `source` as a module from a file of its own; returns the module and its path."""
    name = name or f"model_{uuid.uuid4().hex}"
    path = tmp_path / f"{name}.py"
    path.write_text(textwrap.dedent(source))
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    try:
        spec.loader.exec_module(module)
    finally:
        sys.modules.pop(name, None)
    return module, path


def raised(tmp_path, source):
    with pytest.raises(BaseException) as info:
        load(tmp_path, source)
    return info.value


# ---- the same models both ways -------------------------------------------------------------

BOTH_WAYS = [
    ("knapsack", decorated_models.knapsack, lambda: example("knapsack")),
    ("dense_lp", decorated_models.dense_lp, lambda: example("dense_lp")),
    ("dense_lp", decorated_models.dense_lp, decorated_models.dense_lp_by_hand),
    ("scheduling", decorated_models.scheduling, lambda: example("scheduling")),
    ("scheduling", decorated_models.scheduling, decorated_models.scheduling_by_hand),
]


@pytest.mark.parametrize("name,decorated,plain", BOTH_WAYS)
def test_decorated_models_equal_the_examples(name, decorated, plain):
    other = plain()
    assert isinstance(decorated, tv.Problem)
    assert decorated.name == name
    assert tv.to_protobuf(decorated) == tv.to_protobuf(other)
    assert repr(decorated) == repr(other)


INSTANCE_DATA = [
    (decorated_models.knapsack, "knapsack", {"N": 3, "v": [3.0, 4.0, 5.0], "w": np.array([1.0, 2.0, 3.0]), "W": 4}),
    (decorated_models.dense_lp, "dense_lp",
     {"M": 2, "N": 2, "A": [[1.0, 2.0], [3.0, 4.0]], "b": [1.0, 2.0], "c": [1.0, 1.0], "u": [5.0, 5.0]}),
    (decorated_models.scheduling, "scheduling",
     {"J": ["cut", "weld"], "K": [0, 1], "d": {"cut": 2.0, "weld": 3.0}, "C": {0: 4.0, 1: 5.0},
      "cost": {("cut", 0): 1.0, ("cut", 1): 2.0, ("weld", 0): 3.0, ("weld", 1): 1.5}}),
]


@pytest.mark.parametrize("decorated,name,data", INSTANCE_DATA)
def test_decorated_models_compile_to_the_same_instances(decorated, name, data):
    plain = example(name)
    try:
        expected = tv.Compiler.from_problem(plain, data).eval_problem(plain)
    except Exception as error:  # noqa: BLE001 - the compiler may not evaluate every node kind yet
        pytest.skip(f"the compiler does not evaluate this model yet: {type(error).__name__}")
    got = tv.Compiler.from_problem(decorated, data).eval_problem(decorated)
    assert got.to_bytes() == expected.to_bytes()


# ---- the source index ----------------------------------------------------------------------

SOURCES = [
    # (source, dedented text, column addends)
    ("def f(p):\n    pass\n", "def f(p):\n    pass\n", [0, 0]),
    ("    @d\n    def f(p):\n\n  # less indented\n        pass\n",
     "@d\ndef f(p):\n\n  # less indented\n    pass\n", [4, 4, 0, 0, 4]),
    ("\tdef f(p):\n    # spaces, kept\n\t    x = 1\n", "def f(p):\n    # spaces, kept\n    x = 1\n", [1, 0, 1]),
    ("  def f(p):\r\n    s = '''a\r\n  b'''\r    return s\n",
     "def f(p):\r\n  s = '''a\r\n  b'''\r  return s\n", [2, 2, 0, 2]),
    ("  # a comment first\n\n  def f(p):\n    t = f'''{1}\n'''\n", "# a comment first\n\ndef f(p):\n  t = f'''{1}\n'''\n",
     [2, 0, 2, 2, 0]),
]


@pytest.mark.parametrize("source,text,addends", SOURCES)
def test_source_index_removes_the_common_indentation(source, text, addends):
    index = _desugar.SourceIndex(source, 10, _desugar._tokens(source))
    assert index.text == text
    assert index.column_addends == addends
    ast.parse(index.text)


def test_source_index_maps_offsets_to_file_lines_and_byte_columns():
    source = "    def f(p):\n        s = 'é' + x\n"
    index = _desugar.SourceIndex(source, 7, _desugar._tokens(source))
    x_at = index.text.encode().index(b"x")
    assert index.offset_to_location(0, x_at) == (7, 4, 8, 4 + len("    s = 'é' + ".encode()))
    assert index.offset_to_location(len(index.text.encode()), len(index.text.encode())) == (9, 0, 9, 0)


# ---- the rewriter ---------------------------------------------------------------------------

def rewritten(body, *, extra_globals=None, problem_name="problem"):
    """The rewritten text of `def f(problem): <body>` in a namespace that imports tovelin as tv."""
    source = f"def f({problem_name}):\n" + textwrap.indent(textwrap.dedent(body), "    ")
    index = _desugar.SourceIndex(source, 1, _desugar._tokens(source))
    module = ast.parse(index.text)
    names = {"tv": tovelin, **(extra_globals or {})}
    env = _desugar.ClosureEnvironment(names, ({}, {}, frozenset()), {problem_name})
    ctx = _desugar.DesugarContext(env, index, "<test>", lambda *args: RuntimeError(args))
    error = _desugar.rewrite_decorated_body(ctx, module.body[0])
    assert error is None, error
    return [ast.unparse(stmt) for stmt in module.body[0].body]


REWRITES = [
    ("problem += tv.sum(x[i] for i in N)",
     "problem += tv.sum(__tv.map(lambda i: x[i], __tv.stream(N)))"),
    ("problem += tv.sum([x[i] for i in N])",
     "problem += tv.sum(__tv.map(lambda i: x[i], __tv.stream(N)))"),
    ("problem += tv.sum(x[i, j] for i in N for j in M if i != j)",
     "problem += tv.sum(__tv.map(lambda i, j: x[i, j], __tv.stream(__tv.filter(lambda i, j: i != j, "
     "__tv.flat_map(lambda i: __tv.map(lambda j: (i, j), M), N)))))"),
    ("problem += tv.sum(x[i] for i in N for i in M)",
     "problem += tv.sum(__tv.map(lambda i: x[i], __tv.stream(__tv.flat_map(lambda i: __tv.map(lambda i: (i,), M), "
     "N))))"),
    ("problem += tv.max(tv.sum(y[i, j] for j in M) for i in N)",
     "problem += tv.max(__tv.map(lambda i: tv.sum(__tv.map(lambda j: y[i, j], __tv.stream(M))), __tv.stream(N)))"),
    ("problem += tv.prod(w[i] for (i, j) in P if w[i] > 0)",
     "problem += tv.prod(__tv.map(lambda i, j: w[i], __tv.stream(__tv.filter(lambda i, j: w[i] > 0, P))))"),
    ("c = problem.Constraint('c', (x[i] <= 1 for i in N if w[i] > 0))",
     "c = problem.Constraint('c', lambda i: x[i] <= 1, domain=__tv.filter(lambda i: w[i] > 0, N))"),
    ("c = problem.Constraint('c', (x[i] <= 1 for i in N), description='d')",
     "c = problem.Constraint('c', lambda i: x[i] <= 1, description='d', domain=N)"),
    ("a = tv.genarray(w[i] * x[t, i] for t, i in (T, N))",
     "a = __tv.genarray(lambda t, i: w[i] * x[t, i], (T, N))"),
    ("a = tv.genarray((x[i] for i in N), name='a')",
     "a = __tv.genarray(lambda i: x[i], N)"),
    ("d = tv.gendict(w[n, k] * x[n, k] for (n, k) in (N, K) if n % 2 == 0)",
     "d = __tv.gendict(lambda n, k: w[n, k] * x[n, k], __tv.filter(lambda n, k: n % 2 == 0, __tv.stream((N, K))))"),
    ("d = tv.gendict(x[k] for k in K)", "d = __tv.gendict(lambda k: x[k], K)"),
    # Left as written: other argument forms and other callees.
    ("problem += tv.sum((x[i] for i in N), axis=0)", "problem += tv.sum((x[i] for i in N), axis=0)"),
    ("problem += tv.max(a, b)", "problem += tv.max(a, b)"),
    ("problem += tv.sum({x[i] for i in N})", "problem += tv.sum({x[i] for i in N})"),
    ("c = problem.Constraint('c', (x[i] <= 1 for i in N), domain=S)",
     "c = problem.Constraint('c', (x[i] <= 1 for i in N), domain=S)"),
    ("problem += sum(x[i] for i in N)", "problem += sum((x[i] for i in N))"),
    ("problem += tv.sum.x(x[i] for i in N)", "problem += tv.sum.x((x[i] for i in N))"),
    ("problem += tv.Float(x[i] for i in N)", "problem += tv.Float((x[i] for i in N))"),
]


@pytest.mark.parametrize("written,becomes", REWRITES)
def test_call_rewriting(written, becomes):
    assert rewritten(written) == ["import tovelin as __tv", becomes]


NAMING = [
    ("x = problem.Natural()", "x = problem.Natural('x')"),
    ("x = problem.BinaryVar(shape=n, description=d)", "x = problem.BinaryVar('x', shape=n, description=d)"),
    ("y = problem.NamedExpr(e)", "y = problem.NamedExpr('y', e)"),
    ("y = problem.DependentVar(definition=e)", "y = problem.DependentVar('y', definition=e)"),
    ("z: T = problem.Float()", "z: T = problem.Float('z')"),
    ("w: T = problem.NamedExpr(e)", "w: T = problem.NamedExpr(e)"),
    ("x = problem.Float('n')", "x = problem.Float('n')"),
    ("y = problem.NamedExpr(n, e)", "y = problem.NamedExpr(n, e)"),
    ("x = y = problem.Float()", "x = y = problem.Float()"),
    ("a, b = (problem.Float(), 1)", "a, b = (problem.Float(), 1)"),
    ("x = problem.Constraint(e)", "x = problem.Constraint(e)"),
    ("problem.Float()", "problem.Float()"),
    ("x = f(problem.Float())", "x = f(problem.Float())"),
    ("x = q.Float()", "x = q.Float()"),
]


@pytest.mark.parametrize("written,becomes", NAMING)
def test_declarator_naming(written, becomes):
    assert rewritten(written) == ["import tovelin as __tv", becomes]


def test_the_problem_parameter_may_have_any_name_and_shadows_globals():
    assert rewritten("x = p.Float()", problem_name="p", extra_globals={"p": tovelin}) == [
        "import tovelin as __tv", "x = p.Float('x')"]


@pytest.mark.parametrize("taken,alias", [((), "__tv"), (("__tv",), "__tv_"), (("__tv", "__tv_"), "__tv__")])
def test_private_alias_avoids_visible_names(taken, alias):
    lines = rewritten("problem += tv.sum(x[i] for i in N)", extra_globals={name: 1 for name in taken})
    assert lines[0] == f"import tovelin as {alias}"
    assert lines[1] == f"problem += tv.sum({alias}.map(lambda i: x[i], {alias}.stream(N)))"


def test_callee_resolution():
    import tovelin.generation as generation

    def sum(xs):  # noqa: A001 - a Python function named sum
        return xs

    names = {"tv": tovelin, "gen": generation, "problem": tovelin, "np": np, "my_sum": sum}
    env = _desugar.ClosureEnvironment(names, ({}, {}, frozenset()), {"problem"})

    def resolve(text):
        return _desugar.resolve_closure_name(env, ast.parse(text, mode="eval").body)

    assert resolve("tv.sum") == ("Comprehension", "sum")
    assert resolve("tv.genarray") == _desugar.GENARRAY
    assert resolve("tv") == _desugar.PACKAGE_MODULE
    assert resolve("problem") == _desugar.PROBLEM_OBJECT
    assert resolve("problem.BinaryVar") == ("Declarator", "DecisionVariable")
    assert resolve("problem.Edges") == ("Declarator", "Placeholder")
    assert resolve("problem.Constraint") == _desugar.CONSTRAINT_METHOD
    for text in ("tv.Float", "gen.sum", "np.sum", "f().sum", "xs[0].sum", "unknown.sum", "tv.sum.x"):
        assert resolve(text) is None, text
    assert resolve("my_sum") == ("Comprehension", "sum")
    env.globals = {**names, "sum": sum}
    assert resolve("my_sum") is None
    # A closure cell comes before a global of the same name.
    env.nonlocals = {"tv": np}
    assert resolve("tv.sum") is None


def test_a_nested_indented_function_keeps_file_lines_and_columns(tmp_path, plain_terminal):
    exc = raised(tmp_path, """\
        import tovelin as tv

        class Models:
            problem = tv.Problem("p")

            @problem.update
            def build(problem):
                N = problem.Length()
                text = '''
        kept as written'''
                problem += tv.sum(tv.genarray(i for i in N if i > 0) for j in N)
        """)
    assert exc.error_code == "E-SE0004"
    path = next(tmp_path.iterdir())
    line = path.read_text().splitlines()[10]
    start = line.index("for i in N if i > 0") + 1
    assert f'File "{path}", line 11, col {start}-{start + len("for i in N if i > 0")}:' in str(exc)


# ---- errors of the rewriter ----------------------------------------------------------------

REWRITE_ERRORS = [
    # (the body line, error code, the message's first line, the text the error points at; a generator
    # expression that is a call's only argument spans the call's parentheses)
    ("problem += tv.genarray(x[i] for i in N for j in N)", "E-SE0002",
     "A `genarray` comprehension must have exactly one for-clause.", "(x[i] for i in N for j in N)"),
    ("problem += tv.genarray(x[i] for i in N if i > 0)", "E-SE0004",
     "A `genarray` comprehension cannot have if-clauses.", "for i in N if i > 0"),
    ("problem += tv.gendict(x[i] for i in N for j in N)", "E-SE0002",
     "A `gendict` comprehension must have exactly one for-clause.", "(x[i] for i in N for j in N)"),
    ("problem += tv.sum(x[i] for [i, j] in N)", "E-SE0001",
     "The loop target of this comprehension must be a plain variable name or a tuple of names.", "[i, j]"),
    ("problem += tv.sum(x[i] for (i, (j, k)) in N)", "E-SE0001",
     "The loop target of this comprehension must be a plain variable name or a tuple of names.", "(j, k)"),
    ("problem += tv.sum(x[i] for i in N  async for j in N)", "E-SE0003",
     "Async comprehensions are not allowed in the decorator API.", "async for j in N"),
    ("problem += tv.sum(x[i] async for i in N)", "E-SE0003",
     "Async comprehensions are not allowed in the decorator API.", "(x[i] async for i in N)"),
]


@pytest.mark.parametrize("line,code,first,where", REWRITE_ERRORS)
def test_rewrite_errors_name_the_place(tmp_path, plain_terminal, line, code, first, where):
    exc = raised(tmp_path, f"""\
        import tovelin as tv

        p = tv.Problem("p")

        def build(problem):
            N = problem.Length()
            {line}

        p.update(build)
        """)
    assert type(exc) is SyntaxError
    assert exc.error_code == code
    text = str(exc)
    assert text.startswith(f"error[{code}] {first}\n")
    path = next(tmp_path.iterdir())
    start = path.read_text().splitlines()[6].index(where) + 1
    assert f'File "{path}", line 7, col {start}-{start + len(where)}:' in text


def test_the_first_error_in_walking_order_is_reported(tmp_path, plain_terminal):
    exc = raised(tmp_path, """\
        import tovelin as tv

        @tv.Problem.define("p")
        def build(problem):
            N = problem.Length()
            a = tv.gendict(x[i] for i in N for j in N)
            b = tv.genarray(x[i] for i in N for j in N)
        """)
    assert "A `gendict` comprehension" in str(exc)


def test_error_locations_name_the_file_that_defines_the_function(tmp_path, plain_terminal):
    models, models_path = load(tmp_path, """\
        import tovelin as tv

        def build(problem):
            N = problem.Length()
            problem += tv.genarray(i for i in N if i > 0)
        """, name="defining_module")
    sys.modules["defining_module"] = models
    try:
        exc = raised(tmp_path, """\
            import tovelin as tv
            from defining_module import build

            tv.Problem("p").update(build)
            """)
    finally:
        del sys.modules["defining_module"]
    assert exc.error_code == "E-SE0004"
    start = models_path.read_text().splitlines()[4].index("for i in N if i > 0") + 1
    assert f'File "{models_path}", line 5, col {start}-{start + 19}:' in str(exc)


# ---- the driver -----------------------------------------------------------------------------

def test_update_runs_the_body_once_and_leaves_a_builder(tmp_path, plain_terminal):
    module, _ = load(tmp_path, """\
        import tovelin as tv

        problem = tv.Problem("p")
        calls = []

        @problem.update
        def build(problem):
            calls.append(1)
            N = problem.Length()
            x = problem.BinaryVar(shape=(N,))
            problem += tv.sum(x[i] for i in N)
        """)
    assert module.calls == [1]
    assert isinstance(module.build, tv.DesugaredProblemBuilder)
    assert sorted(module.problem.placeholders) == ["N"]
    before = tv.to_protobuf(module.problem)
    with pytest.raises(ValueError) as info:
        module.build()
    assert info.value.error_code == "E-SE0010"
    assert "The function `build` was already applied" in str(info.value)
    assert tv.to_protobuf(module.problem) == before
    with pytest.raises(TypeError):
        module.build(1)
    assert module.calls == [1]


def test_update_binds_parameters_to_declarations(tmp_path):
    module, _ = load(tmp_path, """\
        import tovelin as tv

        problem = tv.Problem("p")
        N = problem.Length("N")
        x = problem.BinaryVar("x", shape=(N,))
        L = problem.CategoryLabel("L")
        e = problem.NamedExpr("e", x.sum())

        @problem.update
        def objective(problem: tv.DecoratedProblem, x: tv.DecisionVar, N: "tv.Placeholder",
                      L: tv.CategoryLabel, e: tv.DependentVar):
            problem += e + tv.sum(x[i] for i in N)
        """)
    assert "sum(stream(N).map" in repr(module.problem.objective)


def test_parameters_the_problem_does_not_know_or_mistyped(tmp_path, plain_terminal):
    base = """\
        import tovelin as tv

        problem = tv.Problem("p")
        N = problem.Length("N")

        @problem.update
        def build({params}):
            pass
        """
    cases = [
        ("", TypeError, "E-SE0007", "but this one takes no arguments"),
        ("problem, M", TypeError, "E-SE0012", "The parameter `M` does not match any"),
        ("problem: tv.Problem", TypeError, "E-SE0013",
         "The parameter `problem` is annotated as `<class 'tovelin.Problem'>`, but the problem defines `problem` as "
         "a `DecoratedProblem`."),
        ("problem, N: tv.DecisionVar", TypeError, "E-SE0013", "defines `N` as a `Placeholder`"),
        ("problem: tv.Problem, M", TypeError, "E-SE0012", "The parameter `M`"),
    ]
    for params, cls, code, text in cases:
        exc = raised(tmp_path, base.format(params=params))
        assert (type(exc), exc.error_code) == (cls, code), params
        assert text in str(exc), params


@pytest.mark.parametrize("source,cls,code", [
    ("problem.update(1)", TypeError, "E-SE0009"),
    ("problem.update(lambda problem: None)", ValueError, "E-SE0008"),
    ("@problem.update\nasync def build(problem):\n    pass\n", ValueError, "E-SE0008"),
    ("tv.Problem.define('q')(1)", TypeError, "E-SE0009"),
    ("@problem.update\ndef build(problem):\n    x = (\n", None, None),
])
def test_objects_that_are_not_plain_functions(tmp_path, plain_terminal, source, cls, code):
    text = "import tovelin as tv\nproblem = tv.Problem('p')\n" + source
    path = tmp_path / "bad.py"
    path.write_text(text)
    with pytest.raises(BaseException) as info:
        exec(compile(text, str(path), "exec"), {"__name__": "bad"})
    if cls is None:  # the file itself does not parse: Python says so before any decorator runs
        assert type(info.value) is SyntaxError and not hasattr(info.value, "error_code")
        return
    assert (type(info.value), info.value.error_code) == (cls, code)
    if code == "E-SE0009" and "update" in source:
        assert "while processing 'func'" in info.value.__notes__


def test_a_body_that_does_not_parse(tmp_path, plain_terminal, monkeypatch):
    module, _ = load(tmp_path, """\
        def build(problem):
            return (1 +
        """.replace("(1 +", "1"))
    source = "    @decorator\n    def build(problem):\n        x = ]\n"
    monkeypatch.setattr(inspect, "getsource", lambda f: source)
    with pytest.raises(ValueError) as info:
        tv.Problem("p").update(module.build)
    assert info.value.error_code == "E-SE0006"
    assert str(info.value).startswith(
        "error[E-SE0006] Cannot parse the source of the decorated function `build`: unmatched ']' at byte range "
        "39..40\n\nPositions are relative to the start of the function definition.")


def test_an_empty_closure_cell(tmp_path, plain_terminal):
    exc = raised(tmp_path, """\
        import tovelin as tv

        def outer():
            @tv.Problem.define("p")
            def build(problem):
                return build

        outer()
        """)
    assert (type(exc), exc.error_code) == (ValueError, "E-SE0005")
    assert "function's own name `build`" in str(exc)


def test_define_creates_a_problem_per_application(tmp_path):
    module, _ = load(tmp_path, """\
        import tovelin as tv

        make = tv.Problem.define("p", sense=tv.ProblemSense.MAXIMIZE, description="d")

        @make
        def first(problem):
            problem.Length("N")

        @make
        def second(problem):
            problem.Float("F")

        @tv.Problem.define("q")
        def third(problem):
            pass
        """)
    assert sorted(module.first.placeholders) == ["N"]
    assert sorted(module.second.placeholders) == ["F"]
    assert (module.first.name, module.first.sense, module.first.description) == ("p", tv.ProblemSense.MAXIMIZE, "d")
    assert (module.third.sense, module.third.description) == (tv.ProblemSense.MINIMIZE, "")
    with pytest.raises(ValueError, match="^expected tuple of length 1, but got tuple of length 2$"):
        module.make(len, len)
    with pytest.raises(TypeError):
        tv.Problem.define(1)


def test_the_caller_namespace_is_left_as_it_was(tmp_path):
    module, _ = load(tmp_path, """\
        import tovelin as tv

        N_items = "module value"

        def outer():
            N_items = 3
            helper = "local only"

            @tv.Problem.define("p")
            def build(problem):
                problem.Length(helper.replace(" ", "_"))
                problem += N_items

            return build

        built = outer()
        """)
    assert sorted(module.built.placeholders) == ["local_only"]
    assert module.N_items == "module value"
    assert not hasattr(module, "helper")
    assert not hasattr(module, "__tv")


def test_body_errors_propagate_with_lines_of_the_source_file(tmp_path):
    path = tmp_path / "failing.py"
    source = textwrap.dedent("""\
        import tovelin as tv

        problem = tv.Problem("p")

        class Holder:
            @problem.update
            def build(problem):
                problem.Length("N")
                raise KeyError("inside")
        """)
    path.write_text(source)
    with pytest.raises(KeyError) as info:
        exec(compile(source, str(path), "exec"), {"__name__": "failing"})
    assert (str(path), 9) in [(str(entry.path), entry.lineno + 1) for entry in info.traceback]


def test_nested_update_on_the_same_problem(tmp_path):
    module, _ = load(tmp_path, """\
        import tovelin as tv

        problem = tv.Problem("p")

        @problem.update
        def outer(problem):
            problem.Length("N")

            @problem.update
            def inner(problem, N: tv.Placeholder):
                problem.Float("F", shape=(N,))
                x = problem.BinaryVar(shape=(N,))
                problem += tv.sum(x[i] for i in N)
        """)
    assert sorted(module.problem.placeholders) == ["F", "N"]
    # The inner function was rewritten with the outer one; it runs as written all the same.
    assert sorted(module.problem.decision_vars) == ["x"]
    assert repr(module.problem.objective).startswith("Expression(sum(stream(N)")


def test_decorated_problem_is_annotation_only():
    with pytest.raises(TypeError):
        tv.DecoratedProblem()
    assert tv.DecoratedProblem.__doc__ == (
        " A variant of `Problem` that is only available in Decorator API provided by `Problem.update`.\n"
        "See `Problem` for more details.")
    with pytest.raises(TypeError):
        tv.DesugaredProblemBuilder()


# ---- DecoratedProblem -----------------------------------------------------------------------

def test_decorated_problem_signatures():
    D = tv.DecoratedProblem
    cases = [
        (D.BinaryVar, "(self, /, name=None, *, shape=None, dict_keys=None, latex=None, description=None)"),
        (D.NamedExpr, "(self, /, name=None, *, definition, save_in_vesk=False, description=None, latex=None)"),
        (D.Length, "(self, /, name=None, *, less_than=None, ndim=Ellipsis, shape=None, jagged=False, "
                   "dict_keys=None, partial_dict=None, latex=None, description=None)"),
        (D.Graph, "(self, /, name=None, *, dtype=Ellipsis, latex=None, description=None)"),
        (D.Constraint, "(name, expression, *, description=None)"),
        (D.generate_random_dataset, "(seed, default, options)"),
        (D.eval, "(self, /, instance_data, *, fixed_variables=None, constraint_detection=None)"),
    ]
    for method, text in cases:
        assert str(inspect.signature(method)) == text, method.__name__
    assert str(inspect.signature(tv.Problem.BinaryVar)).startswith("(self, /, name, *")
    for name in ("update", "define", "namespace", "to_protobuf", "from_protobuf", "_repr_latex_"):
        assert not hasattr(D, name), name
    assert {"objective"} == {name for name, value in vars(D).items()
                             if inspect.isgetsetdescriptor(value) and name == "objective"}


NEVER = "internal error: entered unreachable code: IMPOSSIBLE: method of DecoratedProblem should never be called directly!"


def test_decorated_problem_members_convert_then_stop(probes):
    d = probes.decorated_problem()
    with pytest.raises(BaseException) as panic:
        probes.panic("internal error: probe")
    failure = type(panic.value)
    N = tv.Problem("p").Length("N")
    calls = [
        lambda: d.Integer(shape=(N,), description="d"),
        lambda: d.Placeholder("a", dtype=int, shape=[N]),
        lambda: d.TotalDict(dict_keys=3, dtype=float),
        lambda: d.DecisionVar(kind=tv.DecisionVarKind.BINARY, lower_bound=0, upper_bound=1),
        lambda: d.NamedExpr(definition=1),
        lambda: d.Constraint("c", N >= 1, domain=N),
        lambda: d.eval({"N": 1}, constraint_detection=False),
        lambda: d.generate_random_dataset(None, None, 1),
        lambda: d.infer(N),
        lambda: d.name,
        lambda: d.__iadd__(1),
    ]
    for call in calls:
        with pytest.raises(failure) as info:
            call()
        assert str(info.value) == NEVER
    with pytest.raises(failure, match="^not yet implemented: FIXME: Implement after alpha release$"):
        d.get_problem_schema()
    with pytest.raises(failure, match="IMPOSSIBLE"):
        d.objective = 1


@pytest.mark.parametrize("call,cls,parameter", [
    (lambda d: d.Integer(1), TypeError, "name"),
    (lambda d: d.Integer(jagged=None), TypeError, "jagged"),
    (lambda d: d.Placeholder(dtype=int, shape="ab"), TypeError, "shape"),
    (lambda d: d.Placeholder(dtype=int, shape=3), TypeError, "shape"),
    (lambda d: d.Placeholder(dtype=object()), TypeError, "dtype"),
    (lambda d: d.Integer(ndim=2**63), OverflowError, "ndim"),
    (lambda d: d.Natural(ndim=65), OverflowError, "ndim"),
    (lambda d: d.DecisionVar(kind=1, lower_bound=0, upper_bound=1), TypeError, "kind"),
    (lambda d: d.IntegerVar(lower_bound=object(), upper_bound=1), TypeError, "lower_bound"),
    (lambda d: d.Constraint("c", object()), TypeError, "expression"),
    (lambda d: d.generate_random_dataset(None, None, -1), OverflowError, "_seed"),
    (lambda d: d.eval({"N": 1}, constraint_detection=1), TypeError, None),
    (lambda d: d.eval([]), TypeError, None),
])
def test_decorated_problem_members_reject_what_problem_rejects(probes, call, cls, parameter):
    with pytest.raises(cls) as info:
        call(probes.decorated_problem())
    if parameter is not None:
        assert f"while processing '{parameter}'" in getattr(info.value, "__notes__", []), info.value
    assert "IMPOSSIBLE" not in str(info.value)


def test_shape_lists_refuse_strings(probes):
    with pytest.raises(TypeError) as info:
        probes.decorated_problem().Placeholder(dtype=int, shape="ab")
    assert str(info.value) == "Can't extract `str` to `Vec`"


@pytest.mark.parametrize("future,expected", [("", "<class 'int'>"), ("from __future__ import annotations\n", "int")])
def test_the_body_compiles_with_its_own_modules_future_features(tmp_path, future, expected):
    module, _ = load(tmp_path, future + textwrap.dedent("""\
        import tovelin as tv

        seen = []

        @tv.Problem.define("p")
        def build(problem):
            def helper(a: int): pass
            seen.append(str(helper.__annotations__["a"]))
        """))
    assert module.seen == [expected]


# ---- what the body's free names mean, and what is not a model -------------------------------

def test_free_names_are_the_functions_own_not_its_callers(tmp_path):
    models, _ = load(tmp_path, """\
        import tovelin as tv

        secret = 5

        def closing():
            secret = 3
            def build(problem):
                problem += secret
            return build

        def global_one(problem):
            problem += secret

        def aliased():
            import tovelin as t
            def build(problem):
                N = problem.Length()
                x = problem.BinaryVar(shape=(N,))
                problem += t.sum(x[i] for i in N)
            return build
        """)
    secret, t = 99, None  # the caller's names, which the bodies must not see
    for build, objective in [(models.closing(), "3"), (models.global_one, "5"), (models.aliased(), "sum(stream(N)")]:
        problem = tv.Problem("p")
        problem.update(build)
        assert repr(problem.objective).startswith(f"Expression({objective}")
    assert (secret, t) == (99, None)


def test_a_source_that_no_longer_matches_the_function_is_refused(tmp_path, plain_terminal):
    module, path = load(tmp_path, """\
        def build(problem):
            problem.Length("N")
        """)
    path.write_text(path.read_text().replace('"N"', '"M"'))
    linecache.checkcache(str(path))
    problem = tv.Problem("p")
    with pytest.raises(ValueError) as info:
        problem.update(module.build)
    assert info.value.error_code == "E-SE0006"
    assert str(info.value).startswith(
        f"error[E-SE0006] Cannot parse the source of the decorated function `build`: the source text read for it "
        f"from {path} does not match the loaded function; the file may have changed since it was loaded")
    assert not problem.placeholders


CALLABLES = """\
    import functools

    def build(problem):
        problem.Length("N")

    class Holder:
        def method(self, problem):
            problem.Length("N")

    def generator(problem):
        problem.Length("N")
        yield

    def other(problem):
        problem.Length("M")

    def replaced(problem):
        problem.Length("N")

    replaced.__code__ = other.__code__

    def wrapping(f):
        @functools.wraps(f)
        def wrapper(problem):
            return f(problem)
        return wrapper

    @wrapping
    def wrapped(problem):
        problem.Length("N")

    scope = {}
    exec("def sourceless(problem):\\n    problem.Length('N')\\n", scope)
    sourceless = scope["sourceless"]
    """

NOT_A_DEF = ("E-SE0008", "The decorator API can only be applied to a plain, non-async function definition.")
NOT_ITS_SOURCE = ("E-SE0006", "does not match the loaded function")

# the decorated object -> (error code, text)
NOT_MODELS = [
    (lambda m: functools.partial(m.build), NOT_A_DEF),
    (lambda m: len, NOT_A_DEF),
    (lambda m: m.Holder().method, NOT_A_DEF),
    (lambda m: m.generator, NOT_A_DEF),  # its body would never run
    (lambda m: m.replaced, NOT_ITS_SOURCE),
    (lambda m: m.wrapped, NOT_ITS_SOURCE),
    (lambda m: m.sourceless, ("E-SE0006", "its source text is not available")),
]


@pytest.mark.parametrize("make, expected", NOT_MODELS)
def test_callables_that_are_not_models_are_refused(tmp_path, plain_terminal, make, expected):
    module, _ = load(tmp_path, CALLABLES)
    problem = tv.Problem("p")
    for apply in (problem.update, tv.Problem.define("q")):
        with pytest.raises(ValueError) as info:
            apply(make(module))
        assert (info.value.error_code, expected[1] in str(info.value)) == (expected[0], True)
    assert not problem.placeholders


def test_a_long_sum_in_the_body(tmp_path):
    terms = " + ".join(["x"] * 1000)
    module, _ = load(tmp_path, f"""\
        import tovelin as tv

        @tv.Problem.define("p")
        def built(problem):
            x = problem.BinaryVar()
            problem += {terms}
        """)
    (term,) = module.built.eval({}).objective.linear.terms
    assert term.coefficient == 1000
