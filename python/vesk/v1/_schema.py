"""The v1 message schema, built as protobuf descriptors at import time.

This mirrors proto/vesk/v1/*.proto field for field, so that the package needs
only the ``protobuf`` runtime (no generated code, no compiler). The test suite
checks that the two stay in step.
"""

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

_F = descriptor_pb2.FieldDescriptorProto
_SCALARS = {
    "double": _F.TYPE_DOUBLE,
    "uint64": _F.TYPE_UINT64,
    "int64": _F.TYPE_INT64,
    "uint32": _F.TYPE_UINT32,
    "string": _F.TYPE_STRING,
}

#: Enumerations: full name -> [(value name, number)].
ENUMS = {
    "DecisionVariable.Kind": [
        ("KIND_UNSPECIFIED", 0),
        ("KIND_BINARY", 1),
        ("KIND_INTEGER", 2),
        ("KIND_CONTINUOUS", 3),
        ("KIND_SEMI_INTEGER", 4),
        ("KIND_SEMI_CONTINUOUS", 5),
    ],
    "Constraint.Equality": [
        ("EQUALITY_UNSPECIFIED", 0),
        ("EQUALITY_EQUAL_TO_ZERO", 1),
        ("EQUALITY_LESS_THAN_OR_EQUAL_TO_ZERO", 2),
    ],
    "Instance.Sense": [("SENSE_UNSPECIFIED", 0), ("SENSE_MINIMIZE", 1), ("SENSE_MAXIMIZE", 2)],
}

#: Messages in definition order: name -> [(field, number, type, label)].
#: Labels: "" (implicit), "optional", "repeated", "oneof", or "map" with the
#: type written "key,value".
MESSAGES = {
    "Function": [
        ("constant", 1, "double", "oneof"),
        ("linear", 2, "Linear", "oneof"),
        ("quadratic", 3, "Quadratic", "oneof"),
        ("polynomial", 4, "Polynomial", "oneof"),
    ],
    "Linear": [("terms", 1, "Linear.Term", "repeated"), ("constant", 2, "double", "")],
    "Linear.Term": [("id", 1, "uint64", ""), ("coefficient", 2, "double", "")],
    "Quadratic": [
        ("rows", 1, "uint64", "repeated"),
        ("columns", 2, "uint64", "repeated"),
        ("values", 3, "double", "repeated"),
        ("linear", 4, "Linear", ""),
    ],
    "Polynomial": [("terms", 1, "Monomial", "repeated")],
    "Monomial": [("ids", 1, "uint64", "repeated"), ("coefficient", 2, "double", "")],
    "Bound": [("lower", 1, "double", ""), ("upper", 2, "double", "")],
    "DecisionVariable": [
        ("id", 1, "uint64", ""),
        ("kind", 2, "DecisionVariable.Kind", ""),
        ("bound", 3, "Bound", ""),
        ("name", 4, "string", "optional"),
        ("subscripts", 5, "int64", "repeated"),
        ("parameters", 6, "string,string", "map"),
        ("description", 7, "string", "optional"),
        ("substituted_value", 8, "double", "optional"),
    ],
    "Constraint": [
        ("id", 1, "uint64", ""),
        ("equality", 2, "Constraint.Equality", ""),
        ("function", 3, "Function", ""),
        ("parameters", 5, "string,string", "map"),
        ("name", 6, "string", "optional"),
        ("description", 7, "string", "optional"),
        ("subscripts", 8, "int64", "repeated"),
    ],
    "RemovedConstraint": [
        ("constraint", 1, "Constraint", ""),
        ("removed_reason", 2, "string", ""),
        ("removed_reason_parameters", 3, "string,string", "map"),
    ],
    "NamedFunction": [
        ("id", 1, "uint64", ""),
        ("function", 2, "Function", ""),
        ("subscripts", 3, "int64", "repeated"),
        ("parameters", 4, "string,string", "map"),
        ("name", 5, "string", "optional"),
        ("description", 6, "string", "optional"),
    ],
    "ConstraintHints": [
        ("one_hot_constraints", 2, "OneHot", "repeated"),
        ("sos1_constraints", 3, "Sos1", "repeated"),
    ],
    "OneHot": [("constraint_id", 1, "uint64", ""), ("decision_variables", 2, "uint64", "repeated")],
    "Sos1": [
        ("binary_constraint_id", 1, "uint64", ""),
        ("big_m_constraint_ids", 2, "uint64", "repeated"),
        ("decision_variables", 3, "uint64", "repeated"),
    ],
    "InstanceDescription": [
        ("title", 1, "string", "optional"),
        ("description", 2, "string", "optional"),
        ("contributors", 3, "string", "repeated"),
        ("producer", 4, "string", "optional"),
    ],
    "Parameters": [("entries", 1, "uint64,double", "map")],
    "Instance": [
        ("description", 1, "InstanceDescription", ""),
        ("decision_variables", 2, "DecisionVariable", "repeated"),
        ("objective", 3, "Function", ""),
        ("constraints", 4, "Constraint", "repeated"),
        ("sense", 5, "Instance.Sense", ""),
        ("parameters", 6, "Parameters", ""),
        ("constraint_hints", 7, "ConstraintHints", ""),
        ("removed_constraints", 8, "RemovedConstraint", "repeated"),
        ("decision_variable_dependency", 9, "uint64,Function", "map"),
        ("named_functions", 10, "NamedFunction", "repeated"),
        ("format_version", 100, "uint32", ""),
    ],
}

