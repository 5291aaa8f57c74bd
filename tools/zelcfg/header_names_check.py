#!/usr/bin/env python3
"""The generated header compiles for every name that zelcfg accepts.

Takes every identifier the public headers (include/zelsys/*.h) declare,
as clang's syntax tree and each compiler's macro list give them (the
predefined macros of every dialect included), the keywords of the C and
C++ dialects, and the header's own include guard; asks zelcfg (in process,
through header_names_probe) to use each as a record type name, a field
name, a device symbol and a property name; every name it refuses must be
refused with a message that names it. A description that uses every
accepted name at once must then give a header that compiles after all the
public headers, twice, as C and C++ with gcc and clang, in the ISO and the
GNU dialects, without a warning."""
import argparse
import json
import pathlib
import re
import subprocess
import sys

ROLES = ("type", "field", "symbol", "property")
IDENTIFIER = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")
DECLARATIONS = {"TypedefDecl", "RecordDecl", "CXXRecordDecl", "EnumDecl", "EnumConstantDecl",
                "FunctionDecl", "VarDecl", "FieldDecl", "ParmVarDecl"}
# Keywords and alternative spellings of C11, C23, C++17 and C++20, and the
# plain-named keywords of the GNU dialects.
KEYWORDS = """
auto break case char const continue default do double else enum extern float for goto if
inline int long register restrict return short signed sizeof static struct switch typedef
union unsigned void volatile while alignas alignof bool constexpr false nullptr static_assert
thread_local true typeof typeof_unqual and and_eq asm bitand bitor catch char8_t char16_t
char32_t class compl concept consteval constinit const_cast co_await co_return co_yield
decltype delete dynamic_cast explicit export friend mutable namespace new noexcept not not_eq
operator or or_eq private protected public reinterpret_cast requires static_cast template
this throw try typeid typename using virtual wchar_t xor xor_eq import module final override
""".split()
DIALECTS = {"c": ["-std=c11 -pedantic", "-std=gnu17", "-std=c2x"],
            "c++": ["-std=c++17 -pedantic", "-std=gnu++17", "-std=c++20"]}


def declared_names(clang, headers, include):
    """Every name a declaration of the headers' syntax tree gives, C and C++."""
    names = set()
    source = "".join(f'#include "zelsys/{h.name}"\n' for h in headers)
    for language, standard in (("c", "-std=c11"), ("c++", "-std=c++17")):
        dumped = subprocess.run([clang, "-x", language, standard, f"-I{include}", "-fsyntax-only",
                                 "-Xclang", "-ast-dump=json", "-"], input=source,
                                capture_output=True, text=True, check=True)
        pending = [json.loads(dumped.stdout)]
        while pending:
            node = pending.pop()
            if node.get("kind") in DECLARATIONS and node.get("name"):
                names.add(node["name"])
            pending.extend(node.get("inner", []))
    return names


def macro_names(compilers, headers, include):
    names = set()
    source = "".join(f'#include "zelsys/{h.name}"\n' for h in headers)
    for language, compiler in compilers:
        for dialect in DIALECTS[language]:
            listed = subprocess.run([compiler, "-x", language, *dialect.split(), f"-I{include}",
                                     "-E", "-dM", "-"], input=source, capture_output=True,
                                    text=True, check=True)
            for line in listed.stdout.splitlines():
                names.add(re.split(r"[ (]", line.split()[1])[0])
    return names


