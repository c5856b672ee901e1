"""Constraint hints found while compiling: model -> instance -> the one-hot and SOS1 hints it carries."""
import itertools
import json
import os
import re
import subprocess
import sys

import pytest

import tovelin
from tovelin import Compiler, ConstraintDetectionConfig, Problem


def named(instance):
    """Readers of the instance's hints by name: (constraint name, subscripts) and (variable name, subscripts)."""
    constraints = {c.id: (c.name, tuple(c.subscripts)) for c in instance.constraints}
    variables = {d.id: (d.name, tuple(d.subscripts)) for d in instance.decision_variables}
    return constraints, variables


def one_hots(instance):
    constraints, variables = named(instance)
    return [(constraints[h.constraint_id], [variables[v] for v in h.decision_variables])
            for h in instance.constraint_hints.one_hot_constraints]


def sos1s(instance):
    constraints, variables = named(instance)
    return [(constraints[h.binary_constraint_id], [constraints[c] for c in h.big_m_constraint_ids],
             [variables[v] for v in h.decision_variables])
            for h in instance.constraint_hints.sos1_constraints]


def xs(*indices, name="x"):
    return [(name, (i,) if isinstance(i, int) else i) for i in indices]


def single_constraints():
    p = Problem("single")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    p += x.sum()
    p += p.Constraint("one", x.sum() == 1)
    p += p.Constraint("at_most", x.sum() <= 1)
    p += p.Constraint("written_out", x[0] + x[1] + x[2] == 1)
    return p


def test_single_constraints_fold_and_written_out():
    instance = single_constraints().eval({"N": 3})
    # Raw ids as the instance lists them: constraints are numbered in name order.
    assert [(h.constraint_id, list(h.decision_variables)) for h in instance.constraint_hints.one_hot_constraints] == [
        (1, [0, 1, 2]), (2, [0, 1, 2])]
    assert one_hots(instance) == [(("one", ()), xs(0, 1, 2)), (("written_out", ()), xs(0, 1, 2))]
    assert sos1s(instance) == [(("at_most", ()), [], xs(0, 1, 2))]


def families():
    p = Problem("families")
    n = p.Length("N")
    y = p.BinaryVar("y", shape=(n, n))
    p += p.Constraint("rows", lambda i: tovelin.sum(n, lambda j: y[i, j]) == 1, domain=n)
    p += p.Constraint("cols", lambda j: tovelin.sum(n, lambda i: y[i, j]) <= 1, domain=n)
    p += p.Constraint("even", lambda i: tovelin.sum(n, lambda j: y[j, i]) == 1,
                      domain=tovelin.filter(lambda i: i % 2 == 0, n))
    return p


def test_families_give_one_hint_per_member_in_domain_order():
    instance = families().eval({"N": 3})
    rows = [(("rows", (i,)), xs((i, 0), (i, 1), (i, 2), name="y")) for i in range(3)]
    even = [(("even", (i,)), xs((0, i), (1, i), (2, i), name="y")) for i in (0, 2)]
    assert one_hots(instance) == even + rows
    assert sos1s(instance) == [(("cols", (j,)), [], xs((0, j), (1, j), (2, j), name="y")) for j in range(3)]


def test_variables_keyed_by_category_labels():
    p = Problem("labelled")
    jobs = p.CategoryLabel("J")
    machines = p.CategoryLabel("K")
    y = p.BinaryVar("y", dict_keys=(jobs, machines))
    p += p.Constraint("one_machine", lambda j: tovelin.sum(machines, lambda k: y[j, k]) == 1, domain=jobs)
    instance = p.eval({"J": ["a", "b"], "K": ["m1", "m2", "m3"]})
    assert one_hots(instance) == [(("one_machine", (j,)), xs((j, 0), (j, 1), (j, 2), name="y")) for j in range(2)]


def test_variables_keyed_by_natural_numbers():
    p = Problem("keyed")
    n = p.Length("N")
    y = p.BinaryVar("y", dict_keys=(n, n))
    p += p.Constraint("row", lambda i: tovelin.sum(n, lambda j: y[i, j]) == 1, domain=n)
    p += p.Constraint("pair", y[1, 0] + y[1, 1] <= 1)
    instance = p.eval({"N": 2})
    assert one_hots(instance) == [(("row", (i,)), xs((i, 0), (i, 1), name="y")) for i in range(2)]
    assert sos1s(instance) == [(("pair", ()), [], xs((1, 0), (1, 1), name="y"))]


@pytest.mark.parametrize("build, kind", [
    (lambda x: -x[1] == x[0] - 1, "one-hot"),
    (lambda x: x[0] - 1 == -x[1], "one-hot"),
    (lambda x: x[0] - 1 <= -x[1], "sos1"),
    (lambda x: -x[0] >= x[1] - 1, "sos1"),
], ids=["negated-side", "subtracted-one", "at-most", "at-least"])
def test_sides_that_subtract_a_variable_are_read_as_sums(build, kind):
    # A subtracted variable comes back to the other side, as if written x[0] + x[1] op 1.
    p = Problem("moved")
    x = p.BinaryVar("x", shape=(2,))
    p += x.sum()
    p += p.Constraint("c", build(x))
    instance = p.eval({})
    found = (one_hots(instance), sos1s(instance))
    assert found == (([(("c", ()), xs(0, 1))], []) if kind == "one-hot" else ([], [(("c", ()), [], xs(0, 1))]))


def test_mixed_coefficients_are_not_hints():
    p = Problem("mixed")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    z = p.ContinuousVar("z", lower_bound=0, upper_bound=1)
    p += p.Constraint("doubled", 2 * x[0] + x[1] == 1)
    p += p.Constraint("weighted", x[0] + x[1] + 2 * x[2] <= 1)
    p += p.Constraint("continuous", x[0] + z == 1)
    p += p.Constraint("two", x.sum() == 2)
    instance = p.eval({"N": 3})
    assert one_hots(instance) == []
    assert sos1s(instance) == []


@pytest.mark.parametrize("setting, kinds", [
    (None, {"one-hot", "sos1"}),
    (True, {"one-hot", "sos1"}),
    (False, set()),
    (ConstraintDetectionConfig(), {"one-hot", "sos1"}),
    (ConstraintDetectionConfig(constraint_hints=["onehot"]), {"one-hot"}),
    (ConstraintDetectionConfig(constraint_hints=["sos1"]), {"sos1"}),
    (ConstraintDetectionConfig(constraint_hints=[]), set()),
    (ConstraintDetectionConfig(max_iter=1), set()),
    # Passes until nothing changes (within a fixed cap), and a back-off that bans every algebraic rule at once:
    # the sums of binaries need no algebra.
    (ConstraintDetectionConfig(max_iter=None), {"one-hot", "sos1"}),
    (ConstraintDetectionConfig(match_limit=0, ban_length=1), {"one-hot", "sos1"}),
    (ConstraintDetectionConfig.disable(), set()),
])
def test_each_detection_setting(setting, kinds):
    p = single_constraints()
    kwargs = {} if setting is None else {"constraint_detection": setting}
    for instance in (p.eval({"N": 3}, **kwargs), Compiler.from_problem(p, {"N": 3}).eval_problem(p, **kwargs)):
        found = set()
        if one_hots(instance):
            found.add("one-hot")
        if sos1s(instance):
            found.add("sos1")
        assert found == kinds


