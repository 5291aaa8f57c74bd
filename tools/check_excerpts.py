#!/usr/bin/env python3
"""Checks that the C code blocks of a guide are faithful excerpts of sources.

In the guide, every ```c block (and every ```sh block so marked) follows a
marker line naming its source:

    <!-- excerpt: samples/sample_driver/sample_driver.c register -->
    ```c
    ...
    ```

In the source, the excerpt is the text between the lines
"/* excerpt: begin register */" and "/* excerpt: end register */" (in a
shell script "# excerpt: begin NAME" and "# excerpt: end NAME"), with its
common indentation removed. The block must equal it line for line. Every
excerpt that a source marks must be quoted somewhere in the guide, so that
a marked region cannot drift away unnoticed.

--self-test checks the real guide, then proves on altered copies that a
changed excerpt, a lost end marker, an unmarked code block and an unquoted
region are each reported.

Exit status: 0 when everything matches, 1 otherwise.
"""
import argparse
import difflib
import os
import re
import shutil
import sys
import tempfile

GUIDE_MARKER = re.compile(r"^<!-- excerpt: (\S+) ([A-Za-z0-9_-]+) -->$")
FENCE = re.compile(r"^```(\w*)\s*$")
# In C "/* excerpt: begin NAME */", in a shell script "# excerpt: begin NAME".
BEGIN = re.compile(r"^\s*(?:/\*|#) excerpt: begin ([A-Za-z0-9_-]+)(?: \*/)?\s*$")
END = re.compile(r"^\s*(?:/\*|#) excerpt: end ([A-Za-z0-9_-]+)(?: \*/)?\s*$")


def dedent(lines):
    """Removes the indentation common to the non-empty lines."""
    widths = [len(line) - len(line.lstrip(" ")) for line in lines if line.strip()]
    cut = min(widths) if widths else 0
    return [line[cut:] if line.strip() else "" for line in lines]


def source_regions(path, text, errors):
    """The marked regions of one source: name -> list of lines."""
    regions = {}
    open_name, open_line, body = None, 0, []
    for number, line in enumerate(text.splitlines(), 1):
        begin, end = BEGIN.match(line), END.match(line)
        if begin:
            if open_name is not None:
                errors.append("%s:%d: excerpt '%s' begins inside '%s' (line %d)"
                              % (path, number, begin.group(1), open_name, open_line))
            open_name, open_line, body = begin.group(1), number, []
            if open_name in regions:
                errors.append("%s:%d: excerpt '%s' is marked twice" % (path, number, open_name))
        elif end:
            if end.group(1) != open_name:
                errors.append("%s:%d: end of '%s' without its begin" % (path, number, end.group(1)))
            else:
                regions[open_name] = dedent(body)
            open_name = None
        elif open_name is not None:
            body.append(line.rstrip())
    if open_name is not None:
        errors.append("%s:%d: excerpt '%s' has no end marker" % (path, open_line, open_name))
    return regions


def guide_blocks(guide_path, text, errors):
    """The guide's C blocks: list of (line, source path, name, lines)."""
    blocks = []
    lines = text.splitlines()
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        start = index
        index += 1
        body = []
        while index < len(lines) and not FENCE.match(lines[index]):
            body.append(lines[index].rstrip())
            index += 1
        if index == len(lines):
            errors.append("%s:%d: code block is not closed" % (guide_path, start + 1))
            break
        index += 1
        if fence.group(1) not in ("c", "sh"):
            continue
        marker = GUIDE_MARKER.match(lines[start - 1]) if start > 0 else None
        if marker is None and fence.group(1) == "sh":
            continue  # a shell block is an excerpt only when marked
        if marker is None:
            errors.append("%s:%d: C block without an excerpt marker on the line before"
                          % (guide_path, start + 1))
            continue
        blocks.append((start + 1, marker.group(1), marker.group(2), body))
    return blocks