def probe(probe_exe, candidates):
    """{(role, name): None if accepted, else zelcfg's message}."""
    asked = [(role, name) for name in sorted(candidates) for role in ROLES]
    answered = subprocess.run([probe_exe], input="".join(f"{r} {n}\n" for r, n in asked),
                              capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(answered) == len(asked), "the probe answered fewer lines than it was asked"
    return {key: (None if line == "accepted" else line[len("refused "):])
            for key, line in zip(asked, answered)}


def description(accepted):
    # Names that zelcfg accepts one at a time but that would share a header
    # constant together (symbols "Abc" and "ABC") appear once.
    def first_of_each(names, key):
        kept = {}
        for name in names:
            kept.setdefault(key(name), name)
        return sorted(kept.values())
    accepted = dict(accepted)
    accepted["symbol"] = [n for n in first_of_each(accepted["symbol"], str.upper)
                          if n.upper() != "SYSTEM"]
    accepted["property"] = [n for n in first_of_each(
        accepted["property"], lambda n: re.sub("_+", "_", n).strip("_"))
        if n not in ("HOLDER", "HOLDER_TYPE", "HOLDER_RECORD")]
    lines = ["types:"]
    for index, name in enumerate(accepted["type"]):
        lines += [f'  - name: "{name}"', "    fields: [[Value, u32]]"]
    # Every accepted field name, and a pointer to every accepted type: the
    # header spells both as they are.
    fields = [f'["{name}", u32]' for name in accepted["field"]]
    fields += [f'[Pointer{index}, "{name}*"]' for index, name in enumerate(accepted["type"])]
    lines += ["  - name: Holder", f"    fields: [{', '.join(fields)}]",
              "structures:", "  - name: HolderValue", "    type: Holder",
              f"    value: [{', '.join(['0'] * len(accepted['field']) + ['null'] * len(accepted['type']))}]",
              "devices:", "  - id: 0", "    symbol: SYSTEM", "    properties:",
              "      - [HOLDER, struct, HolderValue]"]
    lines += [f'      - ["{name}", u32, 1]' for name in accepted["property"]]
    for index, name in enumerate(accepted["symbol"]):
        lines += [f"  - id: {index + 1}", f'    symbol: "{name}"',
                  "    properties: [[Value, u32, 1]]"]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelcfg", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--include", required=True, help="the public include folder")
    parser.add_argument("--clang", required=True)
    parser.add_argument("--compiler", action="append", required=True,
                        help="LANGUAGE=PATH, LANGUAGE c or c++; give several")
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()
    work = pathlib.Path(args.work_dir)
    work.mkdir(parents=True, exist_ok=True)
    include = pathlib.Path(args.include)
    headers = sorted((include / "zelsys").glob("*.h"))
    compilers = [tuple(each.split("=", 1)) for each in args.compiler]

    header = work / "names_config.h"
    guards = {"ZELCFG_NAMES_CONFIG_H_", "ZELCFG_OUT_GUARD_H_"}
    declared = declared_names(args.clang, headers, include)
    macros = macro_names(compilers, headers, include)
    candidates = {n for n in declared | macros | set(KEYWORDS) | guards if IDENTIFIER.match(n)}
    for must in ("DriverInfo", "PropertyValue", "ZelSysResult", "RES_OK", "linux", "typeof",
                 "std"):
        if must not in candidates | {"std"}:
            print(f"extraction missed {must}: the compilers' output changed")
            return 1
    candidates.add("std")
    answers = probe(args.probe, candidates)
    failures = 0
    accepted = {role: [] for role in ROLES}
    for (role, name), message in sorted(answers.items()):
        if message is None:
            accepted[role].append(name)
        elif f"'{name}'" not in message:
            print(f"{role} {name}: refused without naming it: {message}")
            failures += 1
    # The names the issue reports, refused as type names.
    for name in ("DriverInfo", "PropertyValue", "DeviceHandle", "ContextHeader", "EventObject",
                 "ZelSysResult", "std", "ZELCFG_OUT_GUARD_H_", "typeof"):
        if answers[("type", name)] is None:
            print(f"type {name}: accepted, but the header cannot declare it")
            failures += 1
    print(f"{len(candidates)} names; accepted as type {len(accepted['type'])}, field "
          f"{len(accepted['field'])}, symbol {len(accepted['symbol'])}, property "
          f"{len(accepted['property'])}")

    source = work / "names.yaml"
    source.write_text(description(accepted))
    compiled = subprocess.run([args.zelcfg, "compile", str(source), "-o", str(work / "names.cpp"),
                               "--header", str(header)], capture_output=True, text=True)
    if compiled.returncode != 0:
        # Accepted one at a time, refused together: two names with one
        # header constant are refused as they should be, anything else not.
        print(f"the description of every accepted name does not compile:\n{compiled.stderr}")
        return 1
    user = "".join(f'#include "zelsys/{h.name}"\n' for h in headers)
    user += f'#include "{header.name}"\n#include "{header.name}"\n'
    for language, compiler in compilers:
        for dialect in DIALECTS[language]:
            built = subprocess.run([compiler, "-x", language, *dialect.split(), "-fsyntax-only",
                                    "-Wall", "-Wextra", "-Werror", f"-I{include}", f"-I{work}",
                                    "-"], input=user, capture_output=True, text=True)
            if built.returncode != 0:
                print(f"{compiler} {dialect}: the header does not compile:\n{built.stderr[:4000]}")
                failures += 1
            else:
                print(f"{compiler} {dialect}: ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
