"""The vesk.v1 readers decode the bytes that the exchange library writes.

The hex fixtures are the exact encodings that the C++ encoder tests pin down.
"""

import math
import pathlib
import re
import subprocess
import sys

import pytest
from google.protobuf.message import DecodeError

import vesk.v1 as v1
from vesk.v1 import _schema

ROOT = pathlib.Path(__file__).resolve().parents[2]


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


SMALL_INSTANCE = h(
    "12 0d 10 01 1a 09 11 00 00 00 00 00 00 f0 3f 1a 0d 12 0b 0a 09 11 00 00 00 00 00 00 f0 3f 28 01 3a 00"
)
FULL_INSTANCE = h(
    "0a 0b 0a 01 74 1a 00 1a 01 62 22 01 70 28 02 32 0f 0a 09 11 00 00 00 00 00 00 f0 3f 0a 02 08 02 "
    "3a 12 12 06 08 01 12 02 02 03 1a 08 08 04 12 01 05 1a 01 06 4a 02 08 04 4a 0b 12 09 09 00 00 00 00 00 00 00 40"
)
# Every message kind in one instance (pinned by the C++ encoder tests).
EVERY_KIND = h(
    "12 3c 08 01 10 02 1a 12 09 00 00 00 00 00 00 f8 bf 11 00 00 00 00 00 00 00 40 22 01 78 2a 0b 03 "
    "fc ff ff ff ff ff ff ff ff 01 32 06 0a 01 70 12 01 71 3a 01 64 41 00 00 00 00 00 00 f0 3f 1a 2b "
    "1a 29 0a 01 01 12 02 ac 02 1a 08 00 00 00 00 00 00 00 c0 22 16 0a 0b 08 01 11 00 00 00 00 00 00 "
    "e0 3f 11 00 00 00 00 00 00 08 40 22 27 08 02 10 01 1a 1e 22 1c 0a 0f 0a 04 01 01 ac 02 11 00 00 "
    "00 00 00 00 f0 3f 0a 09 11 00 00 00 00 00 00 f0 bf 42 01 07 28 02 3a 07 12 05 08 02 12 01 01 42 "
    "18 0a 0f 08 05 10 02 1a 09 09 00 00 00 00 00 00 f0 3f 12 05 66 69 78 65 64 52 19 08 09 12 0f 12 "
    "0d 0a 0b 08 01 11 00 00 00 00 00 00 f0 3f 2a 04 63 6f 73 74"
)
CONSTRAINT = h("08 03 10 02 1a 00 2a 06 0a 01 61 12 01 62 32 01 63 3a 01 64 42 01 01")
DECISION_VARIABLE = h("08 07 10 01 1a 09 11 00 00 00 00 00 00 f0 3f 22 01 78 2a 01 00")


@pytest.mark.parametrize(
    "data, choice, check",
    [
        (h("09 00 00 00 00 00 00 04 40"), "constant", lambda f: f.constant == 2.5),
        (h("09 00 00 00 00 00 00 00 00"), "constant", lambda f: f.constant == 0.0),
        (
            h("12 0d 0a 0b 08 05 11 00 00 00 00 00 00 00 40"),
            "linear",
            lambda f: [(t.id, t.coefficient) for t in f.linear.terms] == [(5, 2.0)] and f.linear.constant == 0.0,
        ),
        (h("12 0b 0a 09 11 00 00 00 00 00 00 00 40"), "linear", lambda f: f.linear.terms[0].id == 0),
        (
            h("1a 10 0a 01 01 12 01 02 1a 08 00 00 00 00 00 00 10 40"),
            "quadratic",
            lambda f: (list(f.quadratic.rows), list(f.quadratic.columns), list(f.quadratic.values)) == ([1], [2], [4.0])
            and not f.quadratic.HasField("linear"),
        ),
        (
            h("22 10 0a 0e 0a 03 01 02 03 11 00 00 00 00 00 00 f8 3f"),
            "polynomial",
            lambda f: [(list(m.ids), m.coefficient) for m in f.polynomial.terms] == [([1, 2, 3], 1.5)],
        ),
    ],
)
def test_functions_decode(data, choice, check):
    f = v1.Function.from_bytes(data)
    assert f.WhichOneof("function") == choice
    assert check(f)
    # A standard encoder writes the same bytes for these messages.
    assert f.to_bytes() == data
    assert v1.Function.from_bytes(f.to_bytes()) == f


