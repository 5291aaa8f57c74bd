#!/usr/bin/env python3
"""Checks the assembled firmware package against the public header and the
built image:

  - ZelSysPkg.dec: the [Defines] a package declaration needs, a valid package
    GUID, [Includes] folders that exist relative to the .dec and hold the
    public header as built, and gZelSysProtocolGuid equal to the header's
    ZELSYS_PROTOCOL_GUID_INIT;
  - ZelSys.inf: the [Defines] a module description needs, a FILE_GUID of the
    module's own (neither the protocol's nor the package's), MODULE_TYPE
    DXE_DRIVER, VERSION_STRING equal to the protocol revision, the package
    listed, and under [Binaries.AARCH64] a PE32 line naming ZelSys.efi;
  - ZelSys.efi: PE32+, machine AArch64 (0xAA64), subsystem 11, and the
    protocol GUID in its data;
  - ZelSys.depex: exactly PUSH <GUID> END, where the GUID is one the image
    asks for (its bytes are in the image) and is not ZelSys's own;
  - the include folder: every public header beside HEADER, unchanged, and
    with --board-header the board's generated header, unchanged (a driver
    of the platform includes both);
  - Templates/ClientDriver.inf: a DXE_DRIVER with an ENTRY_POINT, ZelSysPkg
    in [Packages], gZelSysProtocolGuid in [Protocols] and as its whole
    [Depex], and no FILE_GUID taken from ZelSys or the package.

Usage: package_check.py PACKAGE_DIR HEADER [--board-header target_config.h]
"""
import argparse
import os
import re
import struct
import sys

GUID_TEXT = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$", re.I)


def parse_sections(path):
    """{section name: [lines]} of an INF/DEC file, comments dropped."""
    sections = {}
    current = None
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.match(r"^\[([^\]]+)\]$", line)
            if m:
                current = m.group(1).strip()
                if current in sections:
                    raise ValueError("%s: section [%s] twice" % (path, current))
                sections[current] = []
            elif current is None:
                raise ValueError("%s: '%s' outside a section" % (path, line))
            else:
                sections[current].append(line)
    return sections


def defines(sections, path):
    out = {}
    for line in sections.get("Defines", []):
        key, sep, value = line.partition("=")
        if not sep:
            raise ValueError("%s: [Defines] line without '=': %s" % (path, line))
        out[key.strip()] = value.strip()
    return out


def guid_bytes_from_text(text):
    """EFI_GUID layout of 'XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX'."""
    parts = text.split("-")
    tail = bytes.fromhex(parts[3] + parts[4])
    return struct.pack("<IHH", int(parts[0], 16), int(parts[1], 16), int(parts[2], 16)) + tail


def guid_bytes_from_struct(text):
    """EFI_GUID layout of a '{ 0x.., 0x.., 0x.., { 8 bytes } }' initializer."""
    numbers = [int(n.rstrip("uU"), 16) for n in re.findall(r"0x[0-9A-Fa-f]+[uU]?", text)]
    if len(numbers) != 11:
        raise ValueError("not a GUID initializer: %s" % text)
    return struct.pack("<IHH8B", *numbers)


def pe_facts(data):
    if data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    subsystem = struct.unpack_from("<H", data, pe + 24 + 68)[0]
    return machine, magic, subsystem


def check_client_template(package, package_name, dec_defines, inf_defines, errors):
    """The template a platform copies for a driver that uses ZelSys."""
    path = os.path.join(package, "Templates", "ClientDriver.inf")
    if not os.path.isfile(path):
        errors.append("no Templates/ClientDriver.inf")
        return
    template = parse_sections(path)
    values = defines(template, path)
    name = "Templates/ClientDriver.inf"
    for key in ("INF_VERSION", "BASE_NAME", "FILE_GUID", "MODULE_TYPE", "VERSION_STRING",
                "ENTRY_POINT"):
        if key not in values:
            errors.append("%s: no %s" % (name, key))
    if values.get("MODULE_TYPE") != "DXE_DRIVER":
        errors.append("%s: MODULE_TYPE %s, expected DXE_DRIVER" % (name, values.get("MODULE_TYPE")))
    file_guid = values.get("FILE_GUID", "")
    if not GUID_TEXT.match(file_guid):
        errors.append("%s: FILE_GUID is not a GUID" % name)
    elif file_guid.upper() in (inf_defines.get("FILE_GUID", "").upper(),
                               dec_defines.get("PACKAGE_GUID", "").upper()):
        errors.append("%s: FILE_GUID is ZelSys's or the package's" % name)
    if "%s/%s.dec" % (package_name, package_name) not in template.get("Packages", []):
        errors.append("%s: [Packages] does not list %s/%s.dec, which gives the include folder"
                      % (name, package_name, package_name))
    if "gZelSysProtocolGuid" not in " ".join(template.get("Protocols", [])):
        errors.append("%s: [Protocols] does not list gZelSysProtocolGuid" % name)
    if template.get("Depex") != ["gZelSysProtocolGuid"]:
        errors.append("%s: [Depex] must be gZelSysProtocolGuid alone, found %s"
                      % (name, template.get("Depex")))
    if not template.get("Sources"):
        errors.append("%s: no [Sources]" % name)


