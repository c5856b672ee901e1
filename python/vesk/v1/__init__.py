"""Readers of VESK v1 exchange messages.

``Instance``, ``Function``, ``DecisionVariable`` and ``Constraint`` each decode
an encoded message with ``from_bytes``. The decoded fields are attributes of the
object (nested messages are protobuf messages); two objects are equal when
their messages are.

Bytes that an encoder of this system has just written are well-formed: it
makes its objects with the private ``_from_encoded``, which keeps the bytes and
decodes them on first use (a caller that never reads a field never pays for the
decoding). ``from_bytes`` decodes at once, so that malformed input fails there.
The message schema, and with it the protobuf runtime, is loaded on the first
decoding, so that an object that is only passed on as bytes needs neither.
"""

__all__ = ["Instance", "Function", "DecisionVariable", "Constraint", "message_class"]

_classes = {}


def message_class(name):
    """The protobuf message class of ``vesk.v1.<name>``."""
    from vesk.v1._schema import message_class as schema_class

    return schema_class(name)


def _message_type(type_name):
    cls = _classes.get(type_name)
    if cls is None:
        cls = _classes[type_name] = message_class(type_name)
    return cls


class _Message:
    """A v1 message of the class's message type, decoded on first use."""

    _type_name = ""
    __slots__ = ("_message", "_encoded")

    def __init__(self, message=None):
        if message is None:
            message = _message_type(type(self)._type_name)()
        object.__setattr__(self, "_message", message)
        object.__setattr__(self, "_encoded", None)

    @classmethod
    def from_bytes(cls, data):
        """Decodes ``data`` (bytes-like); malformed input raises protobuf's DecodeError."""
        message = _message_type(cls._type_name)()
        message.ParseFromString(bytes(data))
        return cls(message)

    @classmethod
    def _from_encoded(cls, data):
        """An object over ``data``, bytes that this system's encoder wrote; they are
        decoded on first use."""
        obj = cls.__new__(cls)
        object.__setattr__(obj, "_message", None)
        object.__setattr__(obj, "_encoded", bytes(data))
        return obj

    def _decoded(self):
        message = self._message
        if message is None:
            message = _message_type(type(self)._type_name)()
            message.ParseFromString(self._encoded)
            object.__setattr__(self, "_message", message)
            object.__setattr__(self, "_encoded", None)
        return message

    def to_bytes(self):
        """The message encoded again (map entries in a deterministic order)."""
        return self._decoded().SerializeToString(deterministic=True)

    @property
    def message(self):
        """The underlying protobuf message."""
        return self._decoded()

    def __getattr__(self, name):
        return getattr(self._decoded(), name)

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__} is read-only")

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return self._decoded() == other._decoded()

    __hash__ = None

    def __repr__(self):
        return f"{type(self).__name__}({self._decoded()})"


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
