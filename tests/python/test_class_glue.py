"""Class objects built by the module's glue, exercised through the probe classes of test builds."""
import pytest


def test_class_names_and_modules(probes):
    assert probes.Probe.__module__ == "tovelin"
    assert probes.Probe.__qualname__ == "Probe"
    assert probes.PyProtocol.__module__ == "builtins"
    assert probes.Probe.__doc__ == "A test class wrapping a string."
    assert str(__import__("inspect").signature(probes.Probe)) == "(text)"


def test_instances_have_no_dict_and_classes_are_not_subclassable(probes):
    p = probes.Probe("x")
    with pytest.raises(AttributeError):
        p.extra = 1
    assert not hasattr(p, "__dict__")
    for cls in [probes.Probe, probes.ProbeKind]:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    sub = type("Sub", (probes.PyProtocol,), {})
    assert issubclass(sub, probes.PyProtocol)


def test_decorated_problem_derives_from_the_protocol_class(probes):
    # DecoratedProblem, the class that describes the problem inside an `update`
    # function, is a PyProtocol, the one subclassable class of the module.
    import tovelin
    decorated = type(probes.decorated_problem())
    assert decorated is tovelin.DecoratedProblem
    assert decorated.__mro__[1:] == (probes.PyProtocol, object)
    assert not issubclass(tovelin.Problem, probes.PyProtocol)


def test_classes_without_creation_cannot_be_called(probes):
    with pytest.raises(TypeError):
        probes.ProbeKind()
    with pytest.raises(TypeError):
        type(probes.make_probe_map("m"))("m")
    assert probes.Probe("ok").get() == "ok"


def test_methods_from_registered_tables_join_the_class(probes):
    assert probes.Probe("hey").shout() == "hey!"


def test_tables_of_several_files_come_in_the_order_of_their_files():
    # Problem's tables are registered by six files, whose initialisers run in the order
    # the build links or batches them; the class takes them by file and line instead.
    import tovelin

    names = list(vars(tovelin.Problem))
    firsts = [names.index(n) for n in ("to_protobuf", "_repr_latex_", "Placeholder", "namespace",
                                       "generate_random_dataset", "update")]
    assert firsts == sorted(firsts)
    assert names.index("get_problem_schema") > names.index("_repr_latex_")


def test_enum_members_are_singletons_with_position_and_repr(probes):
    kind = probes.ProbeKind
    assert kind.GREEN is kind.GREEN
    assert [int(m) for m in (kind.RED, kind.GREEN, kind.SEMI_BLUE)] == [0, 1, 2]
    assert repr(kind.SEMI_BLUE) == "ProbeKind.SEMI_BLUE"
    assert type(kind.RED) is kind


def test_item_access_makes_sequences_unless_flagged_as_mapping(probes):
    p = probes.Probe("s")
    assert probes.is_sequence(p)
    assert p[2] == (p, 2)
    m = probes.make_probe_map("m")
    assert not probes.is_sequence(m)
    assert m["k"] == (m, "k")


@pytest.mark.parametrize("value,message", [
    (3, "'int' object is not an instance of 'Probe'"),
    (None, "'None' is not an instance of 'Probe'"),
    ("s", "'str' object is not an instance of 'Probe'"),
])
def test_downcast_errors(probes, value, message):
    with pytest.raises(TypeError) as info:
        probes.downcast_probe(value)
    assert str(info.value) == message


def test_downcast_accepts_the_class(probes):
    assert probes.downcast_probe(probes.Probe("x")) is True


def test_new_instances_of_optional_values(probes):
    assert probes.maybe_probe(None) is None
    made = probes.maybe_probe("v")
    assert type(made) is probes.Probe and made.get() == "v"


def test_borrow_conflicts(probes):
    p = probes.Probe("a")
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        p.hold_shared(lambda: p.set("b"))
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        p.hold_exclusive(lambda: p.get())
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        p.hold_exclusive(lambda: p.set("c"))
    assert p.hold_shared(lambda: p.get()) == "a"  # readers share
    p.set("d")  # every borrow was released
    assert p.get() == "d"


def test_a_failing_class_attribute_is_reported_and_retried(probes):
    with pytest.raises(RuntimeError) as info:
        probes.broken_class()
    assert str(info.value) == "An error occurred while initializing `Broken.answer`"
    assert isinstance(info.value.__cause__, ValueError)
    assert probes.broken_class().answer == 42
