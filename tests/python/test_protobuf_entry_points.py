"""Saving problems as protobuf bytes and loading them back, over the example models."""
import random

import pytest

import tovelin
from example_models import build_example as example
from problem_proto_schema import load
from tovelin import Problem

SCHEMA = load()



def declarations(p):
    return [{k: repr(v) for k, v in d.items()}
            for d in (p.placeholders, p.decision_vars, p.named_exprs, p.category_labels)]


@pytest.mark.parametrize("name", ["knapsack", "dense_lp", "scheduling"])
def test_example_models_load_back_as_saved(name):
    p = example(name)
    saved = p.to_protobuf()
    assert isinstance(saved, bytes) and tovelin.to_protobuf(p) == saved
    q = tovelin.from_protobuf(saved)
    assert type(q) is Problem and q is not p
    assert (q.name, q.sense, q.description) == (p.name, p.sense, p.description)
    assert q.to_protobuf() == saved
    # Bound variables keep no names in the bytes: texts agree from the first load on.
    r = Problem.from_protobuf(buf=q.to_protobuf())
    assert repr(r) == repr(q) and declarations(r) == declarations(q)
    assert [c.name for c in q.used_placeholders] == [c.name for c in p.used_placeholders]


def test_a_problem_without_functions_loads_back_with_the_same_text():
    p = example("knapsack")
    p.NamedExpr("total_weight", (p.placeholders["w"] * p.decision_vars["x"]).sum(), save_in_vesk=True)
    p.CategoryLabel("L", latex=r"\mathcal{L}")
    q = tovelin.from_protobuf(p.to_protobuf())
    assert repr(q) == repr(p)
    assert declarations(q) == declarations(p)


def knapsack_over_items(item):
    """The knapsack with its sums and its family written over the items; `item`
    builds each lambda from a Python function of one parameter."""
    p = Problem("knapsack", sense=tovelin.ProblemSense.MAXIMIZE)
    n = p.Length("N")
    v = p.Float("v", shape=(n,))
    w = p.Float("w", shape=(n,))
    cap = p.Float("W")
    take = p.BinaryVar("x", shape=(n,))
    p += n.map(item(lambda k: v[k] * take[k])).sum()
    p += p.Constraint("capacity", n.map(item(lambda k: w[k] * take[k])).sum() <= cap)
    p += p.Constraint("each", item(lambda k: take[k] <= 1), domain=n)
    return p


def named(name):
    """A function of one parameter called `name`, calling `f`."""
    def wrap(f):
        scope = {"f": f}
        exec(f"def g({name}):\n    return f({name})", scope)
        return scope["g"]
    return wrap


def test_loaded_lambdas_do_not_read_as_the_variables_they_use():
    # Bound variables keep no names in the bytes; the default name gives way to a
    # name free in the body, in the text and in the LaTeX alike.
    q = tovelin.from_protobuf(knapsack_over_items(named("i")).to_protobuf())
    text = repr(q)
    assert "x[x]" not in text and "v[x1] * x[x1]" in text and "lambda x1: x[x1] <= 1" in text
    latex = q._repr_latex_()
    assert "{x}_{{x}}" not in latex and "{x}_{x}" not in latex and latex.count("{x}_{{x}_{1}}") == 3
    # A parameter named like the variable reads the same way before saving and after.
    p = knapsack_over_items(named("x"))
    assert repr(tovelin.from_protobuf(p.to_protobuf())) == repr(p)
    assert "v[x1] * x[x1]" in repr(p)
    data = {"N": 3, "v": [3.0, 4.0, 5.0], "w": [1.0, 2.0, 3.0], "W": 4}
    assert q.eval(data).to_bytes() == knapsack_over_items(named("i")).eval(data).to_bytes()


def test_byte_arrays_are_read_as_they_are_when_loaded():
    saved = example("knapsack").to_protobuf()
    buffer = bytearray(saved)
    q = tovelin.from_protobuf(buffer)
    buffer[:] = b"\x00" * len(buffer)
    assert q.to_protobuf() == saved


@pytest.mark.parametrize("buf", ["abc", [1, 2, 3], memoryview(b"abc"), None])
def test_other_buffers_are_argument_errors(buf):
    with pytest.raises(TypeError) as e:
        tovelin.from_protobuf(buf)
    assert not isinstance(e.value, tovelin.ProtobufError)
    assert "while processing 'buf'" in e.value.__notes__


def test_only_problems_are_saved():
    with pytest.raises(TypeError) as e:
        tovelin.to_protobuf(1)
    assert "while processing 'problem'" in e.value.__notes__


def test_random_bytes_are_protobuf_errors():
    rng = random.Random(7)
    codes = set()
    for _ in range(200):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
        try:
            tovelin.from_protobuf(data)
        except tovelin.ProtobufError as e:
            codes.add(e.error_code)
    assert codes and all(c.startswith("E-PE00") for c in codes)


