"""The problem writer's bytes decode with the stock protobuf runtime against
proto/tovelin/problem.proto, and encode back to the same bytes.

The fixtures are the encodings that the C++ writer tests pin down.
"""

import pathlib
import struct

from problem_proto_schema import load

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCHEMA = load()
Message = SCHEMA["Message"]


def h(text):
    return bytes.fromhex(text.replace(" ", "").replace("\n", ""))


SMALLEST = h("08 02 12 13 0a 01 70 18 01 22 00 2a 0a 12 08 0a 00 12 04 0a 02 08 01")
RICH = h((ROOT / "tests" / "data" / "problem_rich.hex").read_text())


def test_the_smallest_problem():
    m = Message.FromString(SMALLEST)
    assert m.version == 2
    p = m.problem
    assert p.name == "p" and p.HasField("name")
    assert not p.HasField("description")
    assert p.sense == SCHEMA["Problem"].SENSE_MINIMIZE
    assert p.HasField("namespace") and len(p.namespace.parameters) == 0
    (node,) = p.objective.expr_nodes
    assert node.HasField("latex")
    assert node.WhichOneof("kind") == "literal"
    assert node.literal.number.type == 1 and node.literal.number.value == 0
    assert m.SerializeToString() == SMALLEST


def test_node_tables():
    expr = SCHEMA["Expr"].FromString(h("08 01 12 07 0a 00 1a 03 0a 01 78 12 0a 0a 00 72 06 08 01 10 00 18 00"))
    x, plus = expr.expr_nodes
    assert expr.root_id == 1
    assert x.fvar.name == "x"
    assert plus.binary_numeric.kind == SCHEMA["BinaryNumeric"].KIND_ADD
    assert plus.binary_numeric.HasField("left_id") and plus.binary_numeric.left_id == 0
    node = SCHEMA["ExprNode"].FromString(h("0a 00 12 0e 0a 0c 08 02 10 80 80 80 80 80 80 80 fc 3f"))
    assert struct.unpack("<d", struct.pack("<Q", node.literal.number.value))[0] == 1.5
    param = SCHEMA["Parameter"].FromString(h("12 0d 0a 01 78 22 02 08 01 2a 04 08 00 18 00"))
    assert param.placeholder.name == "x"
    assert param.placeholder.dtype.scalar == SCHEMA["DataType"].DESCRIPTOR.fields_by_name["scalar"].enum_type.values_by_name["SCALAR_KIND_FLOAT"].number
    assert param.placeholder.array.HasField("ndim") and param.placeholder.array.ndim == 0
    assert param.placeholder.array.HasField("jagged") and not param.placeholder.array.jagged


def test_a_problem_with_every_declaration_kind():
    m = Message.FromString(RICH)
    p = m.problem
    assert p.name == 'assign "jobs"' and p.HasField("description") and p.description == ""
    assert p.sense == SCHEMA["Problem"].SENSE_MAXIMIZE
    kinds = [param.WhichOneof("var") for param in p.namespace.parameters]
    assert kinds.count("placeholder") == 8
    assert kinds.count("decision_var") == 3
    assert kinds.count("named_expr") == 2
    assert [(c.name, c.description) for c in p.namespace.cat_labels] == [("Colour", "paint colours")]
    assert sorted(p.constraints) == ["cap", "each", "floor"]
    assert len(p.constraints["cap"].constraints) == 2
    cap = p.constraints["cap"].constraints[0]
    assert cap.simple_comparison.sense == SCHEMA["Comparison"].KIND_LESS_THAN_EQUAL
    assert p.constraints["each"].constraints[0].WhichOneof("body") == "comparison_family"
    by_name = {getattr(param, param.WhichOneof("var")).name: param for param in p.namespace.parameters}
    cost = by_name["cost"].placeholder.total_dict.dict_type
    assert [k.WhichOneof("type") for k in cost.key_types] == ["range_nat", "variants", "cat_label"]
    assert list(cost.key_types[1].variants.variants) == ["b", "a"]
    seen = by_name["seen"].placeholder.partial_dict.dict_type
    assert [k.WhichOneof("type") for k in seen.key_types] == ["str", "scalar"]
    grid = by_name["grid"].placeholder.array
    assert grid.ndim == 2 and len(grid.shape_exprs[1].expr_nodes) == 0
    assert by_name["twice"].named_expr.save_in_vesk is True
    assert by_name["total"].named_expr.HasField("save_in_vesk")
    assert by_name["y"].decision_var.kind == SCHEMA["DecisionVar"].KIND_SEMI_CONTINUOUS
    # The stock runtime writes the same bytes back.
    assert m.SerializeToString(deterministic=True) == RICH

