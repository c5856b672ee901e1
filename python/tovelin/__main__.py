"""`python -m tovelin`: the command line that locates the bundled agent plugin."""

import sys

from ._tovelin import __main__ as _run


def main() -> int:
    return _run()


if __name__ == "__main__":
    sys.exit(main())
