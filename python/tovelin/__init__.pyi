"""
    Tovelin, a typed modelling language for mathematical optimisation: https://tovelin.readthedocs.io
"""

from ._tovelin import *
from ._tovelin._core import *
from ._tovelin import __version__ as __version__
from . import generation as generation