def test_max_hints_bounds_the_detected_structures():
    p = families()
    instance = p.eval({"N": 3}, constraint_detection=ConstraintDetectionConfig(max_hints=1))
    # One detected structure: one family's members, or one single constraint.
    assert len({name for (name, _), _ in one_hots(instance)} | {name for (name, _), _, _ in sos1s(instance)}) == 1


# The compile's own failure (a member names an element past the variable's
# length) is what a compile with detection reports too, although detection,
# which reads no data, finds the model's hints.
@pytest.mark.parametrize("setting", [None, ConstraintDetectionConfig()], ids=["default", "config"])
def test_an_assembly_error_comes_before_detection(setting):
    p = Problem("past")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    p += p.Constraint("pick", x.sum() == 1)
    p += p.Constraint("next", lambda i: x[i + 1] <= 1, domain=n)

    def error(detection):
        with pytest.raises(Exception) as raised:
            Compiler.from_problem(p, {"N": 3}).eval_problem(p, constraint_detection=detection)
        return type(raised.value), str(raised.value), getattr(raised.value, "error_code", None)

    assert error(setting) == error(False)
    assert error(setting)[2] is not None


def test_hints_are_the_same_on_every_run():
    p = families()
    first = p.eval({"N": 4})
    for _ in range(3):
        again = p.eval({"N": 4})
        assert one_hots(again) == one_hots(first) and sos1s(again) == sos1s(first)


def test_a_fixed_element_leaves_its_constraint_without_hint():
    p = Problem("fixed")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    y = p.BinaryVar("y", shape=(n,))
    p += p.Constraint("free", y[0] + y[1] == 1)
    p += p.Constraint("pinned", x[0] + x[1] == 1)
    instance = Compiler.from_problem(p, {"N": 2}, fixed_variables={"x": {(0,): 1}}).eval_problem(p)
    assert one_hots(instance) == [(("free", ()), xs(0, 1, name="y"))]


# A variable may take any name, even one that reads like something the compiler names itself.
@pytest.mark.parametrize("name", ["x", "subscript 0", "subscript 1"])
def test_constraints_written_one_by_one_of_several_shapes_get_their_own_hints(name):
    p = Problem("one_by_one")
    x = p.BinaryVar(name, shape=(4, 3))
    y = p.BinaryVar("y", shape=(2,))
    p += tovelin.sum(x)
    for i in range(4):
        p += p.Constraint("c%d" % i, x[i, 0] + x[i, 1] <= 1)
        p += p.Constraint("d%d" % i, x[i, 0] + x[i, 1] + x[i, 2] == 1)
    p += p.Constraint("e", y[0] + y[1] == 1)
    # x[2, 1] is fixed: c2 and d2 read no sum of free binaries.
    instance = Compiler.from_problem(p, {}, fixed_variables={name: {(2, 1): 0}}).eval_problem(p)
    row = lambda i, *js: xs(*((i, j) for j in js), name=name)
    assert sorted(one_hots(instance)) == sorted(
        [(("d%d" % i, ()), row(i, 0, 1, 2)) for i in (0, 1, 3)] + [(("e", ()), xs(0, 1, name="y"))])
    assert sorted(sos1s(instance)) == sorted([(("c%d" % i, ()), [], row(i, 0, 1)) for i in (0, 1, 3)])


def test_a_fixed_element_leaves_its_family_member_without_hint():
    p = Problem("fixed_member")
    n = p.Length("N")
    y = p.BinaryVar("y", shape=(n, n))
    p += p.Constraint("rows", lambda i: tovelin.sum(n, lambda j: y[i, j]) == 1, domain=n)
    instance = Compiler.from_problem(p, {"N": 3}, fixed_variables={"y": {(1, 2): 0}}).eval_problem(p)
    assert one_hots(instance) == [(("rows", (i,)), xs((i, 0), (i, 1), (i, 2), name="y")) for i in (0, 2)]


def test_member_sums_over_a_domain_of_their_own_and_over_one_shared_domain():
    # "upto" sums each member over a domain that depends on the member; "rows"
    # and "cols" sum theirs over the same domain, which every member shares.
    p = Problem("triangle")
    n = p.Length("N")
    y = p.BinaryVar("y", shape=(n, n))
    p += p.Constraint("upto", lambda i: tovelin.sum(tovelin.filter(lambda j: j <= i, n), lambda j: y[i, j]) == 1,
                      domain=n)
    p += p.Constraint("rows", lambda i: tovelin.sum(n, lambda j: y[i, j]) <= 1, domain=n)
    p += p.Constraint("cols", lambda j: tovelin.sum(n, lambda i: y[i, j]) <= 1, domain=n)
    instance = Compiler.from_problem(p, {"N": 3}).eval_problem(p)
    assert one_hots(instance) == [(("upto", (i,)), xs(*[(i, j) for j in range(i + 1)], name="y")) for i in range(3)]
    assert sos1s(instance) == ([(("cols", (j,)), [], xs(*[(i, j) for i in range(3)], name="y")) for j in range(3)]
                               + [(("rows", (i,)), [], xs(*[(i, j) for j in range(3)], name="y")) for i in range(3)])


# A big-M constraint stated twice under two names ties the same variables
# twice: the first constraint found stands, and the compile goes on. The
# coefficient may be an element of a placeholder array: the variables' bound
# is then the same element the constraints multiply by.
@pytest.mark.parametrize("restated", [False, True], ids=["once", "twice"])
@pytest.mark.parametrize("coefficient", ["number", "placeholder element"])
def test_sos1_with_its_big_m_constraints(restated, coefficient):
    p = Problem("big_m")
    m = 10 if coefficient == "number" else p.Float("a", ndim=1)[0]
    u, v = p.BinaryVar("u"), p.BinaryVar("v")
    c1 = p.ContinuousVar("c1", lower_bound=0, upper_bound=m)
    c2 = p.ContinuousVar("c2", lower_bound=0, upper_bound=m)
    p += p.Constraint("b", u + v <= 1)
    p += p.Constraint("m1", c1 <= m * u)
    if restated:
        p += p.Constraint("m1b", c1 <= m * u)
    p += p.Constraint("m2", c2 <= m * v)
    instance = p.eval({} if coefficient == "number" else {"a": [10.0]})
    assert one_hots(instance) == []
    assert sos1s(instance) == [(("b", ()), [], [("u", ()), ("v", ())]),
                               (("b", ()), [("m1", ()), ("m2", ())], [("c1", ()), ("c2", ())])]



