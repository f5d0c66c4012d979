"""What the generators of tools/ share: the compiled program that prints what
they write, and the rewrite-or-check of the files they keep current."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable, List, Optional, Sequence, Tuple

HERE = Path(__file__).resolve().parent.parent


def program_output(name: str, program: Optional[Path]) -> Any:
    """The JSON the program prints; `name` in $TOLVANE_PROGRAM_DIR, else build/test, unless given."""
    if program is None:
        program = Path(os.environ.get("TOLVANE_PROGRAM_DIR", HERE / "build" / "test")) / name
    if not program.exists():
        raise SystemExit(f"{program} is not built (run tools/test)")
    return json.loads(subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout)


def run(argv: List[str], doc: str, name: str, script: str,
        files: Callable[[Any], Sequence[Tuple[Path, Callable[[str], str]]]]) -> int:
    """Parses `[--check] [--program PATH]`, then rewrites each file from its render, or with --check
    exits 1 naming the stale ones."""
    args = argv[1:]
    check = "--check" in args
    if check:
        args.remove("--check")
    program = None
    if len(args) == 2 and args[0] == "--program":
        program = Path(args[1])
    elif args:
        print(doc, file=sys.stderr)
        return 2
    data = program_output(name, program)
    stale = []
    for path, render in files(data):
        old = path.read_text(encoding="utf-8") if path.exists() else ""
        new = render(old)
        if new != old:
            stale.append(path.relative_to(HERE))
            if not check:
                path.write_text(new, encoding="utf-8")
    if check and stale:
        print(f"out of date (run tools/{script}): " + ", ".join(map(str, stale)), file=sys.stderr)
        return 1
    return 0