def test_decision_variable_fields_and_presence():
    x = v1.DecisionVariable.from_bytes(DECISION_VARIABLE)
    assert (x.id, x.kind, x.name, list(x.subscripts)) == (7, 1, "x", [0])
    assert (x.bound.lower, x.bound.upper) == (0.0, 1.0)
    assert not x.HasField("description") and not x.HasField("substituted_value")
    assert x.to_bytes() == DECISION_VARIABLE

    assert list(v1.DecisionVariable.from_bytes(h("2a 0b ff ff ff ff ff ff ff ff ff 01 02")).subscripts) == [-1, 2]
    assert v1.DecisionVariable.from_bytes(h("22 00")).HasField("name")
    assert not v1.DecisionVariable.from_bytes(b"").HasField("name")
    assert v1.DecisionVariable.from_bytes(h("1a 00")).HasField("bound")
    nan_bound = v1.DecisionVariable.from_bytes(h("1a 09 09 00 00 00 00 00 00 f8 7f"))
    assert math.isnan(nan_bound.bound.lower)

    fixed = v1.DecisionVariable.from_bytes(h("32 03 0a 01 6b 32 03 12 01 76 3a 00 41 00 00 00 00 00 00 00 00"))
    assert dict(fixed.parameters) == {"k": "", "": "v"}
    assert fixed.HasField("description") and fixed.description == ""
    assert fixed.HasField("substituted_value") and fixed.substituted_value == 0.0


def test_constraint_decodes():
    c = v1.Constraint.from_bytes(CONSTRAINT)
    assert (c.id, c.equality, c.name, c.description, list(c.subscripts)) == (3, 2, "c", "d", [1])
    assert c.HasField("function") and c.function.WhichOneof("function") is None
    assert dict(c.parameters) == {"a": "b"}
    assert v1.Constraint.from_bytes(c.to_bytes()) == c


def test_small_instance_decodes():
    inst = v1.Instance.from_bytes(SMALL_INSTANCE)
    assert len(inst.decision_variables) == 1
    x = inst.decision_variables[0]
    assert (x.id, x.kind, x.bound.lower, x.bound.upper) == (0, 1, 0.0, 1.0)
    assert [(t.id, t.coefficient) for t in inst.objective.linear.terms] == [(0, 1.0)]
    assert inst.sense == 1
    assert inst.HasField("constraint_hints")
    assert not inst.constraint_hints.one_hot_constraints and not inst.constraint_hints.sos1_constraints
    assert inst.format_version == 0
    assert inst.to_bytes() == SMALL_INSTANCE


def test_full_instance_decodes():
    inst = v1.Instance.from_bytes(FULL_INSTANCE)
    assert inst.description.title == "t" and not inst.description.HasField("description")
    assert list(inst.description.contributors) == ["", "b"] and inst.description.producer == "p"
    assert inst.sense == 2
    assert dict(inst.parameters.entries) == {0: 1.0, 2: 0.0}
    one_hot = inst.constraint_hints.one_hot_constraints[0]
    assert (one_hot.constraint_id, list(one_hot.decision_variables)) == (1, [2, 3])
    sos1 = inst.constraint_hints.sos1_constraints[0]
    assert (sos1.binary_constraint_id, list(sos1.big_m_constraint_ids), list(sos1.decision_variables)) == (4, [5], [6])
    dependency = inst.decision_variable_dependency
    assert set(dependency.keys()) == {0, 4}
    assert dependency[0].constant == 2.0 and dependency[4].WhichOneof("function") is None
    assert v1.Instance.from_bytes(inst.to_bytes()) == inst


