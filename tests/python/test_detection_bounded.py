"""Detection's work stays bounded whatever the model's numbers and the settings, and its hints say only what holds."""
import hashlib

import pytest

import tovelin as tv
from tovelin import ConstraintDetectionConfig

from test_constraint_hints import one_hots, sos1s, xs

SETTINGS = {"default": None, "config": ConstraintDetectionConfig(), "unbounded": ConstraintDetectionConfig(max_iter=None)}

# Numbers whose sums and products round: rules that add a number to both sides
# of a comparison, or move an addend across, once made new numbers out of them
# in every pass.
RIGHT_SIDES = [0.1, 0.001, 1.1, 1 / 3, 1e-300, 1e300, 2**53 + 1]
LOWER_BOUNDS = [-0.1, -2**27]
COMPARISONS = {"==": lambda a, b: a == b, "<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b}


def literal_model(comparison, right_side, lower_bound):
    """A one-hot row, an SOS1 row and a row that holds the number, over a variable bounded by the other."""
    p = tv.Problem("literal")
    x = p.BinaryVar("x", shape=(3,))
    y = p.ContinuousVar("y", lower_bound=lower_bound, upper_bound=1)
    p += x[0] + y
    p += p.Constraint("one", x[0] + x[1] + x[2] == 1)
    p += p.Constraint("most", x.sum() <= 1)
    p += p.Constraint("number", COMPARISONS[comparison](x[1] + y, right_side))
    return p


def hints(p, setting):
    instance = p.eval({}, constraint_detection=SETTINGS[setting])
    return one_hots(instance), sos1s(instance)


CASES = ([("rhs", v) for v in RIGHT_SIDES] + [("bound", v) for v in LOWER_BOUNDS])


@pytest.mark.parametrize("setting", SETTINGS)
@pytest.mark.parametrize("comparison", COMPARISONS)
@pytest.mark.parametrize("place, number", CASES, ids=[f"{p}={v!r}" for p, v in CASES])
def test_any_number_gives_the_hints_of_a_dyadic_one(place, number, comparison, setting):
    def model(v):
        return literal_model(comparison, v if place == "rhs" else 0.5, v if place == "bound" else 0.5)

    expected = hints(model(0.5), setting)
    assert expected == ([(("one", ()), xs(0, 1, 2))], [(("most", ()), [], xs(0, 1, 2))])
    assert hints(model(number), setting) == expected


@pytest.mark.parametrize("build", [
    lambda p, x: p.ContinuousVar("y", lower_bound=-0.1, upper_bound=1),
    lambda p, x: p.Constraint("c", x[0] + x[1] == 0.1),
    lambda p, x: p.Constraint("c", x[0] == 0.1),
    lambda p, x: p.Constraint("c", x[0] + x[1] == tv.Expression(0.1) * 10),
    lambda p, x: p.Constraint("c", x[0] + x[1] == 1e-323),
    lambda p, x: p.Constraint("c", x[0] + x[1] == 1.0000000000000002),
    lambda p, x: p.Constraint("c", x[0] + x[1] <= 0.3),
    lambda p, x: p.ContinuousVar("y", lower_bound=-2**27, upper_bound=1),
], ids=["bound", "sum", "single", "product", "tiny", "above-one", "at-most", "large-bound"])
@pytest.mark.parametrize("setting", SETTINGS)
def test_models_that_ran_out_of_memory_compile(build, setting):
    p = tv.Problem("p")
    x = p.BinaryVar("x", shape=(2,))
    made = build(p, x)
    p += x[0] if isinstance(made, tv.Constraint) else made
    if isinstance(made, tv.Constraint):
        p += made
    instance = p.eval({}, constraint_detection=SETTINGS[setting])
    assert list(instance.constraint_hints.one_hot_constraints) == []
    assert list(instance.constraint_hints.sos1_constraints) == []


def test_hints_and_bytes_are_the_same_on_every_run():
    p = literal_model("<=", 0.1, -0.1)
    first = p.eval({}).SerializeToString(deterministic=True)
    for setting in SETTINGS.values():
        p.eval({}, constraint_detection=setting)
    assert p.eval({}).SerializeToString(deterministic=True) == first


@pytest.mark.parametrize("setting", [ConstraintDetectionConfig(max_iter=2**64 - 1),
                                     ConstraintDetectionConfig(max_iter=2**64 - 1, match_limit=2**63 - 1),
                                     ConstraintDetectionConfig(max_iter=200, ban_length=2**63 - 1)],
                         ids=["passes", "passes-and-matches", "ban"])
def test_no_accepted_setting_runs_without_end(probes, setting):
    # However many passes and matches the settings allow, the engine stops
    # at its budget with the hints it has found, the same on every run.
    p = tv.Problem("p")
    x = p.BinaryVar("x", shape=(3,))
    p += x[0]
    p += p.Constraint("one", x[0] + x[1] == 1)
    rows = probes.detection_egraph_rows(p, setting)
    assert rows == probes.detection_egraph_rows(p, setting)
    assert one_hots(p.eval({}, constraint_detection=setting)) == [(("one", ()), xs(0, 1))]


def test_past_the_budget_the_hints_are_still_found():
    # Matches without limit pass the engine's budget in the first pass; the
    # passes go on without the algebraic rules and find every structure.
    p = tv.Problem("p")
    x = p.BinaryVar("x", shape=(41,))
    p += x[0]
    for i in range(40):
        p += p.Constraint(f"c{i:02}", x[i] + x[i + 1] <= 1)
    instance = p.eval({}, constraint_detection=ConstraintDetectionConfig(match_limit=2**62, max_iter=2**64 - 1))
    assert sos1s(instance) == [((f"c{i:02}", ()), [], xs(i, i + 1)) for i in range(40)]


def test_a_sum_over_no_variable_is_no_hint():
    p = tv.Problem("p")
    n = p.Natural("N")
    x = p.BinaryVar("x", shape=(n,))
    p += tv.sum(x)
    p += p.Constraint("all", tv.sum(x) == 1)
    p += p.Constraint("most", tv.sum(x) <= 1)
    p += p.Constraint("filtered", tv.sum(tv.filter(lambda i: i > 100, n), lambda i: x[i]) == 1)
    empty = p.eval({"N": 0})
    assert one_hots(empty) == [] and sos1s(empty) == []
    some = p.eval({"N": 2})
    assert one_hots(some) == [(("all", ()), xs(0, 1))]
    assert sos1s(some) == [(("most", ()), [], xs(0, 1))]


@pytest.mark.parametrize("max_iter", [10, 20])
def test_a_written_out_sum_gives_its_hint_once(max_iter):
    p = tv.Problem("p")
    x = p.BinaryVar("x", shape=(4,))
    p += x[0]
    p += p.Constraint("one", x[0] + x[1] + x[2] + x[3] == 1)
    p += p.Constraint("most", x[0] + x[1] + x[2] + x[3] <= 1)
    instance = p.eval({}, constraint_detection=ConstraintDetectionConfig(max_iter=max_iter))
    assert one_hots(instance) == [(("one", ()), xs(0, 1, 2, 3))]
    assert sos1s(instance) == [(("most", ()), [], xs(0, 1, 2, 3))]


def small_assignment():
    """Three jobs on three machines: a one-hot row per job and a weighted capacity row per machine."""
    p = tv.Problem("assign")
    jobs, machines = p.Length("J"), p.Length("M")
    d = p.Float("d", shape=(jobs,))
    x = p.BinaryVar("x", shape=(jobs, machines))
    p += tv.sum(jobs, lambda j: tv.sum(machines, lambda m: (j + m + 1) * x[j, m]))
    p += p.Constraint("one", lambda j: tv.sum(machines, lambda m: x[j, m]) == 1, domain=jobs)
    p += p.Constraint("cap", lambda m: tv.sum(jobs, lambda j: d[j] * x[j, m]) <= 2, domain=machines)
    return p, {"J": 3, "M": 3, "d": [1.0, 2.0, 3.0]}


def small_big_m():
    """At most one of three binaries, each the switch of a big-M row."""
    p = tv.Problem("big_m")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    z = p.ContinuousVar("z", shape=(n,), lower_bound=0, upper_bound=10)
    p += tv.sum(n, lambda i: z[i])
    p += p.Constraint("b", tv.sum(n, lambda i: x[i]) <= 1)
    p += p.Constraint("m", lambda i: z[i] <= 10 * x[i], domain=n)
    return p, {"N": 3}


# The engine's rows and the start of the sha256 of its canonical table digests
# after runs in which the search of some banned rules found more matches than
# the scheduler could choose from in the passes left, and counted the rest
# without keeping them (as keeping them all left the tables; the last pass of
# the default run, every pass under a small limit). The hints are those of the
# models.
@pytest.mark.parametrize("build, setting, rows, digest, found", [
    (small_assignment, None, 1815, "7c30ebc67bc84a0f", ([("one", (j,)) for j in range(3)], [])),
    (small_assignment, ConstraintDetectionConfig(match_limit=4, ban_length=1), 515, "754c1cfce89cd69d",
     ([("one", (j,)) for j in range(3)], [])),
    (small_big_m, None, 1811, "7b0656e688409b23", ([], [("b", ()), ("b", ())])),
    (small_big_m, ConstraintDetectionConfig(match_limit=4, ban_length=1), 394, "129dbb060c43cc28",
     ([], [("b", ()), ("b", ())])),
])
def test_matches_only_counted_leave_the_engine_and_hints_as_kept_ones(probes, build, setting, rows, digest, found):
    p, data = build()
    tables = probes.detection_egraph_tables(p, setting, None)
    assert sum(t[1] for t in tables) == rows
    assert hashlib.sha256(repr([t[3] for t in tables]).encode()).hexdigest()[:16] == digest
    instance = tv.Compiler.from_problem(p, data).eval_problem(p, constraint_detection=setting)
    one_hot, sos1 = found
    assert [c for c, _ in one_hots(instance)] == one_hot
    assert [c for c, _, _ in sos1s(instance)] == sos1


# Enough rows that the compile waits for the search while it reads them out.
ROWS = 300


def handed_over_model():
    """Rows written one by one of two shapes, a family, and big-M rows: hints converted by shape and by themselves."""
    p = tv.Problem("handed_over")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(ROWS, 3))
    y = p.BinaryVar("y", shape=(n, 2))
    z = p.ContinuousVar("z", shape=(n,), lower_bound=0, upper_bound=10)
    p += tv.sum(x) + tv.sum(n, lambda i: z[i])
    for i in range(ROWS):
        p += p.Constraint("c%d" % i, x[i, 0] + x[i, 1] <= 1)
    for i in range(9):
        p += p.Constraint("d%d" % i, x[i, 0] + x[i, 1] + x[i, 2] == 1)
    p += p.Constraint("row", lambda i: y[i, 0] + y[i, 1] == 1, domain=n)
    p += p.Constraint("b", tv.sum(n, lambda i: y[i, 0]) <= 1)
    p += p.Constraint("m", lambda i: z[i] <= 10 * y[i, 0], domain=n)
    return p, {"N": 4}


