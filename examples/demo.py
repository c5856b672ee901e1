"""tovelin demo: grows with the features of the library."""

import tovelin


def main() -> None:
    print(f"tovelin {tovelin.__version__}")
    print("public names:", ", ".join(tovelin._tovelin.__all__))
    for name in ("ModelingError", "TypeError", "CompileError", "ProtobufError"):
        cls = getattr(tovelin, name)
        print(f"  {cls.__module__}.{cls.__qualname__} <- {cls.__mro__[1].__name__}")


if __name__ == "__main__":
    main()