def test_bounds_are_checked_when_loaded():
    p = Problem("p")
    x = p.ContinuousVar("x", lower_bound=-float("inf"), upper_bound=float("inf"))
    q = tovelin.from_protobuf(p.to_protobuf())
    assert repr(q.decision_vars["x"]) == repr(x)
    # The same message with the two bounds swapped: +inf as lower bound, -inf as upper bound.
    message = SCHEMA["Message"].FromString(p.to_protobuf())
    (param,) = message.problem.namespace.parameters
    var = param.decision_var
    lower, upper = SCHEMA["Expr"](), SCHEMA["Expr"]()
    lower.CopyFrom(var.upper_bound)
    upper.CopyFrom(var.lower_bound)
    var.lower_bound.CopyFrom(lower)
    var.upper_bound.CopyFrom(upper)
    with pytest.raises(tovelin.ProtobufError) as e:
        tovelin.from_protobuf(message.SerializeToString())
    assert e.value.error_code == "E-MD0009"
    assert "The lower bound of decision variable `x` is `+inf`" in str(e.value)
    # A bound over a placeholder loads without a finiteness check; one over a decision variable is a type error.
    p = Problem("p")
    U = p.Float("U")
    y = p.BinaryVar("y")
    p.ContinuousVar("z", lower_bound=0, upper_bound=U)
    message = SCHEMA["Message"].FromString(p.to_protobuf())
    assert "z" in tovelin.from_protobuf(message.SerializeToString()).decision_vars
    z = [q for q in message.problem.namespace.parameters if q.WhichOneof("var") == "decision_var"
         and q.decision_var.name == "z"][0].decision_var
    for node in z.upper_bound.expr_nodes:
        if node.WhichOneof("kind") == "fvar":
            node.fvar.name = "y"
    with pytest.raises(tovelin.ProtobufError) as e:
        tovelin.from_protobuf(message.SerializeToString())
    assert e.value.error_code.startswith("E-TE")
    del y


EXAMPLE_DATA = {
    "knapsack": {"N": 3, "v": [3.0, 4.0, 5.0], "w": [1.0, 2.0, 3.0], "W": 4},
    "dense_lp": {"M": 2, "N": 3, "A": [[1.0, 2.0, 0.5], [3.0, 4.0, 1.0]], "b": [1.0, 2.0], "c": [1.0, 1.0, 2.0],
                 "u": [5.0, 5.0, 5.0]},
    "scheduling": {"J": ["cut", "weld"], "K": [0, 1], "d": {"cut": 2.0, "weld": 3.0}, "C": {0: 4.0, 1: 5.0},
                   "cost": {("cut", 0): 1.0, ("cut", 1): 2.0, ("weld", 0): 3.0, ("weld", 1): 1.5}},
}


@pytest.mark.parametrize("name", sorted(EXAMPLE_DATA))
def test_a_loaded_problem_compiles_to_the_same_instance(name):
    p = example(name)
    q = tovelin.from_protobuf(p.to_protobuf())
    data = EXAMPLE_DATA[name]
    expected = p.eval(data)
    assert len(expected.decision_variables) > 0 and len(expected.constraints) > 0
    assert q.eval(data).to_bytes() == expected.to_bytes()


def forms_model(term):
    """A model over every kind of declaration, with `term(m, i)` in its objective (at 0), in a
    family over N, in a saved named expression over N and in a constraint on a semi-integer."""
    p = Problem("forms", sense=tovelin.ProblemSense.MAXIMIZE, description="every form")
    m = {}
    m["N"] = n = p.Natural("N", latex="n", description="items")
    m["K"] = p.Natural("K", less_than=n)
    m["A"] = p.Float("A", shape=(n,), latex=r"\alpha")
    m["B"] = p.Float("B", shape=(n, n))
    m["J"] = p.Float("J", ndim=2, jagged=True)
    m["I"] = p.Integer("I", shape=(n,))
    m["V"] = v = p.CategoryLabel("V", description="colours")
    m["d"] = p.TotalDict("d", dtype=float, dict_keys=v)
    m["x"] = p.ContinuousVar("x", shape=(n,), lower_bound=-1, upper_bound=m["A"] + 3, description="level")
    m["y"] = p.SemiContinuousVar("y", shape=(n,), lower_bound=1, upper_bound=3)
    m["k"] = p.SemiIntegerVar("k", lower_bound=2, upper_bound=5, latex="k_0")
    m["b"] = p.BinaryVar("b", dict_keys=v)
    m["w"] = p.IntegerVar("w", shape=(n, n), lower_bound=-2, upper_bound=4)
    p += term(m, 0) + m["k"]
    p += p.Constraint("family", lambda i: term(m, i) <= 4, domain=n, description="per item")
    p += p.Constraint("cap", m["k"] <= 4)
    p.NamedExpr("saved", tovelin.gendict(lambda i: term(m, i), n), save_in_vesk=True, description="per item")
    return p


