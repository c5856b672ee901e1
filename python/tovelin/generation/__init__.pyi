from tovelin._tovelin.generation import *
from . import size as size, value as value
