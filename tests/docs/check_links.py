#!/usr/bin/env python3
"""Checks that every relative link in README.md and doc/*.md leads somewhere: the file (or
directory) exists and, when the link names an #anchor in a Markdown file, that file has a
heading that makes it.

Usage: check_links.py SOURCE_DIR"""
import pathlib
import re
import sys
import urllib.parse

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# [text](target) and ![alt](target); the target ends at a blank or the closing parenthesis.
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML_LINK = re.compile(r"""<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*["']([^"']+)["']""")
INLINE_CODE = re.compile(r"(`+)(?:(?!\1).)+\1")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fenced = None
    for number, line in enumerate(text.split("\n"), 1):
        m = FENCE.match(line)
        if m:
            if fenced is None:
                fenced = m.group(1)
            elif m.group(1) == fenced:
                fenced = None
            continue
        if fenced is None:
            yield number, line


def paragraphs(text):
    """The prose in runs of lines without a blank one, each joined into one line (a link may
    be broken over lines), with the number of its first line."""
    run, first, last = [], 0, -1
    for number, line in prose_lines(text):
        if run and (not line.strip() or number != last + 1):
            yield first, " ".join(run)
            run = []
        if line.strip():
            if not run:
                first = number
            run.append(line.strip())
        last = number
    if run:
        yield first, " ".join(run)


def slug(heading):
    """The anchor a heading gets on the usual Markdown hosts: lower case, the punctuation
    dropped (letters, digits, blanks, '-' and '_' stay), blanks turned into '-'."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.replace("*", "")
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        seen = {}
        found = set()
        for _, line in prose_lines(path.read_text(encoding="utf-8")):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
        cache[path] = found
    return cache[path]


def check(source, page):
    problems = []
    text = page.read_text(encoding="utf-8")
    for number, line in paragraphs(text):
        line = INLINE_CODE.sub("", line)
        targets = [m.group(1) for m in LINK.finditer(line)]
        targets += [m.group(1) for m in HTML_LINK.finditer(line)]
        for target in targets:
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # a web address, mailto: and the like
            where = f"{page.relative_to(source)}:{number}: {target}"
            path_part, _, anchor = target.partition("#")
            path_part = urllib.parse.unquote(path_part)
            dest = (page.parent / path_part).resolve() if path_part else page
            if not dest.exists():
                problems.append(f"{where}: no such file")
                continue
            try:
                dest.relative_to(source)
            except ValueError:
                problems.append(f"{where}: leads out of the repository")
                continue
            if anchor:
                if dest.suffix != ".md":
                    problems.append(f"{where}: an anchor in a file that is not Markdown")
                elif urllib.parse.unquote(anchor).lower() not in anchors(dest):
                    problems.append(f"{where}: no heading makes #{anchor}")
    return problems


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    pages = [source / "README.md"] + sorted((source / "doc").glob("*.md"))
    problems = [p for page in pages for p in check(source, page)]
    for p in problems:
        print(p)
    print(f"{len(pages)} pages checked, {len(problems)} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