def test_every_message_kind_decodes():
    inst = v1.Instance.from_bytes(EVERY_KIND)
    (x,) = inst.decision_variables
    assert (x.id, x.kind, x.bound.lower, x.bound.upper) == (1, 2, -1.5, 2.0)
    assert (x.name, list(x.subscripts), dict(x.parameters), x.description) == ("x", [3, -4], {"p": "q"}, "d")
    assert x.substituted_value == 1.0
    q = inst.objective.quadratic
    assert (list(q.rows), list(q.columns), list(q.values)) == ([1], [300], [-2.0])
    assert [(t.id, t.coefficient) for t in q.linear.terms] == [(1, 0.5)] and q.linear.constant == 3.0
    (c,) = inst.constraints
    assert (c.id, c.equality, list(c.subscripts)) == (2, 1, [7])
    assert [(list(m.ids), m.coefficient) for m in c.function.polynomial.terms] == [([1, 1, 300], 1.0), ([], -1.0)]
    assert inst.sense == 2
    assert [(h.constraint_id, list(h.decision_variables)) for h in inst.constraint_hints.one_hot_constraints] == [
        (2, [1])
    ]
    (r,) = inst.removed_constraints
    assert (r.constraint.id, r.constraint.equality, r.constraint.function.constant, r.removed_reason) == (
        5,
        2,
        1.0,
        "fixed",
    )
    (nf,) = inst.named_functions
    assert (nf.id, nf.name, [(t.id, t.coefficient) for t in nf.function.linear.terms]) == (9, "cost", [(1, 1.0)])
    # Without maps of more than one entry, a standard encoder writes the same bytes.
    assert inst.to_bytes() == EVERY_KIND


def test_equality_and_read_only():
    a = v1.Function.from_bytes(h("09 00 00 00 00 00 00 04 40"))
    assert a == v1.Function.from_bytes(h("09 00 00 00 00 00 00 04 40"))
    assert a != v1.Function.from_bytes(h("09 00 00 00 00 00 00 00 00"))
    assert a != v1.Constraint.from_bytes(b"")
    with pytest.raises(AttributeError):
        a.constant = 1.0


@pytest.mark.parametrize(
    "cls, data",
    [
        (v1.Instance, EVERY_KIND),
        (v1.Instance, FULL_INSTANCE),
        (v1.Constraint, CONSTRAINT),
        (v1.DecisionVariable, DECISION_VARIABLE),
        (v1.Function, h("78 01 82 01 02 61 62 09 00 00 00 00 00 00 04 40")),
    ],
)
def test_encoded_bytes_are_decoded_on_first_use_with_the_same_fields(cls, data):
    lazy, also_lazy = cls._from_encoded(data), cls._from_encoded(data)
    eager = cls.from_bytes(data)
    assert object.__getattribute__(lazy, "_message") is None
    assert object.__getattribute__(eager, "_encoded") is None
    # The first field read decodes; every field then reads as in the eager object.
    assert [(f.name, v) for f, v in lazy.ListFields()] == [(f.name, v) for f, v in eager.ListFields()]
    assert object.__getattribute__(lazy, "_encoded") is None
    assert lazy == eager and lazy.message == eager.message
    # Encoding gives the bytes held, undecoded, as an eager object does; equality and printing decode.
    assert also_lazy.to_bytes() == cls.from_bytes(data).to_bytes() == data
    assert object.__getattribute__(also_lazy, "_message") is None
    assert cls._from_encoded(data) == eager and repr(cls._from_encoded(data)) == repr(eager)


# SMALL_INSTANCE with its last field (an empty `constraint_hints`) written first: bytes that
# decode to the same message but that an encoder, writing fields in order, never writes.
REORDERED_INSTANCE = h("3a 00") + SMALL_INSTANCE[:-2]


@pytest.mark.parametrize("make", [v1.Instance.from_bytes, v1.Instance._from_encoded], ids=["decoded", "undecoded"])
def test_to_bytes_gives_the_bytes_held_until_the_message_may_change(make):
    inst = make(REORDERED_INSTANCE)
    assert inst.to_bytes() == REORDERED_INSTANCE
    # Reading scalars and asking about fields changes nothing.
    assert inst.sense == 1 and inst.format_version == 0 and inst.HasField("constraint_hints")
    assert inst.to_bytes() == REORDERED_INSTANCE
    # A nested message handed out may be changed in place: the message is encoded as it stands.
    inst.objective.linear.terms[0].coefficient = 2.0
    changed = inst.to_bytes()
    assert changed == SMALL_INSTANCE.replace(h("00 00 00 00 00 00 f0 3f 28"), h("00 00 00 00 00 00 00 40 28"))
    assert v1.Instance.from_bytes(changed).objective.linear.terms[0].coefficient == 2.0


