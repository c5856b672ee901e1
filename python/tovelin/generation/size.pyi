from tovelin._tovelin.generation.size import *
