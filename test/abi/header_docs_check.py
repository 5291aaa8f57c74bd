#!/usr/bin/env python3
"""Checks that every service of the public header carries its documentation.

For every slot of ZelSysProtocol and ZelSysFuncTable that holds a service,
the function type of the slot must be preceded by a /** ... */ block that
  - starts with "Slot N: ZelSys<Field>" with the slot number the table gives,
  - has one "@param[in]", "@param[out]" or "@param[in,out]" line for every
    parameter of the type, in order, and none for a name the type lacks,
  - lists its results: "@retval" lines for a ZelSysResult service, each naming
    a RES_ constant defined in the header (or "other" for results passed
    through from device drivers), or one "@return" line for the others,
  - says what a failure writes ("On failure:") and who may call it
    ("Processors:").
A "(N)" after a result name must agree with the header's value.

Usage: header_docs_check.py [path/to/zelsys.h]
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_HEADER = os.path.join(HERE, "..", "..", "include", "zelsys", "zelsys.h")


def struct_body(text, opener):
    start = text.find(opener)
    if start < 0:
        raise ValueError("no '%s' in the header" % opener)
    open_brace = text.index("{", start)
    return text[open_brace + 1:text.index("}", open_brace)]


def slots(text):
    """[(slot, field, type)] of the slots that hold a service."""
    out = []
    protocol = struct_body(text, "typedef struct ZelSysProtocol {")
    table = struct_body(text, "struct ZelSysFuncTable {")
    for body in (protocol, table):
        for m in re.finditer(r"^\s*(\w+)\s+(\w+);\s*/\*\s*slot (\d+)\s*\*/", body, re.M):
            out.append((int(m.group(3)), m.group(2), m.group(1)))
    # Fields without a slot comment are the empty slots; a service must not
    # hide among them.
    for m in re.finditer(r"^\s*(\w+)\s+(\w+);(?!\s*/\*\s*slot)", table, re.M):
        if m.group(1) != "void" and not m.group(2).startswith("Reserved"):
            raise ValueError("field %s has no slot comment" % m.group(2))
    return out


def function_type(text, name):
    """(return type, [parameter names], documentation block or None)."""
    m = re.search(r"typedef\s+(\w+)\s*\(ZELSYS_API \*%s\)\s*\(([^;]*)\);" % name, text)
    if not m:
        raise ValueError("no function type %s" % name)
    params = []
    for part in m.group(2).split(","):
        part = part.strip()
        if part == "...":
            continue
        params.append(re.findall(r"\w+", part)[-1])
    before = text[:m.start()].rstrip()
    block = None
    if before.endswith("*/"):
        begin = before.rfind("/**")
        if begin >= 0 and "*/" not in before[begin:-2]:
            block = before[begin:]
    return m.group(1), params, block


def block_lines(block):
    lines = []
    for line in block.splitlines()[1:-1]:
        lines.append(re.sub(r"^\s*\*\s?", "", line))
    return lines


def check(text):
    defines = {m.group(1): int(m.group(2))
               for m in re.finditer(r"#define (RES_\w+) \(?(-?\d+)\)?", text)}
    errors = []
    found = slots(text)
    if not found:
        return ["no slots found"], 0
    for slot, field, type_name in found:
        where = "slot %d (%s)" % (slot, type_name)
        try:
            returns, params, block = function_type(text, type_name)
        except ValueError as e:
            errors.append("%s: %s" % (where, e))
            continue
        if block is None:
            errors.append("%s: no /** */ block right before its function type" % where)
            continue
        lines = block_lines(block)
        title = "Slot %d: ZelSys%s" % (slot, field)
        if not lines or not lines[0].startswith(title):
            errors.append("%s: the block must start with '%s'" % (where, title))
        documented = re.findall(r"^@param\[(?:in|out|in,out)\]\s+(\w+)", "\n".join(lines), re.M)
        if documented != params:
            errors.append("%s: @param lines %s, parameters %s" % (where, documented, params))
        retvals = [line for line in lines if line.startswith("@retval")]
        if returns == "ZelSysResult":
            if not retvals:
                errors.append("%s: no @retval line" % where)
            for line in retvals:
                m = re.match(r"@retval\s+(\w+)(?:\s+\((-?\d+)\))?", line)
                name = m.group(1) if m else ""
                if name == "other":
                    continue
                if name not in defines:
                    errors.append("%s: @retval %s is not a result of the header" % (where, name))
                elif m.group(2) is not None and int(m.group(2)) != defines[name]:
                    errors.append("%s: %s is %d, the block says %s" %
                                  (where, name, defines[name], m.group(2)))
        elif retvals or not any(line.startswith("@return ") for line in lines):
            errors.append("%s: returns %s: one @return line and no @retval" % (where, returns))
        for heading in ("On failure:", "Processors:"):
            if not any(line.startswith(heading) for line in lines):
                errors.append("%s: no '%s' paragraph" % (where, heading))
    numbers = sorted(slot for slot, _, _ in found)
    if len(set(numbers)) != len(numbers):
        errors.append("a slot number appears twice: %s" % numbers)
    return errors, len(found)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_HEADER
    with open(path) as f:
        text = f.read()
    errors, count = check(text)
    for e in errors:
        print("FAIL: " + e)
    if errors:
        return 1
    print("%s: %d services documented" % (path, count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