@pytest.mark.parametrize("change", [
    lambda i: setattr(i.message, "sense", 2),
    lambda i: i.decision_variables[0].bound.__setattr__("upper", 4.0),
    lambda i: i.message.ClearField("constraint_hints"),
    lambda i: i.MergeFrom(v1.message_class("Instance")(sense=2)),
], ids=["message", "repeated field", "cleared field", "method"])
def test_a_changed_instance_is_encoded_again(change):
    inst = v1.Instance.from_bytes(REORDERED_INSTANCE)
    expected = v1.message_class("Instance")()
    expected.ParseFromString(REORDERED_INSTANCE)
    change(inst)
    change(v1.Instance(expected))
    assert inst.to_bytes() == expected.SerializeToString(deterministic=True) != REORDERED_INSTANCE


def test_a_compiled_instance_gives_the_encoders_bytes_without_decoding():
    import tovelin as tv

    p = tv.Problem("p")
    n = p.Natural("N")
    x = p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=1)
    p += x.sum()
    p += p.Constraint("c", lambda i: x[i] + x[(i + 1) % n] <= 1, domain=n)
    instance = tv.Compiler.from_problem(p, {"N": 5}).eval_problem(p)
    data = instance.to_bytes()
    assert object.__getattribute__(instance, "_message") is None
    assert data == v1.Instance.from_bytes(data).message.SerializeToString(deterministic=True)
    assert v1.Instance.from_bytes(data).to_bytes() == data
    assert len(instance.constraints) == 5 and instance.to_bytes() == data


def test_unknown_fields_are_skipped_and_malformed_input_raises():
    # Field 15 (varint) and field 16 (string) are not part of Function.
    f = v1.Function.from_bytes(h("78 01 82 01 02 61 62 09 00 00 00 00 00 00 04 40"))
    assert f.constant == 2.5
    for bad in (h("09 00 00"), h("12 05 0a"), h("0f")):
        with pytest.raises(DecodeError):
            v1.Function.from_bytes(bad)


_FIELD = re.compile(r"^\s*(optional |repeated )?(map<\s*(\w+),\s*(\w+)>|[\w.]+)\s+(\w+)\s*=\s*(\d+);")


def _proto_fields():
    """(message, field) -> (number, type, label) read from the .proto files."""
    fields = {}
    for path in sorted((ROOT / "proto" / "vesk" / "v1").glob("*.proto")):
        stack = []
        for line in path.read_text().splitlines():
            opening = re.match(r"^\s*(message|enum|oneof)\s+(\w+)\s*\{", line)
            if opening:
                stack.append((opening.group(1), opening.group(2)))
                continue
            if re.match(r"^\s*\}", line):
                stack.pop()
                continue
            match = _FIELD.match(line)
            if not match or not stack or stack[-1][0] == "enum":
                continue
            messages = [name for kind, name in stack if kind == "message"]
            in_oneof = stack[-1][0] == "oneof"
            label = "oneof" if in_oneof else (match.group(1) or "").strip()
            type_name = match.group(2)
            if match.group(3):
                label, type_name = "map", f"{match.group(3)},{match.group(4)}"
            fields[(".".join(messages), match.group(5))] = (int(match.group(6)), type_name, label)
    return fields


def test_schema_matches_proto_files():
    expected = {}
    for message, message_fields in _schema.MESSAGES.items():
        for name, number, type_name, label in message_fields:
            short = type_name.split(".")[-1] if type_name.startswith(message.split(".")[0] + ".") else type_name
            expected[(message, name)] = (number, short if "," not in type_name else type_name, label)
    found = {
        key: (number, type_name, label) for key, (number, type_name, label) in _proto_fields().items()
    }
    assert found == expected


def test_an_instance_passed_on_as_bytes_loads_no_protobuf():
    # A compiled instance keeps its bytes; the schema and the protobuf runtime
    # come with the first field read, which decodes the same instance.
    script = (
        "import sys, tovelin as tv\n"
        "p = tv.Problem('p'); x = p.ContinuousVar('x', lower_bound=0, upper_bound=1); p += x\n"
        "i = tv.Compiler.from_problem(p, {}).eval_problem(p, constraint_detection=False)\n"
        "print('google.protobuf' in sys.modules, len(i.decision_variables), 'google.protobuf' in sys.modules)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["False", "1", "True"]