def test_a_deeply_shared_constraint_is_left_out_of_detection():
    p = Problem("doubled")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    z = p.ContinuousVar("z", shape=(n,), lower_bound=0, upper_bound=1)
    e = z[0]
    for _ in range(60):
        e = e + e  # written out, 2**61 nodes
    p += p.Constraint("deep", e <= 1)
    p += p.Constraint("one", x.sum() == 1)
    instance = p.eval({"N": 2})
    assert [c.name for c in instance.constraints] == ["deep", "one"]
    assert one_hots(instance) == [(("one", ()), xs(0, 1))]


@pytest.mark.parametrize("binary_sum, big_m_hints", [
    # A sum over the index set: each member x[i] meets its big-M member m[i].
    ("fold", [(0, [1, 2, 3], [3, 4, 5])]),
    # A whole-array sum names no elements to meet the family's members: only the binary hint.
    ("method", []),
])
def test_family_of_big_m_constraints(binary_sum, big_m_hints):
    p = Problem("big_m_family")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    z = p.ContinuousVar("z", shape=(n,), lower_bound=0, upper_bound=10)
    total = x.sum() if binary_sum == "method" else tovelin.sum(n, lambda i: x[i])
    p += p.Constraint("b", total <= 1)
    p += p.Constraint("m", lambda i: z[i] <= 10 * x[i], domain=n)
    instance = p.eval({"N": 3})
    # Constraint ids in name order: b is 0, m[0], m[1], m[2] are 1, 2, 3; x has ids 0-2, z 3-5.
    assert [(h.binary_constraint_id, list(h.big_m_constraint_ids), list(h.decision_variables))
            for h in instance.constraint_hints.sos1_constraints] == [(0, [], [0, 1, 2])] + big_m_hints
    if big_m_hints:
        assert sos1s(instance)[1] == (("b", ()), [("m", (i,)) for i in range(3)], xs(0, 1, 2, name="z"))


@pytest.mark.parametrize("keys, body, domain", [
    ("shape", lambda z: lambda v: z[v] <= 0, lambda n, labels: n),
    ("labels", lambda z: lambda v: z[v] <= 0, lambda n, labels: labels),
    ("shape", lambda z: lambda i, j: z[j] <= 0, lambda n, labels: tovelin.product(n, n)),
    ("shape", lambda z: lambda i, j: z[i] <= 0, lambda n, labels: tovelin.product(n, n)),
], ids=["range", "category label", "pairs, second", "pairs, first"])
def test_a_family_at_zero_beside_a_single_binary_sum(keys, body, domain):
    # Each member z[v] <= 0 reads as z[v] <= 0 * x[0], a big-M constraint of x[0]; but its v is
    # the family's own, which the single constraint `one` does not bind. Detection used to fail
    # the compile on it ("Unbound variable"); it gives the hint of `one` alone.
    p = Problem("zero")
    n = p.Length("N")
    labels = p.CategoryLabel("L")
    x = p.BinaryVar("x", shape=(2,))
    z = p.BinaryVar("z", shape=(n,)) if keys == "shape" else p.BinaryVar("z", dict_keys=labels)
    p += x[0]
    p += p.Constraint("one", x[0] + x[1] <= 1)
    p += p.Constraint("at_zero", body(z), domain=domain(n, labels))
    data = {"N": 2, "L": ["a", "b"]}
    instance = p.eval(data)
    assert one_hots(instance) == []
    assert sos1s(instance) == [(("one", ()), [], xs(0, 1))]
    plain = p.eval(data, constraint_detection=False)
    assert sos1s(plain) == []
    assert [c.id for c in instance.constraints] == [c.id for c in plain.constraints]


@pytest.mark.parametrize("keyed, upper_bound, found", [
    ("shape", lambda i: 10, True),
    ("shape", lambda i: 5, False),  # the bound is not the constraint's coefficient
    ("dict_keys", lambda i: 10, True),
])
def test_function_upper_bound_gives_big_m_facts(keyed, upper_bound, found):
    p = Problem("function_bound")
    n = p.Length("N")
    x = p.BinaryVar("x", **{keyed: (n,) if keyed == "shape" else n})
    z = p.ContinuousVar("z", lower_bound=0, upper_bound=upper_bound, **{keyed: (n,) if keyed == "shape" else n})
    p += p.Constraint("b", tovelin.sum(n, lambda i: x[i]) <= 1)
    p += p.Constraint("m", lambda i: z[i] <= 10 * x[i], domain=n)
    instance = p.eval({"N": 3})
    big_m = [(("b", ()), [("m", (i,)) for i in range(3)], xs(0, 1, 2, name="z"))] if found else []
    assert sos1s(instance) == [(("b", ()), [], xs(0, 1, 2))] + big_m


@pytest.mark.parametrize("keyed", ["shape", "dict_keys", "scalar"])
def test_a_bound_too_large_to_convert_leaves_the_other_side(probes, keyed):
    def model(upper):
        p = Problem("too_large_bound")
        n = p.Length("N")
        w = p.Float("W")
        doubled = w
        for _ in range(15):
            doubled = doubled + doubled
        x = p.BinaryVar("x", shape=(n,))
        axes = {} if keyed == "scalar" else {keyed: (n,) if keyed == "shape" else n}
        z = p.ContinuousVar("z", lower_bound=0, upper_bound=doubled if upper == "too large" else upper, **axes)
        element = (lambda i: z) if keyed == "scalar" else (lambda i: z[i])
        p += p.Constraint("b", tovelin.sum(n, lambda i: x[i]) <= 1)
        p += p.Constraint("m", lambda i: element(i) <= 10 * x[i], domain=n)
        return p

    def tables(p):
        return [(name, rows, canonical) for name, rows, _, canonical in probes.detection_egraph_tables(p, None, None)]

    # An upper bound past the conversion budget is left out as if there were
    # none; the lower bound still bounds every element.
    assert tables(model("too large")) == tables(model(float("inf")))
    assert tables(model("too large")) != tables(model(10))


def test_detection_engine_size(probes):
    p = single_constraints()
    full = probes.detection_egraph_rows(p, None)
    # The same run every time; fewer passes leave a smaller engine; no engine when detection is off.
    assert probes.detection_egraph_rows(p, None) == full
    assert 0 < probes.detection_egraph_rows(p, ConstraintDetectionConfig(max_iter=0)) < full
    assert probes.detection_egraph_rows(p, False) is None


