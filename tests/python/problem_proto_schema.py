"""Message classes of proto/tovelin/problem.proto for the stock protobuf runtime.

No protobuf compiler is installed, so the tests read the .proto file with a small
parser of the subset it uses (messages, nested messages and enums, proto3
`optional`, `repeated`, `oneof`, `map` and the `packed` option) and build the
classes from the resulting descriptors.
"""

import pathlib
import re

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

PROTO = pathlib.Path(__file__).resolve().parents[2] / "proto" / "tovelin" / "problem.proto"

_F = descriptor_pb2.FieldDescriptorProto
_SCALARS = {
    "uint64": _F.TYPE_UINT64,
    "int32": _F.TYPE_INT32,
    "bool": _F.TYPE_BOOL,
    "string": _F.TYPE_STRING,
}


def _tokens(text):
    text = re.sub(r"//[^\n]*", "", text)
    return re.findall(r"[A-Za-z_][A-Za-z0-9_.]*|\d+|\"[^\"]*\"|[{}=;<>,\[\]()]", text)


class _Parser:
    def __init__(self, tokens):
        self.t = tokens
        self.i = 0
        self.names = set()  # fully qualified names of messages and enums
        self.fields = []  # (field proto, scope) whose type names are resolved at the end

    def peek(self):
        return self.t[self.i]

    def take(self, expected=None):
        tok = self.t[self.i]
        if expected is not None and tok != expected:
            raise ValueError(f"expected {expected!r}, got {tok!r} at token {self.i}")
        self.i += 1
        return tok

    def file(self):
        f = descriptor_pb2.FileDescriptorProto(name="tovelin/problem.proto", syntax="proto3")
        while self.i < len(self.t):
            tok = self.take()
            if tok == "syntax":
                self.take("=")
                self.take()
                self.take(";")
            elif tok == "package":
                f.package = self.take()
                self.take(";")
            elif tok == "message":
                self.message(f.message_type.add(), f.package)
            elif tok == "enum":
                self.enum(f.enum_type.add(), f.package)
            else:
                raise ValueError(f"unexpected {tok!r}")
        for field, scope in self.fields:
            field.type_name = self.resolve(field.type_name, scope)
        return f

    def enum(self, e, scope):
        e.name = self.take()
        self.names.add(f"{scope}.{e.name}")
        self.take("{")
        while self.peek() != "}":
            v = e.value.add(name=self.take())
            self.take("=")
            v.number = int(self.take())
            self.take(";")
        self.take("}")

    def message(self, m, scope):
        m.name = self.take()
        full = f"{scope}.{m.name}"
        self.names.add(full)
        self.take("{")
        while self.peek() != "}":
            tok = self.peek()
            if tok == "message":
                self.take()
                self.message(m.nested_type.add(), full)
            elif tok == "enum":
                self.take()
                self.enum(m.enum_type.add(), full)
            elif tok == "oneof":
                self.take()
                index = len(m.oneof_decl)
                m.oneof_decl.add(name=self.take())
                self.take("{")
                while self.peek() != "}":
                    self.field(m, full, None, oneof=index)
                self.take("}")
            elif tok == "map":
                self.map_field(m, full)
            else:
                label = None
                if tok in ("optional", "repeated"):
                    label = self.take()
                self.field(m, full, label)
        self.take("}")
        # Synthetic one-ofs of proto3 `optional` fields come after the real ones.
        for field in m.field:
            if field.proto3_optional:
                field.oneof_index = len(m.oneof_decl)
                m.oneof_decl.add(name=f"_{field.name}")

    def field(self, m, scope, label, oneof=None):
        type_name = self.take()
        f = m.field.add(name=self.take())
        self.take("=")
        f.number = int(self.take())
        if self.peek() == "[":
            self.take("[")
            option = self.take()
            self.take("=")
            value = self.take()
            self.take("]")
            if option == "packed":
                f.options.packed = value == "true"
        self.take(";")
        f.label = _F.LABEL_REPEATED if label == "repeated" else _F.LABEL_OPTIONAL
        if label == "optional":
            f.proto3_optional = True
        if oneof is not None:
            f.oneof_index = oneof
        if type_name in _SCALARS:
            f.type = _SCALARS[type_name]
        else:
            f.type_name = type_name
            self.fields.append((f, scope))

    def map_field(self, m, scope):
        self.take("map")
        self.take("<")
        key = self.take()
        self.take(",")
        value = self.take()
        self.take(">")
        name = self.take()
        self.take("=")
        number = int(self.take())
        self.take(";")
        entry_name = "".join(part.capitalize() for part in name.split("_")) + "Entry"
        entry = m.nested_type.add(name=entry_name)
        entry.options.map_entry = True
        self.names.add(f"{scope}.{entry_name}")
        entry.field.add(name="key", number=1, label=_F.LABEL_OPTIONAL, type=_SCALARS[key])
        v = entry.field.add(name="value", number=2, label=_F.LABEL_OPTIONAL, type_name=value)
        self.fields.append((v, f"{scope}.{entry_name}"))
        m.field.add(name=name, number=number, label=_F.LABEL_REPEATED, type=_F.TYPE_MESSAGE,
                    type_name=f".{scope}.{entry_name}")

    def resolve(self, name, scope):
        parts = scope.split(".")
        while parts:
            candidate = ".".join(parts + [name])
            if candidate in self.names:
                return "." + candidate
            parts.pop()
        raise ValueError(f"unknown type {name} in {scope}")


def load():
    """The message classes by simple name (nested ones as "Outer.Inner")."""
    parser = _Parser(_tokens(PROTO.read_text()))
    file_proto = parser.file()
    enums = set()

    def collect_enums(messages, scope):
        for m in messages:
            for e in m.enum_type:
                enums.add(f".{scope}.{m.name}.{e.name}")
            collect_enums(m.nested_type, f"{scope}.{m.name}")

    for e in file_proto.enum_type:
        enums.add(f".{file_proto.package}.{e.name}")
    collect_enums(file_proto.message_type, file_proto.package)

    def set_types(messages):
        for m in messages:
            for f in m.field:
                if f.type_name:
                    f.type = _F.TYPE_ENUM if f.type_name in enums else _F.TYPE_MESSAGE
            set_types(m.nested_type)

    set_types(file_proto.message_type)
    pool = descriptor_pool.DescriptorPool()
    pool.Add(file_proto)
    classes = {}
    for name in sorted(parser.names):
        short = name[len("tovelin."):]
        try:
            descriptor = pool.FindMessageTypeByName(name)
        except KeyError:
            continue
        classes[short] = message_factory.GetMessageClass(descriptor)
    return classes
