"""Readers of VESK v1 exchange messages.

``Instance``, ``Function``, ``DecisionVariable`` and ``Constraint`` each decode
an encoded message with ``from_bytes``. The decoded fields are attributes of the
object (nested messages are protobuf messages); two objects are equal when
their messages are.

Bytes that an encoder of this system has just written are well-formed: it
makes its objects with the private ``_from_encoded``, which keeps the bytes and
decodes them on first use (a caller that never reads a field never pays for the
decoding). ``from_bytes`` decodes at once, so that malformed input fails there.
Either way the object holds the bytes it was made from, and ``to_bytes`` returns
them as long as the message cannot have changed: once a part of it that can be
changed in place is handed out (the ``message`` itself, a nested message, a
repeated field or map, a method that changes it), ``to_bytes`` encodes the
message as it then stands.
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


# Field values that cannot be changed in place, and the message's methods that only read it.
_UNCHANGEABLE = (int, float, str, bytes, type(None))
_READING_METHODS = frozenset({
    "ByteSize", "DESCRIPTOR", "FindInitializationErrors", "HasExtension", "HasField", "IsInitialized",
    "SerializePartialToString", "SerializeToString", "WhichOneof",
})


class _Message:
    """A v1 message of the class's message type, decoded on first use."""

    _type_name = ""
    # _message: the decoded message (None until first use); _encoded: the bytes
    # not yet decoded; _held: bytes that encode the message as it stands, or
    # None once it may have changed.
    __slots__ = ("_message", "_encoded", "_held")

    def __init__(self, message=None):
        if message is None:
            message = _message_type(type(self)._type_name)()
        object.__setattr__(self, "_message", message)
        object.__setattr__(self, "_encoded", None)
        object.__setattr__(self, "_held", None)

    @classmethod
    def from_bytes(cls, data):
        """Decodes ``data`` (bytes-like); malformed input raises protobuf's DecodeError."""
        data = bytes(data)
        message = _message_type(cls._type_name)()
        message.ParseFromString(data)
        obj = cls(message)
        object.__setattr__(obj, "_held", data)
        return obj

    @classmethod
    def _from_encoded(cls, data):
        """An object over ``data``, bytes that this system's encoder wrote; they are
        decoded on first use."""
        data = bytes(data)
        obj = cls.__new__(cls)
        object.__setattr__(obj, "_message", None)
        object.__setattr__(obj, "_encoded", data)
        object.__setattr__(obj, "_held", data)
        return obj

    def _decoded(self):
        message = self._message
        if message is None:
            message = _message_type(type(self)._type_name)()
            message.ParseFromString(self._encoded)
            object.__setattr__(self, "_message", message)
            object.__setattr__(self, "_encoded", None)
        return message

    def _exposed(self):
        """The message, handed out where the caller may change it."""
        message = self._decoded()
        object.__setattr__(self, "_held", None)
        return message

    def to_bytes(self):
        """The bytes the object was made from while the message cannot have changed;
        else the message encoded (map entries in a deterministic order)."""
        held = self._held
        if held is not None:
            return held
        return self._decoded().SerializeToString(deterministic=True)

    @property
    def message(self):
        """The underlying protobuf message."""
        return self._exposed()

    def __getattr__(self, name):
        value = getattr(self._decoded(), name)
        if not isinstance(value, _UNCHANGEABLE) and name not in _READING_METHODS:
            object.__setattr__(self, "_held", None)
        return value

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