@pytest.mark.parametrize("chunk", [1, 2, 7, 256])
def test_hints_handed_over_in_chunks_give_the_bytes_of_one_handover(probes, chunk):
    # The compile converts each chunk the search hands over while it reads
    # out the next; the instance is that of a search that hands all its hints
    # over at its end, in a fresh search, again from the problem's memo, and
    # with a fixed variable that leaves some rows without a hint.
    def compiled():
        p, data = handed_over_model()
        fixed = tv.Compiler.from_problem(p, data, fixed_variables={"x": {(4, 1): 0}}).eval_problem(p)
        return [p.eval(data), p.eval(data), fixed]

    was = probes.set_hint_handover_chunk(0)
    try:
        whole = compiled()
        probes.set_hint_handover_chunk(chunk)
        chunked = compiled()
    finally:
        probes.set_hint_handover_chunk(was)
    assert len(one_hots(whole[0])) == 9 + 4 and len(sos1s(whole[0])) == ROWS + 2
    for a, b in zip(whole, chunked):
        assert b.SerializeToString(deterministic=True) == a.SerializeToString(deterministic=True)


def kept_in_chunks_model():
    """Rows written one by one and a family over the data's length: the constraints' layout follows N."""
    p = tv.Problem("kept_in_chunks")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(ROWS, 2))
    y = p.BinaryVar("y", shape=(n, 2))
    p += tv.sum(x) + tv.sum(y)
    for i in range(ROWS):
        p += p.Constraint("c%d" % i, x[i, 0] + x[i, 1] <= 1)
    p += p.Constraint("row", lambda i: y[i, 0] + y[i, 1] <= 1, domain=n)
    return p