def test_detection_engine_tables(probes, tmp_path):
    p = single_constraints()
    tables = probes.detection_egraph_tables(p, None, None)
    # Every table, hidden ones too, with the same rows and contents in every run;
    # the visible tables hold the rows that detection_egraph_rows counts.
    assert probes.detection_egraph_tables(p, None, None) == tables
    assert sum(rows for _, rows, _, _ in tables) >= probes.detection_egraph_rows(p, None) > 0
    names = [name for name, _, _, _ in tables]
    fewer = probes.detection_egraph_tables(p, ConstraintDetectionConfig(max_iter=0), None)
    assert [name for name, _, _, _ in fewer] == names
    assert [t[3] for t in fewer] != [t[3] for t in tables]
    # The run report goes to the path given.
    report = tmp_path / "run" / "report.json"
    assert probes.detection_egraph_tables(p, None, str(report)) == tables
    assert "num_matches_per_rule" in json.loads(report.read_text())
    assert probes.detection_egraph_tables(p, False, None) is None


def test_detection_engine_tables_compare_across_processes(probes):
    # The canonical digests are compared between builds and runs, so another
    # process must compute the same ones.
    here = os.path.dirname(os.path.abspath(__file__))
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import tovelin._tovelin as native; "
            "from test_constraint_hints import single_constraints; "
            "print(repr([t[3] for t in native._testing.detection_egraph_tables(single_constraints(), None, None)]))")
    other = subprocess.run([sys.executable, "-c", code, here], check=True, capture_output=True, text=True).stdout
    assert other.strip() == repr([t[3] for t in probes.detection_egraph_tables(single_constraints(), None, None)])


def test_detection_report_reads_alike_across_processes(probes, tmp_path):
    # A report written by another process (whose hash tables are seeded
    # otherwise) lists the same rules in the same order, byte for byte once
    # the times, which no two runs share, are blanked.
    here = os.path.dirname(os.path.abspath(__file__))
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import tovelin._tovelin as native; "
            "from test_constraint_hints import single_constraints; "
            "native._testing.detection_egraph_tables(single_constraints(), None, sys.argv[2])")
    theirs, ours = tmp_path / "theirs.json", tmp_path / "ours.json"
    subprocess.run([sys.executable, "-c", code, here, str(theirs)], check=True)
    probes.detection_egraph_tables(single_constraints(), None, str(ours))

    def untimed(path):
        text = path.read_text()
        blanked, times = re.subn(r'"secs": \d+,(\s*)"nanos": \d+', r'"secs": 0,\1"nanos": 0', text)
        assert times > 100
        return blanked

    assert untimed(theirs) == untimed(ours)


@pytest.mark.parametrize("bounds", [
    {"lower_bound": 0, "upper_bound": 10},
    {"lower_bound": 0, "upper_bound": lambda k: 10},
])
def test_big_m_over_variables_keyed_by_category_labels(bounds):
    p = Problem("labelled_big_m")
    k = p.CategoryLabel("K")
    x = p.BinaryVar("x", dict_keys=k)
    z = p.ContinuousVar("z", dict_keys=k, **bounds)
    p += p.Constraint("b", tovelin.sum(k, lambda i: x[i]) <= 1)
    p += p.Constraint("m", lambda i: z[i] <= 10 * x[i], domain=k)
    instance = p.eval({"K": ["a", "b", "c"]})
    # Constraint ids in name order: b is 0, m at the three labels 1-3; x has ids 0-2, z 3-5.
    assert [(h.binary_constraint_id, list(h.big_m_constraint_ids), list(h.decision_variables))
            for h in instance.constraint_hints.sos1_constraints] == [(0, [], [0, 1, 2]), (0, [1, 2, 3], [3, 4, 5])]
    assert sos1s(instance)[1] == (("b", ()), [("m", (i,)) for i in range(3)], xs(0, 1, 2, name="z"))


@pytest.mark.parametrize("binary_sum, setting", [
    # One fold over the product of the two axes.
    ("product", None),
    # Nested folds: the candidate climbs one level per pass, so it needs more passes than the default five.
    ("nested", ConstraintDetectionConfig()),
])
def test_big_m_over_a_two_dimensional_family(binary_sum, setting):
    p = Problem("grid_big_m")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n, n))
    z = p.ContinuousVar("z", shape=(n, n), lower_bound=0, upper_bound=10)
    total = (tovelin.sum(tovelin.product(n, n), lambda i, j: x[i, j]) if binary_sum == "product"
             else tovelin.sum(n, lambda i: tovelin.sum(n, lambda j: x[i, j])))
    p += p.Constraint("b", total <= 1)
    p += p.Constraint("m", lambda i, j: z[i, j] <= 10 * x[i, j], domain=tovelin.product(n, n))
    instance = p.eval({"N": 2}, **({} if setting is None else {"constraint_detection": setting}))
    # Constraint ids in name order: b is 0, m at (0, 0) ... (1, 1) 1-4; x has ids 0-3, z 4-7.
    assert [(h.binary_constraint_id, list(h.big_m_constraint_ids), list(h.decision_variables))
            for h in instance.constraint_hints.sos1_constraints] == [(0, [], [0, 1, 2, 3]), (0, [1, 2, 3, 4], [4, 5, 6, 7])]
    cells = [(0, 0), (0, 1), (1, 0), (1, 1)]
    assert sos1s(instance)[1] == (("b", ()), [("m", c) for c in cells], xs(*cells, name="z"))


def row_family(shape, domain=None, coefficient=10, weighted=False):
    """b: a family of rows that are at most 1, over `domain` (all of N when None); m: big-M constraints
    z <= coefficient * x at every cell, the bounds of z being [0, 10]. For shape "2-D" a row i sums x[i, j]
    over j; for "1-D" it adds x[i] and y[i], whose big-M constraints are the families mx and my."""
    p = Problem("row_family")
    n = p.Length("N")
    rows = n if domain is None else domain(n)
    if shape == "2-D":
        x = p.BinaryVar("x", shape=(n, n))
        z = p.ContinuousVar("z", shape=(n, n), lower_bound=0, upper_bound=10)
        term = (lambda i, j: (j + 1) * x[i, j]) if weighted else (lambda i, j: x[i, j])
        p += p.Constraint("b", lambda i: tovelin.sum(n, lambda j: term(i, j)) <= 1, domain=rows)
        p += p.Constraint("m", lambda i, j: z[i, j] <= coefficient * x[i, j], domain=tovelin.product(n, n))
    else:
        x, y = p.BinaryVar("x", shape=(n,)), p.BinaryVar("y", shape=(n,))
        zx = p.ContinuousVar("zx", shape=(n,), lower_bound=0, upper_bound=10)
        zy = p.ContinuousVar("zy", shape=(n,), lower_bound=0, upper_bound=10)
        p += p.Constraint("b", lambda i: x[i] + y[i] <= 1, domain=rows)
        p += p.Constraint("mx", lambda i: zx[i] <= coefficient * x[i], domain=n)
        p += p.Constraint("my", lambda i: zy[i] <= coefficient * y[i], domain=n)
    return p


