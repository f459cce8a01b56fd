#!/usr/bin/env python3
"""Fails when a hand-written unit of product code is over 600 lines or one of
its functions is over 80 lines, and names each one at fault.

Product code is every source below the folders of the libraries and
programs; the generated layout classes (`*/layout/`), the tests and the
benchmarks are held to no length. A function counts from the first line of
its signature to its closing brace; lambdas and nested blocks belong to the
function around them.

Usage: check-sizes.py [FILE...]   (no files: every unit of product code)
"""

import os
import re
import sys

UNIT_LIMIT = 600
FUNCTION_LIMIT = 80
PRODUCT_FOLDERS = ["platform", "common", "client", "ui", "assets", "gamedata", "launcher", "updater",
                   "service", "tools", "game"]
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".mm", ".inl")


def product_units(top):
    for folder in PRODUCT_FOLDERS:
        for root, dirs, files in os.walk(os.path.join(top, folder)):
            dirs[:] = sorted(d for d in dirs if d != "layout")
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(root, name), top)


def is_digit_separator(text, i):
    start = i
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "'"):
        start -= 1
    return start < i and text[start].isdigit() and i + 1 < len(text) and text[i + 1].isalnum()


def code_only(text):
    """The text with comments, literals and preprocessor lines blanked out;
    line breaks stay, so positions keep their line numbers."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and not (text[i] == "\n" and text[i - 1] != "\\"):
                out.append("\n" if text[i] == "\n" else " ")
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.extend("\n" if ch == "\n" else " " for ch in text[i:end])
            i = end
            continue
        raw = re.match(r'(?:u8|[uUL])?R"([^(\s]*)\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.extend("\n" if ch == "\n" else " " for ch in text[i:end])
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and is_digit_separator(text, i):
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


SCOPE_KEYWORD = re.compile(r"^(?:template\s*<.*>\s*)?(?:class|struct|union|enum)\b", re.S)


def classify(header):
    """What a brace opened at namespace or class scope starts."""
    header = " ".join(header.split())
    header = re.sub(r"^(?:(?:public|protected|private)\s*:\s*)+", "", header)
    if re.match(r"^(?:inline\s+)?namespace\b", header) or header.startswith('extern "C"') or header == "extern":
        return "scope"
    if SCOPE_KEYWORD.match(header) and "(" not in header.split(":")[0]:
        return "scope"
    without_operators = re.sub(r"\boperator\s*[^\s(]+\s*\(", "operator(", header)
    depth = 0
    for ch in without_operators:
        if ch in "(<[":
            depth += 1
        elif ch in ")>]":
            depth -= 1
        elif ch == "=" and depth <= 0:
            return "block"  # an initializer, or a lambda given a name
    if ")" in header:
        return "function"
    return "block"


def function_name(header):
    """The qualified name before the parameter list ("operator()" included)."""
    header = " ".join(header.split())
    operator = header.find("operator")
    parameters = header.find("(", operator + len("operator") + 1 if operator >= 0 else 0)
    names = re.findall(r"[~\w:]+(?:\s*operator\s*\S+)?$", header[:parameters].strip())
    return names[0] if names else header[:60]


def long_functions(text):
    """(first line, name, lines) of every function over the limit."""
    code = code_only(text)
    stack = []  # (kind, start line, header) per open brace
    header_start = 0
    line = 1
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        elif c == "{":
            inside_function = any(kind != "scope" for kind, _, _ in stack)
            if inside_function:
                stack.append(("block", line, ""))
            else:
                header = code[header_start:i]
                kind = classify(header)
                first = line - header.lstrip().count("\n")
                stack.append((kind, first, header))
            header_start = i + 1
        elif c == "}":
            if stack:
                kind, first, header = stack.pop()
                if kind == "function":
                    length = line - first + 1
                    if length > FUNCTION_LIMIT:
                        yield first, function_name(header), length
            header_start = i + 1
        elif c == ";" and not any(kind != "scope" for kind, _, _ in stack):
            header_start = i + 1


def main(argv):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    units = argv[1:] or list(product_units(top))
    faults = []
    for unit in units:
        path = unit if os.path.isabs(unit) else os.path.join(top, unit)
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        lines = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
        if lines > UNIT_LIMIT:
            faults.append(f"{unit}: the unit has {lines} lines (limit {UNIT_LIMIT}): split it into units of one job")
        for first, name, length in long_functions(text):
            faults.append(f"{unit}:{first}: function {name} has {length} lines (limit {FUNCTION_LIMIT})")
    for fault in faults:
        print(f"check-sizes: {fault}", file=sys.stderr)
    if faults:
        print(f"check-sizes: {len(faults)} fault(s) in {len(units)} unit(s)", file=sys.stderr)
        return 1
    print(f"check-sizes: {len(units)} unit(s) within {UNIT_LIMIT} lines, every function within {FUNCTION_LIMIT}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
