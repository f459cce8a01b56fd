#!/usr/bin/env python3
"""Fails on an include that crosses the library layering of README.md ("How
it fits") and names each one: the unit, its line, the header and the
libraries its own may use.

Each folder of code is one library or program; a unit may include headers of
its own library and of the libraries below it in the table, nothing else.
The platform layer and the input library are free of the GUI toolkit.

Usage: check-layering.py [FILE...]   (no files: every unit of product code)
"""

import os
import re
import sys

# Folder -> (library, libraries it may include besides its own, toolkit allowed).
# The longest folder that holds a unit decides its library.
LAYERS = {
    "platform/":        ("veltra_platform",    [], False),
    "common/":          ("veltra_common",      ["veltra_platform"], True),
    "client/":          ("veltra_client",      ["veltra_common", "veltra_platform"], True),
    "gamedata/":        ("veltra_gamedata",    ["veltra_client", "veltra_common", "veltra_platform"], True),
    "ui/":              ("veltra_ui",          ["veltra_client", "veltra_common", "veltra_platform"], True),
    "assets/":          ("veltra_assets",      [], True),
    "launcher/input/":  ("veltra_input",       ["veltra_platform"], False),
    "launcher/":        ("veltra_launcher",    ["veltra_ui", "veltra_gamedata", "veltra_assets", "veltra_input",
                                                "veltra_client", "veltra_common", "veltra_platform"], True),
    "updater/":         ("veltra_updater",     ["veltra_ui", "veltra_assets", "veltra_client", "veltra_common",
                                                "veltra_platform"], True),
    "service/":         ("veltra_service_core", ["veltra_common", "veltra_platform"], True),
    "tools/veltractl/": ("veltractl",          ["veltra_gamedata", "veltra_client", "veltra_common",
                                                "veltra_platform"], True),
    "game/":            ("game.exe",           ["veltra_platform"], True),
}
# Headers from the top whose first folder is not the library's own folder.
GENERATED_HEADERS = {"buildsettings.h": "veltra_common"}
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".mm", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    best = None
    for folder in LAYERS:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def library_of_header(header):
    if header in GENERATED_HEADERS:
        return GENERATED_HEADERS[header]
    folder = layer_of(header)
    return LAYERS[folder][0] if folder else None


def product_units(top):
    for folder in sorted(LAYERS):
        if folder.count("/") > 1:
            continue  # walked with its parent
        for root, dirs, files in os.walk(os.path.join(top, folder)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(root, name), top)


def faults_of(unit, text):
    folder = layer_of(unit)
    if folder is None:
        return
    library, below, toolkit = LAYERS[folder]
    allowed = {library, *below}
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        bracket, header = match.groups()
        if bracket == "<" and header.startswith("wx/") and not toolkit:
            yield f"{unit}:{number}: includes <{header}>: {library} is free of the GUI toolkit"
            continue
        if bracket != '"':
            continue
        target = library_of_header(header)
        if target is not None and target not in allowed:
            may = ", ".join([library, *below])
            yield f'{unit}:{number}: includes "{header}" of {target}: {library} may include {may} only'


def main(argv):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    units = argv[1:] or list(product_units(top))
    faults = []
    for unit in units:
        relative = os.path.relpath(unit, top) if os.path.isabs(unit) else unit
        with open(os.path.join(top, relative), encoding="utf-8", errors="replace") as source:
            faults.extend(faults_of(relative, source.read()))
    for fault in faults:
        print(f"check-layering: {fault}", file=sys.stderr)
    if faults:
        print(f"check-layering: {len(faults)} include(s) cross the layering (README.md, \"How it fits\")",
              file=sys.stderr)
        return 1
    print(f"check-layering: {len(units)} unit(s) include only their own library and the ones below it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
