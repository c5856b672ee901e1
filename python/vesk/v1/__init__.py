"""Readers of VESK v1 exchange messages.

``Instance``, ``Function``, ``DecisionVariable`` and ``Constraint`` each decode
an encoded message with ``from_bytes``. The decoded fields are attributes of the
object (nested messages are protobuf messages); two objects are equal when
their messages are.
"""

from vesk.v1._schema import message_class

__all__ = ["Instance", "Function", "DecisionVariable", "Constraint", "message_class"]


class _Message:
    """A decoded v1 message of the class's message type."""

    _type_name = ""
    __slots__ = ("_message",)

    def __init__(self, message=None):
        cls = type(self)
        if message is None:
            message = message_class(cls._type_name)()
        object.__setattr__(self, "_message", message)

    @classmethod
    def from_bytes(cls, data):
        """Decodes ``data`` (bytes-like); malformed input raises protobuf's DecodeError."""
        message = message_class(cls._type_name)()
        message.ParseFromString(bytes(data))
        return cls(message)

    def to_bytes(self):
        """The message encoded again (map entries in a deterministic order)."""
        return self._message.SerializeToString(deterministic=True)

    @property
    def message(self):
        """The underlying protobuf message."""
        return self._message

    def __getattr__(self, name):
        return getattr(self._message, name)

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__} is read-only")

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return self._message == other._message

    __hash__ = None

    def __repr__(self):
        return f"{type(self).__name__}({self._message})"


class Instance(_Message):
    _type_name = "Instance"
    __slots__ = ()


class Function(_Message):
    _type_name = "Function"
    __slots__ = ()


class DecisionVariable(_Message):
    _type_name = "DecisionVariable"
    __slots__ = ()


class Constraint(_Message):
    _type_name = "Constraint"
    __slots__ = ()