def row_hints(shape, rows, n):
    """The binary hint of every row, then the big-M hint of every row, as row_family's model gives them."""
    if shape == "2-D":
        cells = {i: [(i, j) for j in range(n)] for i in rows}
        binary = [(("b", (i,)), [], xs(*cells[i])) for i in rows]
        return binary + [(("b", (i,)), [("m", c) for c in cells[i]], xs(*cells[i], name="z")) for i in rows]
    binary = [(("b", (i,)), [], [("x", (i,)), ("y", (i,))]) for i in rows]
    return binary + [(("b", (i,)), [("mx", (i,)), ("my", (i,))], [("zx", (i,)), ("zy", (i,))]) for i in rows]


@pytest.mark.parametrize("shape", ["2-D", "1-D"])
@pytest.mark.parametrize("domain, rows", [
    (None, [0, 1, 2]),
    (lambda n: tovelin.filter(lambda i: i % 2 == 0, n), [0, 2]),
])
def test_big_m_for_a_family_of_rows(shape, domain, rows):
    # The big-M constraints of a row are members of another family at the row's own subscripts.
    instance = row_family(shape, domain).eval({"N": 3})
    assert one_hots(instance) == []
    assert sos1s(instance) == row_hints(shape, rows, 3)


def test_big_m_ids_of_a_family_of_rows():
    instance = row_family("2-D").eval({"N": 2})
    # Constraint ids in name order: b[0], b[1] are 0, 1, m at (0, 0) ... (1, 1) 2-5; x has ids 0-3, z 4-7.
    assert [(h.binary_constraint_id, list(h.big_m_constraint_ids), list(h.decision_variables))
            for h in instance.constraint_hints.sos1_constraints] == [
        (0, [], [0, 1]), (1, [], [2, 3]), (0, [2, 3], [4, 5]), (1, [4, 5], [6, 7])]


@pytest.mark.parametrize("shape, kwargs, hints", [
    # A coefficient that is not the bound of z: the rows are binary hints only.
    ("2-D", dict(coefficient=5), lambda: row_hints("2-D", [0, 1, 2], 3)[:3]),
    ("1-D", dict(coefficient=5), lambda: row_hints("1-D", [0, 1, 2], 3)[:3]),
    # Rows whose terms have different coefficients are no sums of binaries at all.
    ("2-D", dict(weighted=True), lambda: []),
])
def test_rows_that_are_not_big_m_hints(shape, kwargs, hints):
    instance = row_family(shape, **kwargs).eval({"N": 3})
    assert one_hots(instance) == []
    assert sos1s(instance) == hints()



# ---- detection reused by later compiles of the same problem -------------------------------------

def reusable():
    p = Problem("reusable")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    p += x.sum()
    p += p.Constraint("one", x.sum() == 1)
    p += p.Constraint("pair", x[0] + x[1] <= 1)
    p += p.Constraint("rows", lambda i: x[i] + x[i + 1] <= 1, domain=tovelin.filter(lambda i: i + 1 < n, n))
    return p, x


def compile_bytes(p, data, **kwargs):
    return Compiler.from_problem(p, data).eval_problem(p, **kwargs).to_bytes()


def test_a_later_compile_reuses_the_detection_with_other_data(probes):
    p, _ = reusable()
    runs = probes.detection_runs()
    first = compile_bytes(p, {"N": 4})
    assert probes.detection_runs() == runs + 1
    # The hints depend on the model alone: every later compile of the problem
    # converts them again for its own data, through each way of compiling.
    for n in (4, 6, 2):
        runs = probes.detection_runs()
        reused = [compile_bytes(p, {"N": n}), p.eval({"N": n}).to_bytes(),
                  p.eval({"N": n}, constraint_detection=True).to_bytes()]
        assert probes.detection_runs() == runs
        assert reused == [compile_bytes(reusable()[0], {"N": n})] * 3
    # A compile without detection leaves what was found in place.
    runs = probes.detection_runs()
    compile_bytes(p, {"N": 4}, constraint_detection=False)
    assert compile_bytes(p, {"N": 4}) == first and probes.detection_runs() == runs


# Compiles after a first one of the same problem evaluate the forms that its conversion kept (a
# compiler built from a copy of the problem's declarations too): each instance is that of a fresh
# problem's compile.
REUSED_COMPILES = {
    "other data": (lambda p, data, fixed: Compiler.from_problem(p, data, fixed_variables=fixed)),
    "from a namespace": (lambda p, data, fixed: Compiler(p.namespace(), data, fixed_variables=fixed)),
}


@pytest.mark.parametrize("how", REUSED_COMPILES.values(), ids=REUSED_COMPILES.keys())
@pytest.mark.parametrize("data, fixed", [({"N": 6}, None), ({"N": 3}, None), ({"N": 4}, {"x": {(0,): 1}}),
                                         ({"N": 5}, {"x": {(2,): 0, (3,): 1}})])
def test_a_reused_compile_gives_the_instance_of_a_fresh_one(probes, how, data, fixed):
    p, _ = reusable()
    compile_bytes(p, {"N": 4})
    runs = probes.detection_runs()
    reused = [how(p, data, fixed).eval_problem(p).to_bytes() for _ in range(2)]
    assert probes.detection_runs() == runs
    fresh = reusable()[0]
    assert reused == [how(fresh, data, fixed).eval_problem(fresh).to_bytes()] * 2


# A loop of compiles of one problem: a compile whose data gives the variables and constraints the
# ids the last kept conversion saw (and the lengths it read) takes its hints; another length or a
# fixed element converts them again. Each instance is that of a fresh problem's compile.
LOOP = [({"N": 4}, None, False), ({"N": 4}, None, True), ({"N": 6}, None, False), ({"N": 6}, None, True),
        ({"N": 6}, {"x": {(1,): 1}}, False), ({"N": 6}, {"x": {(2,): 0}}, False), ({"N": 6}, None, True),
        ({"N": 3}, None, False), ({"N": 4}, None, False), ({"N": 4}, None, True)]


def test_a_loop_of_compiles_takes_kept_hints_only_where_the_ids_come_out_the_same(probes):
    p, _ = reusable()
    for data, fixed, taken in LOOP:
        reused = probes.reused_hint_conversions()
        got = Compiler.from_problem(p, data, fixed_variables=fixed).eval_problem(p).to_bytes()
        assert probes.reused_hint_conversions() == reused + taken, (data, fixed)
        fresh = reusable()[0]
        assert got == Compiler.from_problem(fresh, data, fixed_variables=fixed).eval_problem(fresh).to_bytes()