def check(package, header_path, board_header=None):
    errors = []
    with open(header_path) as f:
        header = f.read()
    m = re.search(r"#define ZELSYS_PROTOCOL_GUID_INIT(.*?\}\s*\\?\s*\})", header, re.S)
    protocol_guid = guid_bytes_from_struct(m.group(1))
    revision = int(re.search(r"#define ZELSYS_PROTOCOL_REVISION (0x[0-9A-Fa-f]+)", header)
                   .group(1), 16)
    version = "%d.%d" % (revision >> 16, revision & 0xFFFF)

    # ---- the package declaration ----
    dec_path = os.path.join(package, "ZelSysPkg.dec")
    dec = parse_sections(dec_path)
    dec_defines = defines(dec, dec_path)
    for key in ("DEC_SPECIFICATION", "PACKAGE_NAME", "PACKAGE_GUID", "PACKAGE_VERSION"):
        if key not in dec_defines:
            errors.append("ZelSysPkg.dec: no %s" % key)
    package_name = dec_defines.get("PACKAGE_NAME", "")
    if package_name != "ZelSysPkg":
        errors.append("ZelSysPkg.dec: PACKAGE_NAME %s, the file is ZelSysPkg.dec" % package_name)
    if not GUID_TEXT.match(dec_defines.get("PACKAGE_GUID", "")):
        errors.append("ZelSysPkg.dec: PACKAGE_GUID is not a GUID")
    if dec_defines.get("PACKAGE_VERSION") != version:
        errors.append("ZelSysPkg.dec: PACKAGE_VERSION %s, protocol revision %s" %
                      (dec_defines.get("PACKAGE_VERSION"), version))
    includes = dec.get("Includes", [])
    public = [p for p in includes
              if os.path.isfile(os.path.join(package, p, "zelsys", "zelsys.h"))]
    for path in includes:
        if ".." in path.replace("\\", "/").split("/") or os.path.isabs(path):
            errors.append("ZelSysPkg.dec: include folder %s leaves the package" % path)
        elif not os.path.isdir(os.path.join(package, path)):
            errors.append("ZelSysPkg.dec: include folder %s does not exist" % path)
    if not public:
        errors.append("ZelSysPkg.dec: no include folder holds zelsys/zelsys.h")
    else:
        source_folder = os.path.dirname(os.path.abspath(header_path))
        for name in sorted(n for n in os.listdir(source_folder) if n.endswith(".h")):
            copy = os.path.join(package, public[0], "zelsys", name)
            if not os.path.isfile(copy):
                errors.append("the package's include folder lacks zelsys/%s" % name)
                continue
            with open(copy, "rb") as f, open(os.path.join(source_folder, name), "rb") as g:
                if f.read() != g.read():
                    errors.append("the package's zelsys/%s differs from %s"
                                  % (name, os.path.join(source_folder, name)))
        if board_header is not None:
            copy = os.path.join(package, public[0], os.path.basename(board_header))
            if not os.path.isfile(copy):
                errors.append("the package's include folder lacks the board's header %s"
                              % os.path.basename(board_header))
            else:
                with open(copy, "rb") as f, open(board_header, "rb") as g:
                    if f.read() != g.read():
                        errors.append("the package's %s differs from the board's, %s"
                                      % (os.path.basename(board_header), board_header))
    declared = {}
    for line in dec.get("Protocols", []):
        name, _, value = line.partition("=")
        declared[name.strip()] = value.strip()
    if "gZelSysProtocolGuid" not in declared:
        errors.append("ZelSysPkg.dec: gZelSysProtocolGuid is not declared")
    elif guid_bytes_from_struct(declared["gZelSysProtocolGuid"]) != protocol_guid:
        errors.append("ZelSysPkg.dec: gZelSysProtocolGuid differs from ZELSYS_PROTOCOL_GUID_INIT")

    # ---- the module description ----
    inf_path = os.path.join(package, "ZelSys.inf")
    inf = parse_sections(inf_path)
    inf_defines = defines(inf, inf_path)
    for key in ("INF_VERSION", "BASE_NAME", "FILE_GUID", "MODULE_TYPE", "VERSION_STRING"):
        if key not in inf_defines:
            errors.append("ZelSys.inf: no %s" % key)
    file_guid = inf_defines.get("FILE_GUID", "")
    if not GUID_TEXT.match(file_guid):
        errors.append("ZelSys.inf: FILE_GUID is not a GUID")
    else:
        own = guid_bytes_from_text(file_guid)
        if own == protocol_guid:
            errors.append("ZelSys.inf: FILE_GUID is the protocol's GUID")
        if file_guid.upper() == dec_defines.get("PACKAGE_GUID", "").upper():
            errors.append("ZelSys.inf: FILE_GUID is the package's GUID")
    if inf_defines.get("MODULE_TYPE") != "DXE_DRIVER":
        errors.append("ZelSys.inf: MODULE_TYPE %s, expected DXE_DRIVER" %
                      inf_defines.get("MODULE_TYPE"))
    if inf_defines.get("BASE_NAME") != "ZelSys":
        errors.append("ZelSys.inf: BASE_NAME %s, expected ZelSys" % inf_defines.get("BASE_NAME"))
    if inf_defines.get("VERSION_STRING") != version:
        errors.append("ZelSys.inf: VERSION_STRING %s, protocol revision %s" %
                      (inf_defines.get("VERSION_STRING"), version))
    if "%s/%s.dec" % (package_name, package_name) not in inf.get("Packages", []):
        errors.append("ZelSys.inf: [Packages] does not list %s/%s.dec" %
                      (package_name, package_name))
    binaries = {}
    for section, lines in inf.items():
        if section.startswith("Binaries") and section != "Binaries.AARCH64":
            errors.append("ZelSys.inf: [%s]: binaries are for AARCH64 only" % section)
    for line in inf.get("Binaries.AARCH64", []):
        fields = [f.strip() for f in line.split("|")]
        binaries.setdefault(fields[0], []).append(fields[1] if len(fields) > 1 else "")
    if binaries.get("PE32") != ["ZelSys.efi"]:
        errors.append("ZelSys.inf: [Binaries.AARCH64] must name ZelSys.efi as its one PE32 file")
    if "gZelSysProtocolGuid" not in " ".join(inf.get("Protocols", [])):
        errors.append("ZelSys.inf: [Protocols] does not list gZelSysProtocolGuid")

    # ---- the image ----
    image_path = os.path.join(package, "ZelSys.efi")
    with open(image_path, "rb") as f:
        image = f.read()
    facts = pe_facts(image)
    if facts is None:
        errors.append("ZelSys.efi is not a PE image")
    else:
        machine, magic, subsystem = facts
        if machine != 0xAA64:
            errors.append("ZelSys.efi: machine 0x%X, the .inf says AARCH64 (0xAA64)" % machine)
        if magic != 0x20B:
            errors.append("ZelSys.efi: not PE32+")
        if subsystem != 11:
            errors.append("ZelSys.efi: subsystem %d; a DXE_DRIVER is a boot-service driver "
                          "(11)" % subsystem)
    if protocol_guid not in image:
        errors.append("ZelSys.efi does not hold the protocol GUID it should install")

    # ---- the dependency expression ----
    depex_files = binaries.get("DXE_DEPEX", [])
    if len(depex_files) != 1:
        errors.append("ZelSys.inf: [Binaries.AARCH64] must name one DXE_DEPEX file")
    else:
        with open(os.path.join(package, depex_files[0]), "rb") as f:
            depex = f.read()
        if len(depex) != 18 or depex[0] != 0x02 or depex[17] != 0x08:
            errors.append("%s is not PUSH <GUID> END" % depex_files[0])
        else:
            needed = depex[1:17]
            if needed == protocol_guid:
                errors.append("%s depends on ZelSys's own protocol" % depex_files[0])
            elif needed not in image:
                errors.append("%s names a GUID that ZelSys.efi never asks for" % depex_files[0])

    # ---- the template for drivers that use ZelSys ----
    check_client_template(package, package_name, dec_defines, inf_defines, errors)
    return errors


def main():
    parser = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[-1].split(": ", 1)[1])
    parser.add_argument("package")
    parser.add_argument("header")
    parser.add_argument("--board-header")
    args = parser.parse_args()
    package, header = args.package, args.header
    try:
        errors = check(package, header, args.board_header)
    except (OSError, ValueError, AttributeError) as e:
        errors = [str(e)]
    for e in errors:
        print("FAIL: " + e)
    if errors:
        return 1
    print("%s: ZelSysPkg.dec and ZelSys.inf agree with %s and ZelSys.efi" % (package, header))
    return 0


if __name__ == "__main__":
    sys.exit(main())
