#!/usr/bin/env python3
"""Fails when a file of src/ includes a header of a folder it may not depend on.

The folders of src/ are the layers of the client. A folder may include its own headers and those
of the folders below it, never one above it nor one beside it: services and the widgets do not
know each other, and only app joins them. The headers are included by bare name, so each name is
looked up in the including file's folder first and then among all of src/ (the include paths of
the targets); the generated form headers (ui_x.h) belong to the folder of their form (x.ui).
"""
import pathlib
import re
import sys

# Each folder with the folders it may include from, besides its own. Lower folders come first.
GROUND = ["base", "net", "card/device", "card/os", "card/profiles", "card/types", "sys"]
ALLOWED = {folder: set(GROUND[:index]) for index, folder in enumerate(GROUND)}
ALLOWED["services"] = set(GROUND)
ALLOWED["widgets"] = set(GROUND)
ALLOWED["widgets/pages"] = set(GROUND) | {"widgets"}
ALLOWED["widgets/web"] = set(GROUND) | {"widgets", "widgets/pages"}
ALLOWED["app"] = set(GROUND) | {"services", "widgets", "widgets/pages", "widgets/web"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = {".h", ".hpp", ".cpp", ".c"}


def folder_of(path, src):
    """The layer a file of src/ belongs to: the longest known folder above it."""
    parts = path.relative_to(src).parent.parts
    for length in range(len(parts), 0, -1):
        folder = "/".join(parts[:length])
        if folder in ALLOWED:
            return folder
    return None


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    src = root / "src"
    files = sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in SOURCES | {".ui"})
    by_name = {}
    for path in files:
        name = path.name
        if path.suffix == ".ui":
            name = "ui_" + path.stem + ".h"
        by_name.setdefault(name, []).append(path)

    problems = []
    for path in files:
        if path.suffix == ".ui":
            continue
        relative = path.relative_to(root)
        here = folder_of(path, src)
        if here is None:
            problems.append(f"{relative}: in no layer folder of src/ (see tools/check-layers.py)")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            included = match.group(1)
            beside = (path.parent / included).resolve()
            if beside.is_file() and src in beside.parents:
                targets = [beside]
            elif beside.is_file():
                continue  # outside src/: not a layer
            else:
                targets = by_name.get(pathlib.PurePath(included).name, [])
            if len(targets) > 1:
                names = ", ".join(str(t.relative_to(root)) for t in targets)
                problems.append(f"{relative}:{number}: \"{included}\" is ambiguous: {names}")
                continue
            if not targets:
                continue  # a header of a package or of the update library
            there = folder_of(targets[0], src)
            if there is not None and there != here and there not in ALLOWED[here]:
                problems.append(f"{relative}:{number}: src/{here} includes \"{included}\" "
                                f"of src/{there}, which is not below it")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against the layers", file=sys.stderr)
        return 1
    print(f"check-layers: {len(files)} files of src/ keep to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
