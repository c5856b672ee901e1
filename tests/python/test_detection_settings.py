"""Constraint-detection settings: `ConstraintHintName`, `ConstraintDetectionConfig`."""
import inspect

import pytest

import tovelin
from tovelin import ConstraintDetectionConfig, ConstraintHintName

OneHot, Sos1 = ConstraintHintName.OneHot, ConstraintHintName.Sos1


def fields(config):
    return (config.max_iter, config.max_hints, config.constraint_hints, config.match_limit, config.ban_length,
            config.disabled)


def test_hint_names_are_singletons_with_value_and_text():
    assert int(OneHot) == 0 and int(Sos1) == 1
    assert repr(OneHot) == "ConstraintHintName.OneHot"
    assert repr(Sos1) == "ConstraintHintName.Sos1"
    assert ConstraintHintName.OneHot is OneHot
    assert OneHot == OneHot and OneHot != Sos1
    assert {OneHot: 1}[OneHot] == 1
    assert ConstraintHintName.__doc__ == \
        "Name of constraint hits. To be used in `ConstraintDetectionConfig.constraint_hints`."
    with pytest.raises(TypeError):
        ConstraintHintName()
    with pytest.raises(TypeError):
        OneHot < Sos1


@pytest.mark.parametrize("make, expected", [
    (lambda: ConstraintDetectionConfig(), (10, None, [OneHot, Sos1], 500, 2, False)),
    (lambda: ConstraintDetectionConfig(max_iter=None), (None, None, [OneHot, Sos1], 500, 2, False)),
    (lambda: ConstraintDetectionConfig(max_iter=3, max_hints=7, match_limit=None, ban_length=None),
     (3, 7, [OneHot, Sos1], 500, 2, False)),
    (lambda: ConstraintDetectionConfig(match_limit=9, ban_length=1), (10, None, [OneHot, Sos1], 9, 1, False)),
    (lambda: ConstraintDetectionConfig(match_limit=0, ban_length=2**63 - 1, max_iter=2**64 - 1),
     (2**64 - 1, None, [OneHot, Sos1], 0, 2**63 - 1, False)),
    (lambda: ConstraintDetectionConfig(constraint_hints=["SOS-1", "one_hot", "sos1"]),
     (10, None, [Sos1, OneHot, Sos1], 500, 2, False)),
    (lambda: ConstraintDetectionConfig(constraint_hints=("OneHot", "one-hot", "Sos_1", Sos1)),
     (10, None, [OneHot, OneHot, Sos1, Sos1], 500, 2, False)),
    (lambda: ConstraintDetectionConfig(constraint_hints=[]), (10, None, [], 500, 2, False)),
    (lambda: ConstraintDetectionConfig(constraint_hints=None), (10, None, [OneHot, Sos1], 500, 2, False)),
    (lambda: ConstraintDetectionConfig.disable(), (None, None, [], 500, 2, True)),
])
def test_settings(make, expected):
    assert fields(make()) == expected


def test_hint_lists_hold_the_member_objects():
    assert all(a is b for a, b in zip(ConstraintDetectionConfig().constraint_hints, [OneHot, Sos1]))
    assert all(a is b for a, b in zip(ConstraintDetectionConfig.default_hints(), [OneHot, Sos1]))
    config = ConstraintDetectionConfig()
    config.constraint_hints.append(OneHot)
    assert config.constraint_hints == [OneHot, Sos1]


def test_properties_are_read_only():
    config = ConstraintDetectionConfig()
    with pytest.raises(AttributeError):
        config.max_iter = 3


HINT_FIX = ("`\"onehot\"` or `\"sos1\"` (case-insensitive; `-` and `_` spellings are also accepted), or pass a "
            "`ConstraintHintName` value.")


@pytest.mark.parametrize("kwargs, error, code, message, argument", [
    (dict(constraint_hints="sos1"), TypeError, None, "Can't extract `str` to `Vec`", "constraint_hints"),
    (dict(constraint_hints=3), TypeError, None, None, "constraint_hints"),
    (dict(constraint_hints=["sos2"]), ValueError, "E-CE0603",
     "`sos2` is not a recognized constraint hint name.\n\nPossible fix: use " + HINT_FIX, "constraint_hints"),
    (dict(constraint_hints=["onehot", "ONE HOT"]), ValueError, "E-CE0603",
     "`ONE HOT` is not a recognized constraint hint name.", "constraint_hints"),
    (dict(constraint_hints=[1]), TypeError, "E-CE0604",
     "Expected a `ConstraintHintName` or a string naming a constraint hint, but got `int`.\n\nPossible fix: pass "
     "values such as `\"onehot\"` or `\"sos1\"` in `constraint_hints`.", "constraint_hints"),
    (dict(max_iter=-1), OverflowError, None, None, "max_iter"),
    (dict(max_hints="2"), TypeError, None, None, "max_hints"),
    (dict(match_limit=1.5), TypeError, None, None, "match_limit"),
    (dict(ban_length=2**64), OverflowError, None, None, "ban_length"),
    (dict(ban_length=0), ValueError, "E-CE0607",
     "`ban_length` of `ConstraintDetectionConfig` must be an integer from 1 to 9223372036854775807, but got `0`.",
     "ban_length"),
    (dict(ban_length=2**64 - 1), ValueError, "E-CE0607", "must be an integer from 1 to 9223372036854775807, but got "
     "`18446744073709551615`.", "ban_length"),
    (dict(ban_length=2**63), ValueError, "E-CE0607", "but got `9223372036854775808`.", "ban_length"),
    (dict(match_limit=2**63), ValueError, "E-CE0607",
     "`match_limit` of `ConstraintDetectionConfig` must be an integer from 0 to 9223372036854775807, but got "
     "`9223372036854775808`.\n\nPossible fix: pass a value in that range, or leave `match_limit` out to use its "
     "default.", "match_limit"),
])
def test_construction_errors(kwargs, error, code, message, argument):
    with pytest.raises(error) as e:
        ConstraintDetectionConfig(**kwargs)
    assert type(e.value) is error
    if code is not None:
        assert e.value.error_code == code
    if message is not None:
        assert message in str(e.value)
    assert f"while processing '{argument}'" in getattr(e.value, "__notes__", [])


