"""tovelin demo: grows with the features of the library."""

import tovelin


def main() -> None:
    print(f"tovelin {tovelin.__version__}")


if __name__ == "__main__":
    main()