def with_another_variable(ns):
    ns.add_decision_var(Problem("other").BinaryVar("y"))
    return ns


# A compiler built from a copy of the problem's declarations takes the hints of the last kept
# conversion, as one built from the problem does; a copy changed since it was taken, or one taken in
# an earlier state of the problem, converts them anew. (the copy, made of the problem and of a copy
# taken before its last constraint; whether the kept hints are taken)
NAMESPACE_COMPILES = {
    "a copy": (lambda p, earlier: p.namespace(), True),
    "a copy through Namespace": (lambda p, earlier: tovelin.Namespace.from_problem(p), True),
    "a changed copy": (lambda p, earlier: with_another_variable(p.namespace()), False),
    "a copy of an earlier state": (lambda p, earlier: earlier, False),
}


@pytest.mark.parametrize("namespace, taken", NAMESPACE_COMPILES.values(), ids=NAMESPACE_COMPILES.keys())
def test_a_compiler_of_copied_declarations_takes_kept_hints_only_while_they_are_the_problems(
        probes, namespace, taken):
    def compiled(first):
        p, x = reusable()
        earlier = p.namespace()
        p += p.Constraint("last", x[2] + x[3] <= 1)
        if first:
            compile_bytes(p, {"N": 4})
        reused = probes.reused_hint_conversions()
        got = Compiler(namespace(p, earlier), {"N": 4}).eval_problem(p).to_bytes()
        return got, probes.reused_hint_conversions() - reused

    got, reused = compiled(first=True)
    assert reused == taken
    # The same compile as the first of a fresh problem (which searches).
    assert got == compiled(first=False)[0]


def boxed():
    # A family over a range of the lengths: its members' ids are kept as one box.
    p = Problem("boxed")
    n = p.Length("N")
    c = p.Float("c", shape=(n, n))
    x = p.BinaryVar("x", shape=(n, n))
    p += tovelin.sum(n, lambda i: tovelin.sum(n, lambda j: c[i, j] * x[i, j]))
    p += p.Constraint("row", lambda i: tovelin.sum(n, lambda j: x[i, j]) == 1, domain=n)
    return p


def test_kept_hints_of_a_family_are_taken_for_other_costs_and_not_for_other_lengths(probes):
    p = boxed()
    # (data, fixed elements, whether the kept hints are taken, one-hot hints: none for a row with a fixed element)
    steps = [({"N": 3, "c": [[1.0] * 3] * 3}, None, False, 3), ({"N": 3, "c": [[2.0, 3.0, 4.0]] * 3}, None, True, 3),
             ({"N": 4, "c": [[1.0] * 4] * 4}, None, False, 4),
             ({"N": 4, "c": [[1.0] * 4] * 4}, {"x": {(0, 1): 0}}, False, 3),
             ({"N": 4, "c": [[5.0] * 4] * 4}, None, True, 4)]
    for data, fixed, taken, hints in steps:
        reused = probes.reused_hint_conversions()
        got = Compiler.from_problem(p, data, fixed_variables=fixed).eval_problem(p)
        assert probes.reused_hint_conversions() == reused + taken, (data, fixed)
        assert len(got.constraint_hints.one_hot_constraints) == hints
        fresh = boxed()
        assert got.to_bytes() == Compiler.from_problem(fresh, data, fixed_variables=fixed).eval_problem(fresh).to_bytes()


def shifted():
    # The members of "capped" follow data the hint of "one" never reads, and its id follows them.
    p = Problem("shifted")
    n = p.Length("N")
    w = p.Float("w", shape=(n,))
    x = p.BinaryVar("x", shape=(n,))
    p += x.sum()
    p += p.Constraint("capped", lambda i: x[i] <= w[i], domain=tovelin.filter(lambda i: w[i] > 0, n))
    p += p.Constraint("one", x.sum() == 1)
    return p


def test_kept_hints_are_not_taken_when_only_the_constraints_ids_moved(probes):
    p = shifted()
    steps = [([1.0, 1.0, 1.0], False), ([0.5, 1.0, 2.0], True), ([1.0, -1.0, 1.0], False), ([1.0, -1.0, 1.0], True),
             ([-1.0, -1.0, -1.0], False), ([1.0, 1.0, 1.0], False)]
    for w, taken in steps:
        data = {"N": 3, "w": w}
        reused = probes.reused_hint_conversions()
        got = compile_bytes(p, data)
        assert probes.reused_hint_conversions() == reused + taken, w
        assert got == compile_bytes(shifted(), data)


def read_through(keep):
    # A one-hot sum over the members of a range that a scalar placeholder's value keeps.
    p = Problem("read_through")
    n = p.Length("N")
    t = p.Float("t")
    x = p.BinaryVar("x", shape=(n,))
    p += x.sum()
    p += p.Constraint("one", tovelin.sum(tovelin.filter(lambda j: keep(j, t), n), lambda j: x[j]) == 1)
    return p


# Values that compare equal but give other members: an integer and the float of its value (integer
# sums are exact, 2**53 + 1.0 is 2**53), 0.0 and -0.0 (a division by them gives inf or -inf).
@pytest.mark.parametrize("keep, first, then", [
    (lambda j, t: j + t > 2**53, 2**53, float(2**53)),
    (lambda j, t: 1 / t > j, 0.0, -0.0),
])
def test_kept_hints_are_not_taken_for_a_value_that_only_compares_equal(probes, keep, first, then):
    p = read_through(keep)
    compile_bytes(p, {"N": 4, "t": first})
    reused = probes.reused_hint_conversions()
    # The same value again takes the kept hints; the one that only compares equal does not.
    compile_bytes(p, {"N": 4, "t": first})
    assert probes.reused_hint_conversions() == reused + 1
    got = compile_bytes(p, {"N": 4, "t": then})
    assert probes.reused_hint_conversions() == reused + 1
    assert got == compile_bytes(read_through(keep), {"N": 4, "t": then})


# A fresh process's first detecting compile: the engine it copies is declared from the module's
# import on, on a thread of its own, or (turned off) by the compile's search itself.
FIRST_COMPILE = """
import sys
import tovelin._tovelin as native
native._testing.set_declaring_ahead(sys.argv[1] == "ahead")
sys.path.insert(0, sys.argv[2])
from test_constraint_hints import reusable
p, _ = reusable()
instance = p.eval({"N": 5})
assert instance.constraint_hints.one_hot_constraints and instance.constraint_hints.sos1_constraints
print(instance.to_bytes().hex())
"""


def test_the_engine_declared_ahead_gives_the_same_instance():
    here = os.path.dirname(os.path.abspath(__file__))
    out = [subprocess.run([sys.executable, "-c", FIRST_COMPILE, how, here], check=True, capture_output=True,
                          text=True, timeout=120).stdout for how in ("ahead", "in place")]
    assert out[0] == out[1] != ""