_PACKAGE = "vesk.v1"


def _set_type(field, type_name):
    if type_name in _SCALARS:
        field.type = _SCALARS[type_name]
    elif type_name in ENUMS:
        field.type = _F.TYPE_ENUM
        field.type_name = f".{_PACKAGE}.{type_name}"
    else:
        field.type = _F.TYPE_MESSAGE
        field.type_name = f".{_PACKAGE}.{type_name}"


def _entry_name(field_name):
    return "".join(part.capitalize() for part in field_name.split("_")) + "Entry"


def _file_descriptor():
    file = descriptor_pb2.FileDescriptorProto(name="vesk/v1/vesk.proto", package=_PACKAGE, syntax="proto3")
    protos = {}
    for name, fields in MESSAGES.items():
        outer, _, inner = name.partition(".")
        msg = protos[outer].nested_type.add(name=inner) if inner else file.message_type.add(name=name)
        protos[name] = msg
        real_oneof = None
        synthetic = []
        for field_name, number, type_name, label in fields:
            field = msg.field.add(name=field_name, number=number, json_name=_json_name(field_name))
            if label == "map":
                key_type, value_type = type_name.split(",")
                entry = msg.nested_type.add(name=_entry_name(field_name))
                entry.options.map_entry = True
                for entry_field_name, entry_number, entry_type in (("key", 1, key_type), ("value", 2, value_type)):
                    ef = entry.field.add(name=entry_field_name, number=entry_number, json_name=entry_field_name)
                    ef.label = _F.LABEL_OPTIONAL
                    _set_type(ef, entry_type)
                field.label = _F.LABEL_REPEATED
                field.type = _F.TYPE_MESSAGE
                field.type_name = f".{_PACKAGE}.{name}.{entry.name}"
                continue
            field.label = _F.LABEL_REPEATED if label == "repeated" else _F.LABEL_OPTIONAL
            _set_type(field, type_name)
            if label == "oneof":
                if real_oneof is None:
                    real_oneof = len(msg.oneof_decl)
                    msg.oneof_decl.add(name="function")
                field.oneof_index = real_oneof
            elif label == "optional":
                field.proto3_optional = True
                synthetic.append(field)
        # Synthetic oneofs of proto3 optional fields follow the real ones.
        for field in synthetic:
            field.oneof_index = len(msg.oneof_decl)
            msg.oneof_decl.add(name="_" + field.name)
    for name, values in ENUMS.items():
        outer, _, inner = name.partition(".")
        enum = protos[outer].enum_type.add(name=inner)
        for value_name, number in values:
            enum.value.add(name=value_name, number=number)
    return file


def _json_name(name):
    head, *rest = name.split("_")
    return head + "".join(part.capitalize() for part in rest)


_POOL = descriptor_pool.DescriptorPool()
_POOL.AddSerializedFile(_file_descriptor().SerializeToString())


def message_class(name):
    """The protobuf message class of ``vesk.v1.<name>``."""
    descriptor = _POOL.FindMessageTypeByName(f"{_PACKAGE}.{name}")
    if hasattr(message_factory, "GetMessageClass"):
        return message_factory.GetMessageClass(descriptor)
    return message_factory.MessageFactory(_POOL).GetPrototype(descriptor)
