#!/usr/bin/env python3
"""The error page and the sources hold the same error and warning lines.

Every line that begins with "ERROR: " or "WARNING: " in a string of the
tools' sources (the texts headers, the option scanner's texts) must stand
on docs/errors.md, and every such line the page shows in backquotes must
be one that the sources hold. The page writes each value a line fills in
(a printf field: %s, %lu, %llu) as a placeholder or an example, so a field
matches any text of its kind: %s one or more characters, a number field a
capital letter or a decimal number. Everything else is compared as it
stands, blanks and line breaks of the page taken as one blank.

Usage: check_error_lines.py SOURCE_DIR; exit status 1 with the lines that
differ.
"""

import pathlib
import re
import sys

PREFIXES = ("ERROR: ", "WARNING: ")
SOURCE_DIRS = ("common", "quarry", "kalimba")
PAGE = "docs/errors.md"

FIELD = re.compile(r"%(%|[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?([sdiucxX]))")
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0"}


def strings_of(code):
    """The string literals of C++ code, adjacent ones joined, comments left out."""
    strings, current, joining = [], None, False
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if code.startswith("//", i):
            i = code.find("\n", i)
            i = n if i < 0 else i
            continue
        if code.startswith("/*", i):
            i = code.find("*/", i + 2)
            i = n if i < 0 else i + 2
            continue
        if c == "'":
            # A character literal, so that '"' opens no string.
            i += 1
            while i < n and code[i] != "'":
                i += 2 if code[i] == "\\" else 1
            i += 1
            continue
        if c == '"':
            i += 1
            text = []
            while i < n and code[i] != '"':
                if code[i] == "\\":
                    e = code[i + 1]
                    if e == "x":
                        digits = re.match(r"[0-9a-fA-F]+", code[i + 2 :]).group(0)
                        text.append(chr(int(digits, 16)))
                        i += 2 + len(digits)
                        continue
                    text.append(ESCAPES.get(e, e))
                    i += 2
                    continue
                text.append(code[i])
                i += 1
            i += 1
            current = ("" if current is None else current) + "".join(text)
            joining = True
            continue
        if c.isspace() or (c == "\\" and code[i + 1 : i + 2] == "\n"):
            i += 1
            continue
        if joining:
            strings.append(current)
            current, joining = None, False
        i += 1
    if joining:
        strings.append(current)
    return strings


def source_lines(root):
    """Each error line of the sources: its text and the file it is in."""
    lines = {}
    for directory in SOURCE_DIRS:
        for path in sorted((root / directory).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".in"):
                continue
            for text in strings_of(path.read_text(encoding="latin-1")):
                for line in text.split("\n"):
                    if line.startswith(PREFIXES) and line not in PREFIXES:
                        lines.setdefault(line, path.relative_to(root))
    return lines


def page_lines(page):
    """Each line the page shows in backquotes, blanks taken as one."""
    text = page.read_text(encoding="utf-8")
    lines = []
    for span in re.findall(r"`([^`]+)`", text):
        span = re.sub(r"\s+", " ", span).replace("\\|", "|")
        if span.startswith(PREFIXES) and span.strip() not in (p.strip() for p in PREFIXES):
            lines.append(span)
    return lines


def pattern_of(line):
    """The page's form of a source line: each field as what may stand for it."""
    parts, end = [], 0
    for field in FIELD.finditer(line):
        parts.append(re.escape(line[end : field.start()]))
        if field.group(1) == "%":
            parts.append("%")
        elif field.group(2) in "sc":
            parts.append(".+?")
        else:
            parts.append(r"(?:[A-Z]|\d+)")
        end = field.end()
    parts.append(re.escape(line[end:]))
    return re.compile("".join(parts))


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    sources = source_lines(root)
    patterns = {line: pattern_of(line) for line in sources}
    shown = page_lines(root / PAGE)
    faults = []
    for line in shown:
        if not any(p.fullmatch(line) for p in patterns.values()):
            faults.append(f"{PAGE} shows a line that no source holds: {line}")
    for line, pattern in patterns.items():
        if not any(pattern.fullmatch(s) for s in shown):
            faults.append(f"{sources[line]} holds a line that {PAGE} does not show: {line}")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(sources)} error lines of the sources, {len(shown)} shown on {PAGE}: they agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