@pytest.mark.parametrize("chunk", [0, 1, 7])
def test_hints_converted_in_chunks_are_kept_for_later_compiles_as_those_of_one_handover(probes, chunk):
    # While the search reads out the rest of its hints, the compile works out
    # the constraints' layout its kept hints are compared by: a later compile
    # of the same data takes them, one of another length (another layout)
    # converts them again, and each writes the bytes of a fresh compile.
    was = probes.set_hint_handover_chunk(chunk)
    try:
        p = kept_in_chunks_model()
        for n, taken in [(4, False), (4, True), (5, False), (5, True), (4, False)]:
            reused = probes.reused_hint_conversions()
            got = p.eval({"N": n})
            assert probes.reused_hint_conversions() == reused + taken, (chunk, n)
            assert len(sos1s(got)) == ROWS + n
            fresh = kept_in_chunks_model().eval({"N": n})
            assert got.SerializeToString(deterministic=True) == fresh.SerializeToString(deterministic=True)
    finally:
        probes.set_hint_handover_chunk(was)


@pytest.mark.parametrize("rebuild,handover", [(1, 7), (3, 256), (7, 1), (256, 2), (5, 0)])
def test_hint_terms_built_in_blocks_give_the_bytes_of_one_build(probes, rebuild, handover):
    # The search builds its hints' terms a block of rows at a time as it
    # decodes them, and hands the decoded hints over as it goes; the instance
    # is that of a search that builds every term first and hands its hints
    # over at its end (blocks that end inside a chunk, on one, and past it).
    def compiled():
        p, data = handed_over_model()
        fixed = tv.Compiler.from_problem(p, data, fixed_variables={"x": {(4, 1): 0}}).eval_problem(p)
        return [p.eval(data), fixed]

    was_rebuild = probes.set_hint_rebuild_chunk(0)
    was_handover = probes.set_hint_handover_chunk(0)
    try:
        whole = compiled()
        probes.set_hint_rebuild_chunk(rebuild)
        probes.set_hint_handover_chunk(handover)
        built = compiled()
    finally:
        probes.set_hint_rebuild_chunk(was_rebuild)
        probes.set_hint_handover_chunk(was_handover)
    assert len(sos1s(whole[0])) == ROWS + 2
    for a, b in zip(whole, built):
        assert b.SerializeToString(deterministic=True) == a.SerializeToString(deterministic=True)