# A fresh process's first detecting compiles on several threads: a search runs while its compile
# imports the module of the instances, which lets the other threads start theirs beside it.
ON_THREADS = """
import sys, threading
sys.path.insert(0, sys.argv[1])
from test_constraint_hints import reusable, row_family
models = [(lambda: reusable()[0], {"N": 5}), (lambda: row_family("2-D"), {"N": 3}),
          (lambda: row_family("1-D", coefficient=5), {"N": 4}), (lambda: reusable()[0], {"N": 7})]
sys.setswitchinterval(1e-6)
got = {}
def work(k):
    make, data = models[k]
    got[k] = make().eval(data).to_bytes()
threads = [threading.Thread(target=work, args=(k,)) for k in range(len(models))]
for t in threads:
    t.start()
for t in threads:
    t.join()
sys.setswitchinterval(0.005)
for k, (make, data) in enumerate(models):
    assert got[k] == make().eval(data).to_bytes(), k
print(len(got))
"""


def test_first_compiles_on_threads_give_the_instances_of_compiles_in_turn():
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, "-c", ON_THREADS, here], check=True, capture_output=True, text=True,
                         timeout=120).stdout
    assert out.split() == ["4"]


# Problems detected one after another in one process: each run copies the kept engine, whose rules
# carry their plans, and ends as the process's only run of that problem would: its tables alike up to
# the ids of the e-classes (which interned names and symbols take depends on what ran before), its
# instance byte for byte.
IN_TURN = """
import json, sys
import tovelin._tovelin as native
sys.path.insert(0, sys.argv[1])
from test_constraint_hints import reusable, row_family
models = {"reusable": (lambda: reusable()[0], {"N": 5}), "rows 2-D": (lambda: row_family("2-D"), {"N": 3}),
          "rows 1-D": (lambda: row_family("1-D", coefficient=5), {"N": 4})}
for name in sys.argv[2:]:
    make, data = models[name]
    p = make()
    tables = [(table, rows, canonical) for table, rows, _, canonical in native._testing.detection_egraph_tables(p, None, None)]
    print(json.dumps([name, tables, p.eval(data).to_bytes().hex()]))
"""


def test_problems_detected_in_turn_end_as_each_alone():
    here = os.path.dirname(os.path.abspath(__file__))

    def runs(*names):
        out = subprocess.run([sys.executable, "-c", IN_TURN, here, *names], check=True, capture_output=True,
                             text=True, timeout=120).stdout
        return {got[0]: got[1:] for got in map(json.loads, out.splitlines())}

    names = ["reusable", "rows 2-D", "rows 1-D"]
    alone = {}
    for name in names:
        alone.update(runs(name))
    assert runs(*names) == alone
    assert runs(*reversed(names)) == alone


# A fork while the engine is being declared ahead, or right after a compile whose search may still
# be tearing its engine down: the child compiles with hints (it would hang on a declaration or a
# search whose thread it lacks), and so does the parent.
FORKED = """
import os, sys
sys.path.insert(0, sys.argv[1])
from test_constraint_hints import reusable
p, _ = reusable()
if sys.argv[2] == "after a compile":
    reusable()[0].eval({"N": 4})
pid = os.fork()
hints = len(p.eval({"N": 5}).constraint_hints.one_hot_constraints)
if pid == 0:
    os._exit(0 if hints else 1)
_, status = os.waitpid(pid, 0)
print(hints, os.waitstatus_to_exitcode(status))
"""


@pytest.mark.parametrize("when", ["while declared ahead", "after a compile"])
def test_a_fork_while_the_engine_is_declared_ahead(when):
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, "-W", "ignore", "-c", FORKED, here, when], check=True, capture_output=True,
                         text=True, timeout=120).stdout
    hints, status = map(int, out.split())
    assert hints > 0 and status == 0


# Each change, made to a problem already compiled and to a fresh twin, with the data it needs.
CHANGES = {
    "constraint": (lambda p, x: p.__iadd__(p.Constraint("later", x[1] + x[2] == 1)), {}),
    "variable": (lambda p, x: p.BinaryVar("y", shape=(2,)), {}),
    "placeholder": (lambda p, x: p.Float("w"), {"w": 1.0}),
    "category label": (lambda p, x: p.CategoryLabel("L"), {"L": ["a"]}),
    "named expression": (lambda p, x: p.NamedExpr("first", x[0]), {}),
    "objective +=": (lambda p, x: p.__iadd__(2 * x[0]), {}),
    "objective -=": (lambda p, x: p.__isub__(x[1]), {}),
    "objective =": (lambda p, x: setattr(p, "objective", x[2]), {}),
}


@pytest.mark.parametrize("change, extra", CHANGES.values(), ids=CHANGES.keys())
def test_a_changed_problem_is_detected_again(probes, change, extra):
    p, x = reusable()
    # A reused compile keeps what converting the hints made for the problem as it was.
    compile_bytes(p, {"N": 4})
    compile_bytes(p, {"N": 5})
    change(p, x)
    twin, twin_x = reusable()
    change(twin, twin_x)
    data = {"N": 4, **extra}
    runs, reused = probes.detection_runs(), probes.reused_hint_conversions()
    after = compile_bytes(p, data)
    # Nor are the hints kept for the problem as it was taken.
    assert probes.detection_runs() == runs + 1 and probes.reused_hint_conversions() == reused
    assert after == compile_bytes(twin, data)
    assert compile_bytes(p, data) == after and probes.detection_runs() == runs + 2


def test_other_settings_are_detected_again(probes):
    p, _ = reusable()
    settings = [None, ConstraintDetectionConfig(max_hints=1), ConstraintDetectionConfig(constraint_hints=["sos1"]),
                ConstraintDetectionConfig(max_iter=2), None]
    for setting in settings:
        runs, reused = probes.detection_runs(), probes.reused_hint_conversions()
        got = compile_bytes(p, {"N": 4}, constraint_detection=setting)
        assert probes.detection_runs() == runs + 1 and probes.reused_hint_conversions() == reused
        assert got == compile_bytes(reusable()[0], {"N": 4}, constraint_detection=setting)


def pruned_apart():
    # "y" is in no constraint nor the objective: pruning leaves it out, and the hints' ids stay.
    p = Problem("pruned_apart")
    n = p.Length("N")
    p.ContinuousVar("y", shape=(n,), lower_bound=0, upper_bound=1)
    x = p.BinaryVar("x", shape=(n,))
    p += x.sum()
    p += p.Constraint("one", x.sum() == 1)
    p += p.Constraint("rows", lambda i: x[i] + x[i + 1] <= 1, domain=tovelin.filter(lambda i: i + 1 < n, n))
    return p