FORMS_DATA = {"N": 3, "K": 1, "A": [1.0, -2.0, 0.5], "B": [[1.0, 0.0, -0.5], [0.0, 2.0, 0.0], [1.0, 1.0, 0.0]],
              "J": [[1.0], [2.0, -1.0], []], "I": [1, 2, 3], "V": ["red", 3], "d": {"red": 1.0, 3: -0.5}}

# A term over item i -> what it exercises
FORMS = {
    "numeric functions": lambda m, i: tovelin.sqrt(tovelin.abs(m["A"][i]) + 1) * m["x"][i]
    + tovelin.exp(m["A"][i] / 4) * m["y"][i] + tovelin.floor(m["A"][i]) * m["x"][i] + tovelin.ceil(m["A"][i]),
    "reductions of arrays": lambda m, i: tovelin.min(m["A"][i], 0) * m["x"][i] + tovelin.max(m["A"]) * m["y"][i]
    + m["A"].prod() * m["k"] + tovelin.sum(tovelin.unique(m["I"])) * m["x"][i] + (tovelin.roll(m["A"], 1) * m["x"]).sum(),
    "products, quotients and powers": lambda m, i: m["x"][i] * m["y"][i] + m["k"] * m["k"] + m["x"][i] / 2
    + m["x"][i] ** 2 + (m["I"][i] % 2) * m["w"][i, i] - m["B"][i, i] * m["x"][i],
    "bounded naturals": lambda m, i: m["x"][m["K"]] + m["w"][i, m["K"]] + tovelin.sum(tovelin.range(m["K"], m["N"]), lambda q: m["y"][q]),
    "logical filters": lambda m, i: tovelin.sum(m["N"].filter(lambda q: tovelin.band(m["A"][q] > 0, m["I"][q] > 1)), lambda q: m["x"][q])
    + tovelin.sum(m["N"].filter(lambda q: tovelin.bor(m["A"][q] > 0, tovelin.bnot(m["I"][q] > 1))), lambda q: m["w"][q, i])
    + tovelin.sum(m["N"].filter(lambda q: tovelin.xor(m["A"][q] > 0, m["I"][q] > 1)), lambda q: m["y"][q]),
    "enumerations and items": lambda m, i: tovelin.sum(tovelin.enumerate(m["A"]), lambda q, a: a * m["x"][q])
    + tovelin.sum(tovelin.items(m["d"]), lambda v, c: c * m["b"][v]) + tovelin.sum(tovelin.values(m["d"])) * m["k"]
    + tovelin.sum(tovelin.ndenumerate(m["B"]), lambda ij, c: c * m["w"][ij[0], ij[1]]),
    "jagged rows and built arrays": lambda m, i: tovelin.sum(m["J"][i]) * m["x"][i]
    + (tovelin.genarray(lambda q: m["A"][q] * 2, m["N"]) * m["x"]).sum()
    + tovelin.sum(tovelin.product(m["N"], m["N"]).filter(lambda a, c: a != c), lambda a, c: m["B"][a, c] * m["w"][a, c]),
    "custom LaTeX": lambda m, i: m["x"].sum().with_latex(r"\Sigma") - m["y"][i],
}


@pytest.mark.parametrize("form", sorted(FORMS))
def test_a_loaded_problem_keeps_every_form(form):
    p = forms_model(FORMS[form])
    saved = p.to_protobuf()
    q = tovelin.from_protobuf(saved)
    assert q.to_protobuf() == saved and tovelin.is_same(p, q)
    # Bound variables keep no names in the bytes: texts agree from the first load on.
    r = tovelin.from_protobuf(saved)
    assert repr(r) == repr(q) and r._repr_latex_() == q._repr_latex_()
    kept, built = declarations(q), declarations(p)
    assert kept == declarations(r)
    assert "latex=k_0," in kept[1]["k"] and "description=level," in kept[1]["x"]
    assert (kept[0], kept[1], kept[3]) == (built[0], built[1], built[3])
    settings = [{}, {"fixed_variables": {"x": {0: 0.5}, "k": 3}, "constraint_detection": False},
                {"prune_unused_dec_vars": True, "constraint_detection": True}]
    for kw in settings:
        expected = p.eval(FORMS_DATA, **kw)
        assert len(expected.named_functions) == 3, kw
        assert q.eval(FORMS_DATA, **kw).to_bytes() == expected.to_bytes(), kw