def test_constructor_takes_keywords_only():
    with pytest.raises(TypeError):
        ConstraintDetectionConfig(10)
    assert str(inspect.signature(ConstraintDetectionConfig.disable)) == "()"
    assert ConstraintDetectionConfig.disable.__doc__ == "Disables automatic constraint hint detection."
    assert ConstraintDetectionConfig.default_hints.__doc__ == "A default list of constraint hints to be detected."


def test_reading_a_constraint_detection_argument(probes):
    read = probes.read_constraint_detection
    assert read(None) == (5, None, [0, 1], 500, 2, False)
    assert read(True) == (5, None, [0, 1], 500, 2, False)
    assert read(False) is None
    assert read(ConstraintDetectionConfig.disable()) is None
    assert read(ConstraintDetectionConfig(constraint_hints=["sos1", "sos1"], max_hints=4)) == \
        (10, 4, [1], 500, 2, False)
    assert read(ConstraintDetectionConfig(constraint_hints=[])) == (10, None, [], 500, 2, False)
    for value, type_name in [(1, "int"), ("yes", "str")]:
        with pytest.raises(TypeError) as e:
            read(value)
        assert type(e.value) is TypeError
        assert e.value.error_code == "E-CE0605"
        assert (f"Expected a `ConstraintDetectionConfig` or a `bool` for `constraint_detection`, but got "
                f"`{type_name}`.") in str(e.value)
        assert "while processing 'constraint_detection'" in e.value.__notes__


def test_module_exports_the_classes():
    assert tovelin.ConstraintDetectionConfig is ConstraintDetectionConfig
    names = tovelin._tovelin.__all__
    assert names.index("Namespace") < names.index("ConstraintDetectionConfig") < names.index("ConstraintHintName")


def bool_arguments(flag):
    """The calls that take a bool, each given `flag`; the results compared as text."""
    def problem():
        p = tovelin.Problem("p")
        x = p.BinaryVar("x", shape=(2,))
        p.BinaryVar("unused")
        p += x[0] + x[1]
        p += p.Constraint("one", x[0] + x[1] == 1)
        return p, x

    def evaluated(**kwargs):
        p, _ = problem()
        instance = p.eval({}, **kwargs)
        return (len(instance.decision_variables), len(instance.constraint_hints.one_hot_constraints))

    def compiled(**kwargs):
        p, _ = problem()
        instance = tovelin.Compiler.from_problem(p, {}).eval_problem(p, **kwargs)
        return (len(instance.decision_variables), len(instance.constraint_hints.one_hot_constraints))

    def generated(**kwargs):
        p, _ = problem()
        instance = p.generate_random_instance(seed=1, **kwargs)
        return (len(instance.decision_variables), len(instance.constraint_hints.one_hot_constraints))

    def declared(make):
        p, x = problem()
        return repr(make(p, x))

    return [
        lambda: evaluated(constraint_detection=flag),
        lambda: evaluated(prune_unused_dec_vars=flag),
        lambda: compiled(constraint_detection=flag),
        lambda: compiled(prune_unused_dec_vars=flag),
        lambda: generated(constraint_detection=flag, prune_unused_dec_vars=flag),
        lambda: declared(lambda p, x: p.Float("J", ndim=2, jagged=flag)),
        lambda: declared(lambda p, x: p.NamedExpr("e", x[0], save_in_vesk=flag)),
        lambda: declared(lambda p, x: p.infer(p.Float("D", dict_keys=p.Length("K"), partial_dict=flag))),
    ]


@pytest.mark.parametrize("value", [True, False])
def test_numpy_booleans_are_booleans_wherever_a_bool_is_taken(value):
    import numpy as np
    given = [call() for call in bool_arguments(np.bool_(value))]
    assert given == [call() for call in bool_arguments(value)]


def test_a_refused_numpy_boolean_is_named_with_its_module():
    import numpy as np
    with pytest.raises(TypeError) as e:
        ConstraintDetectionConfig(constraint_hints=[np.bool_(True)])
    assert e.value.error_code == "E-CE0604"
    assert "but got `numpy.bool`." in str(e.value)
    with pytest.raises(TypeError) as e:
        tovelin.Problem("p").eval({}, constraint_detection=np.int64(1))
    assert "but got `int64`." in str(e.value)