def test_kept_hints_are_written_into_the_message_of_each_setting_as_a_fresh_compile_writes_them(probes):
    p = pruned_apart()
    compile_bytes(p, {"N": 4})
    # (pruned, length, whether the kept hints are taken): a new length converts them again.
    for prune, n, taken in [(True, 4, True), (False, 4, True), (True, 4, True), (True, 5, False), (False, 5, True)]:
        reused = probes.reused_hint_conversions()
        got = compile_bytes(p, {"N": n}, prune_unused_dec_vars=prune)
        assert probes.reused_hint_conversions() == reused + taken, (prune, n)
        assert got == compile_bytes(pruned_apart(), {"N": n}, prune_unused_dec_vars=prune)


@pytest.mark.parametrize("written_out", [True, False])
def test_pairwise_constraints_beside_long_sums(written_out):
    # Sums of twelve binaries, written out or over a list, beside many more
    # pairwise constraints over their variables: each pairwise one is a SOS1
    # hint of its two variables, whichever way the long sums are written.
    p = Problem("pairs")
    x = p.BinaryVar("x", shape=(8, 12))
    p += tovelin.sum(x)
    for k in range(8):
        terms = [x[k, j] for j in range(12)]
        total = terms[0]
        for t in terms[1:]:
            total = total + t
        p += p.Constraint("s%d" % k, (total if written_out else tovelin.sum(terms)) <= 1)
    pairs = [((a // 12, a % 12), (b // 12, b % 12)) for a in range(96) for b in range(a + 1, 96) if (a * 7 + b) % 23 == 0]
    for i, (a, b) in enumerate(pairs):
        p += p.Constraint("c%03d" % i, x[a] + x[b] <= 1)
    instance = Compiler.from_problem(p, {}).eval_problem(p)
    found = sorted((c, vs) for c, big_m, vs in sos1s(instance) if c[0].startswith("c") and not big_m)
    assert found == [(("c%03d" % i, ()), xs(a, b)) for i, (a, b) in enumerate(pairs)]


def violated_hints(instance):
    """The hints that some assignment of the binaries breaks, read from the instance alone: every
    row is linear with at most one free continuous variable once the binaries are set, so each
    continuous variable ranges over an interval; an SOS1 hint breaks where two of its variables
    can be nonzero, a one-hot hint where not exactly one of its variables is 1."""
    variables = {d.id: d for d in instance.decision_variables}
    fixed = {i: d.substituted_value for i, d in variables.items() if d.HasField("substituted_value")}
    binaries = [i for i, d in variables.items() if d.kind == 1 and i not in fixed]
    rows = []
    for c in instance.constraints:
        f = c.function
        terms = {t.id: t.coefficient for t in f.linear.terms} if f.HasField("linear") else {}
        rows.append((c.equality == 1, terms, f.linear.constant if f.HasField("linear") else f.constant))
    hints = instance.constraint_hints
    broken = []
    for bits in itertools.product((0.0, 1.0), repeat=len(binaries)):
        value = {**fixed, **dict(zip(binaries, bits))}
        ranges = {i: [d.bound.lower, d.bound.upper] for i, d in variables.items() if i not in value}
        feasible = True
        for equality, terms, constant in rows:
            rest = constant + sum(a * value[i] for i, a in terms.items() if i in value)
            (free,) = [i for i in terms if i not in value] or [None]
            if free is None:
                feasible &= abs(rest) < 1e-9 if equality else rest < 1e-9
                continue
            limit = -rest / terms[free]
            if equality or terms[free] > 0:
                ranges[free][1] = min(ranges[free][1], limit)
            if equality or terms[free] < 0:
                ranges[free][0] = max(ranges[free][0], limit)
        if not feasible or any(lo > hi for lo, hi in ranges.values()):
            continue
        def nonzero(i):
            return value[i] != 0 if i in value else ranges[i] != [0.0, 0.0]
        broken += [("sos1", h.binary_constraint_id, bits) for h in hints.sos1_constraints
                   if sum(map(nonzero, h.decision_variables)) > 1]
        broken += [("one-hot", h.constraint_id, bits) for h in hints.one_hot_constraints
                   if sorted(value.get(i) for i in h.decision_variables) != [0.0] * (len(h.decision_variables) - 1) + [1.0]]
    return broken


# How the continuous z[i] is tied to the binary u[i], with the bounds of z -> whether a big-M hint must be found
BIG_M_FORMS = {
    "M times the binary": (lambda z, u, m, i: z[i] <= m[i] * u[i], (0, "m"), True),
    "moved to the left": (lambda z, u, m, i: z[i] - m[i] * u[i] <= 0, (0, "m"), True),
    "a literal M": (lambda z, u, m, i: z[i] <= 10 * u[i], (0, 10), True),
    "M above the bound": (lambda z, u, m, i: z[i] <= 20 * u[i], (0, 10), False),
    "M below the bound": (lambda z, u, m, i: z[i] <= 5 * u[i], (0, 10), False),
    "a negative lower bound": (lambda z, u, m, i: z[i] <= 10 * u[i], (-1, 10), False),
    "a positive lower bound": (lambda z, u, m, i: z[i] <= m[i] * u[i], (0.5, "m"), False),
    "an offset": (lambda z, u, m, i: z[i] <= m[i] * u[i] + 0.5, (0, "m"), False),
    "the next binary": (lambda z, u, m, i: z[i] <= m[i] * u[(i + 1) % 3], (0, "m"), False),
    "from below": (lambda z, u, m, i: z[i] >= -m[i] * u[i], (-10, 10), False),
}


@pytest.mark.parametrize("setting", ["plain", "fixed", "pruned"])
@pytest.mark.parametrize("form", sorted(BIG_M_FORMS))
def test_every_hint_holds_at_every_assignment_of_the_binaries(form, setting):
    link, (lower, upper), found = BIG_M_FORMS[form]
    p = Problem("big_m_forms")
    n = p.Length("N")
    m = p.Float("m", shape=(n,))
    u = p.BinaryVar("u", shape=(n,))
    z = p.ContinuousVar("z", shape=(n,), lower_bound=lower, upper_bound=m if upper == "m" else upper)
    p.BinaryVar("spare", shape=(n,))
    p += tovelin.sum(n, lambda i: z[i])
    p += p.Constraint("b", tovelin.sum(n, lambda i: u[i]) <= 1)
    p += p.Constraint("link", lambda i: link(z, u, m, i), domain=n)
    fixed = {"u": {2: 0}} if setting == "fixed" else None
    instance = p.eval({"N": 3, "m": [10.0, 10.0, 10.0]}, fixed_variables=fixed,
                      prune_unused_dec_vars=setting == "pruned")
    hints = instance.constraint_hints
    assert any(h.big_m_constraint_ids for h in hints.sos1_constraints) is found
    assert violated_hints(instance) == []