def test_a_problem_loads_back_as_the_same_problem_whatever_its_objective():
    objectives = [None, 0, 2, "x"]  # None: never set
    for objective in objectives:
        p = Problem("p")
        x = p.IntegerVar("x", lower_bound=0, upper_bound=3)
        if objective is not None:
            p += x if objective == "x" else objective
        q = tovelin.from_protobuf(p.to_protobuf())
        assert q.to_protobuf() == p.to_protobuf(), objective
        assert tovelin.is_same(p, q) is True, objective
    # The zero a problem starts with is still a different objective from any other.
    p, q = Problem("p"), Problem("p")
    q += 1
    assert tovelin.is_same(p, q) is False


def small_model_message():
    p = Problem("p")
    x = p.BinaryVar("x")
    p += p.Constraint("c", x + x <= 1)
    return SCHEMA["Message"].FromString(p.to_protobuf())


def constraint_key_renamed(message):
    constraints = message.problem.constraints
    constraints["d"].CopyFrom(constraints["c"])
    del constraints["c"]


def left_operand(message):
    return message.problem.constraints["c"].constraints[0].simple_comparison.left


def forward_reference(message):
    expr = left_operand(message)  # x (node 0), then x + x (node 1)
    extra = expr.expr_nodes.add()
    extra.CopyFrom(expr.expr_nodes[0])
    expr.expr_nodes[1].binary_numeric.right_id = 2


def unreachable_cycle(message):
    expr = left_operand(message)  # nodes 2 and 3 name each other; the root (node 1) reaches neither
    first, second = expr.expr_nodes.add(), expr.expr_nodes.add()
    first.CopyFrom(expr.expr_nodes[1])
    second.CopyFrom(expr.expr_nodes[1])
    first.binary_numeric.left_id = first.binary_numeric.right_id = 3
    second.binary_numeric.left_id = second.binary_numeric.right_id = 2


# What is done to the bytes of a small model -> the code and the text of the refusal
CORRUPTED = [
    (constraint_key_renamed, "E-PE0007", "Invalid protobuf message; the bytes are corrupted or were not produced by"),
    (forward_reference, "E-PE0000", "Invalid internal expression reference (node id `2`)."),
    (unreachable_cycle, "E-PE0000", "Invalid internal expression reference (node id `3`)."),
]


@pytest.mark.parametrize("corrupt, code, text", CORRUPTED)
def test_corrupted_tables_are_refused(corrupt, code, text):
    message = small_model_message()
    assert "c" in tovelin.from_protobuf(message.SerializeToString()).constraints
    corrupt(message)
    with pytest.raises(tovelin.ProtobufError) as e:
        tovelin.from_protobuf(message.SerializeToString())
    assert e.value.error_code == code
    assert text in str(e.value)


def lambda_model_message():
    p = Problem("p")
    n = p.Natural("N")
    w = p.Float("w", shape=(n,))
    x = p.BinaryVar("x", shape=(n,))
    p += tovelin.sum(n, lambda i: w[i] * x[i])
    return SCHEMA["Message"].FromString(p.to_protobuf())


@pytest.mark.parametrize("offset, loads", [(0, True), (1, False), (2**20, False), (2**40, False), (2**64 - 1, False)])
def test_a_pattern_variable_past_the_offsets_of_its_pattern_is_ill_scoped(offset, loads):
    # The lambda binds one variable: at any offset but 0 the body's variable 0
    # names none, and the message is refused before anything is sized from it.
    message = lambda_model_message()
    nodes = message.problem.objective.expr_nodes
    (lam,) = [node for node in nodes if node.WhichOneof("kind") == "lambda"]
    nodes[getattr(lam, "lambda").pattern_id].bvar.var_offset = offset
    data = message.SerializeToString()
    if loads:
        assert tovelin.from_protobuf(data).to_protobuf() == data
        return
    with pytest.raises(tovelin.ProtobufError) as e:
        tovelin.from_protobuf(data)
    assert e.value.error_code == "E-PE0010"


@pytest.mark.parametrize("ndim, loads", [(64, True), (65, False), (2**63, False), (2**64 - 1, False)])
def test_a_small_message_cannot_declare_more_axes_than_an_array_has(ndim, loads):
    p = Problem("p")
    p.Float("a", ndim=2)
    message = SCHEMA["Message"].FromString(p.to_protobuf())
    (param,) = message.problem.namespace.parameters
    param.placeholder.array.ndim = ndim
    data = message.SerializeToString()
    assert len(data) < 64
    if loads:
        assert tovelin.from_protobuf(data).placeholders["a"].ndim == ndim
        return
    with pytest.raises(tovelin.ProtobufError) as e:
        tovelin.from_protobuf(data)
    assert e.value.error_code == "E-PE0007"
