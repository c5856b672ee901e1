from tovelin._tovelin.generation.value import *