def check(guide_path, root):
    """Returns the list of problems; empty when the guide is faithful."""
    errors = []
    with open(guide_path, encoding="utf-8") as handle:
        blocks = guide_blocks(guide_path, handle.read(), errors)
    sources = {}
    quoted = set()
    for line, source, name, body in blocks:
        if source not in sources:
            path = os.path.join(root, source)
            if not os.path.isfile(path):
                errors.append("%s:%d: source %s does not exist" % (guide_path, line, source))
                sources[source] = None
                continue
            with open(path, encoding="utf-8") as handle:
                sources[source] = source_regions(source, handle.read(), errors)
        regions = sources[source]
        if regions is None:
            continue
        if name not in regions:
            errors.append("%s:%d: %s marks no excerpt '%s'" % (guide_path, line, source, name))
            continue
        quoted.add((source, name))
        if body != regions[name]:
            diff = difflib.unified_diff(regions[name], body, source + " (" + name + ")",
                                        "guide line %d" % line, lineterm="")
            errors.append("%s:%d: excerpt '%s' differs from %s:\n  %s"
                          % (guide_path, line, name, source, "\n  ".join(diff)))
    for source, regions in sorted(sources.items()):
        for name in sorted(regions or {}):
            if (source, name) not in quoted:
                errors.append("%s: excerpt '%s' is marked but not quoted in %s"
                              % (source, name, guide_path))
    return errors


def self_test(guide_path, root):
    """Checks the real guide, then that each kind of drift is caught."""
    failures = []
    real = check(guide_path, root)
    if real:
        failures.append("the real guide does not pass:\n" + "\n".join(real))
    with open(guide_path, encoding="utf-8") as handle:
        guide_text = handle.read()
    blocks = guide_blocks(guide_path, guide_text, [])
    if not blocks:
        return failures + ["the guide quotes no excerpt"]
    _, source, name, body = blocks[0]
    with open(os.path.join(root, source), encoding="utf-8") as handle:
        source_text = handle.read()
    changed_line = next(line for line in body if line.strip())

    def altered(what, new_source=None, new_guide=None):
        work = tempfile.mkdtemp(prefix="excerpts-")
        try:
            os.makedirs(os.path.dirname(os.path.join(work, source)), exist_ok=True)
            with open(os.path.join(work, source), "w", encoding="utf-8") as handle:
                handle.write(source_text if new_source is None else new_source)
            guide_copy = os.path.join(work, "guide.md")
            with open(guide_copy, "w", encoding="utf-8") as handle:
                handle.write(guide_text if new_guide is None else new_guide)
            if not check(guide_copy, work):
                failures.append("not caught: " + what)
        finally:
            shutil.rmtree(work)

    altered("a changed line in the source of excerpt '%s'" % name,
            new_source=source_text.replace(changed_line.strip(),
                                           changed_line.strip() + " /* changed */", 1))
    altered("a lost end marker of excerpt '%s'" % name,
            new_source=source_text.replace("/* excerpt: end %s */" % name, "", 1))
    # A shell excerpt (a script's commands the guide shows) drifts the same way.
    shell = [block for block in blocks if block[1].endswith(".sh")]
    if shell:
        _, shell_source, shell_name, shell_body = shell[0]
        with open(os.path.join(root, shell_source), encoding="utf-8") as handle:
            shell_text = handle.read()
        shell_line = next(line for line in shell_body if line.strip()).strip()
        source, source_text = shell_source, shell_text
        altered("a changed line in the shell source of excerpt '%s'" % shell_name,
                new_source=shell_text.replace(shell_line, shell_line + " --changed", 1))
        source, source_text = blocks[0][1], None
        with open(os.path.join(root, source), encoding="utf-8") as handle:
            source_text = handle.read()
    altered("a C block without a marker",
            new_guide=guide_text + "\n```c\nint Unquoted;\n```\n")
    altered("a marked region that the guide does not quote",
            new_source=source_text + "\n/* excerpt: begin unquoted */\nint X;\n"
                                     "/* excerpt: end unquoted */\n")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("guide", help="the Markdown guide")
    parser.add_argument("--root", required=True, help="folder the excerpt paths are relative to")
    parser.add_argument("--self-test", action="store_true",
                        help="also prove on altered copies that drift is caught")
    args = parser.parse_args()
    problems = self_test(args.guide, args.root) if args.self_test else check(args.guide, args.root)
    for problem in problems:
        print(problem)
    if problems:
        print("FAIL: %d problem(s)" % len(problems))
        return 1
    print("excerpts of %s match their sources" % os.path.basename(args.guide))
    return 0


if __name__ == "__main__":
    sys.exit(main())
