"""`python -m tolvane`: the command line (see tolvane._cli)."""

import sys

from ._cli import main

__all__ = ["main"]

if __name__ == "__main__":
    sys.exit(main())
