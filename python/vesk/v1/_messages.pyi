"""The protobuf message classes of the `vesk.v1` schema, for type checkers only: at run
time `vesk.v1.message_class(name)` makes them from the schema."""

import builtins
import typing

class Message:
    """A protobuf message of the schema."""
    def __init__(self, **fields: typing.Any) -> None: ...
    def HasField(self, field_name: builtins.str) -> builtins.bool: ...
    def WhichOneof(self, oneof_group: builtins.str) -> typing.Optional[builtins.str]: ...
    def ClearField(self, field_name: builtins.str) -> None: ...
    def CopyFrom(self, other_msg: typing.Self) -> None: ...
    def SerializeToString(self, *, deterministic: builtins.bool = ...) -> builtins.bytes: ...
    def ParseFromString(self, serialized: builtins.bytes) -> builtins.int: ...

_M = typing.TypeVar("_M", bound=Message)

class RepeatedComposite(typing.Sequence[_M]):
    """A repeated message field: items are added in place."""
    def add(self, **fields: typing.Any) -> _M: ...
    def extend(self, items: typing.Iterable[_M]) -> None: ...
    @typing.overload
    def __getitem__(self, index: builtins.int) -> _M: ...
    @typing.overload
    def __getitem__(self, index: builtins.slice) -> builtins.list[_M]: ...
    def __len__(self) -> builtins.int: ...

class Function(Message):
    constant: builtins.float
    linear: Linear
    quadratic: Quadratic
    polynomial: Polynomial

class Linear(Message):
    class Term(Message):
        id: builtins.int
        coefficient: builtins.float
    terms: RepeatedComposite[Linear.Term]
    constant: builtins.float

class Quadratic(Message):
    rows: typing.MutableSequence[builtins.int]
    columns: typing.MutableSequence[builtins.int]
    values: typing.MutableSequence[builtins.float]
    linear: Linear

class Polynomial(Message):
    terms: RepeatedComposite[Monomial]

class Monomial(Message):
    ids: typing.MutableSequence[builtins.int]
    coefficient: builtins.float

class Bound(Message):
    lower: builtins.float
    upper: builtins.float

class DecisionVariable(Message):
    KIND_UNSPECIFIED: typing.ClassVar[builtins.int]
    KIND_BINARY: typing.ClassVar[builtins.int]
    KIND_INTEGER: typing.ClassVar[builtins.int]
    KIND_CONTINUOUS: typing.ClassVar[builtins.int]
    KIND_SEMI_INTEGER: typing.ClassVar[builtins.int]
    KIND_SEMI_CONTINUOUS: typing.ClassVar[builtins.int]
    id: builtins.int
    kind: builtins.int
    bound: Bound
    name: builtins.str
    subscripts: typing.MutableSequence[builtins.int]
    parameters: typing.MutableMapping[builtins.str, builtins.str]
    description: builtins.str
    substituted_value: builtins.float

class Constraint(Message):
    EQUALITY_UNSPECIFIED: typing.ClassVar[builtins.int]
    EQUALITY_EQUAL_TO_ZERO: typing.ClassVar[builtins.int]
    EQUALITY_LESS_THAN_OR_EQUAL_TO_ZERO: typing.ClassVar[builtins.int]
    id: builtins.int
    equality: builtins.int
    function: Function
    parameters: typing.MutableMapping[builtins.str, builtins.str]
    name: builtins.str
    description: builtins.str
    subscripts: typing.MutableSequence[builtins.int]

class RemovedConstraint(Message):
    constraint: Constraint
    removed_reason: builtins.str
    removed_reason_parameters: typing.MutableMapping[builtins.str, builtins.str]

class NamedFunction(Message):
    id: builtins.int
    function: Function
    subscripts: typing.MutableSequence[builtins.int]
    parameters: typing.MutableMapping[builtins.str, builtins.str]
    name: builtins.str
    description: builtins.str

class ConstraintHints(Message):
    one_hot_constraints: RepeatedComposite[OneHot]
    sos1_constraints: RepeatedComposite[Sos1]

class OneHot(Message):
    constraint_id: builtins.int
    decision_variables: typing.MutableSequence[builtins.int]

class Sos1(Message):
    binary_constraint_id: builtins.int
    big_m_constraint_ids: typing.MutableSequence[builtins.int]
    decision_variables: typing.MutableSequence[builtins.int]

class InstanceDescription(Message):
    title: builtins.str
    description: builtins.str
    contributors: typing.MutableSequence[builtins.str]
    producer: builtins.str

class Parameters(Message):
    entries: typing.MutableMapping[builtins.int, builtins.float]

class Instance(Message):
    SENSE_UNSPECIFIED: typing.ClassVar[builtins.int]
    SENSE_MINIMIZE: typing.ClassVar[builtins.int]
    SENSE_MAXIMIZE: typing.ClassVar[builtins.int]
    description: InstanceDescription
    decision_variables: RepeatedComposite[DecisionVariable]
    objective: Function
    constraints: RepeatedComposite[Constraint]
    sense: builtins.int
    parameters: Parameters
    constraint_hints: ConstraintHints
    removed_constraints: RepeatedComposite[RemovedConstraint]
    decision_variable_dependency: typing.MutableMapping[builtins.int, Function]
    named_functions: RepeatedComposite[NamedFunction]
    format_version: builtins.int
