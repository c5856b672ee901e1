"""tovelin: a typed modelling language for mathematical optimisation."""

from . import _tovelin
from ._tovelin import *  # noqa: F401,F403
from ._tovelin import __version__  # noqa: F401

__all__ = [name for name in getattr(_tovelin, "__all__", []) if not name.startswith("_")]
