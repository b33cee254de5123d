#!/usr/bin/env python3
"""Checks the binary interface of Vexlink.dll from `objdump -p` and its resources:
exactly one export, with the decorated name the 32-bit Windows virtual machine looks up; the five
imports from PTProtocol.dll by ordinal with no names; no dependency beyond system DLLs and
PTProtocol.dll (so the compiler's runtime is linked in); and the side-by-side manifest.

usage: check_dll_tables.py OBJDUMP DLL
"""
import re
import subprocess
import sys

EXPORT = "_Java_norbel_tarvidos_util_Vexlink_obtenerArchivo@12"
DEVICE_DLL = "ptprotocol.dll"
DEVICE_ORDINALS = {1, 2, 101, 202, 302}
# What every Windows installation has; anything else would have to ship beside the DLL.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
MANIFEST_FACTS = ['level="asInvoker"', 'uiAccess="false"', "<dpiAware", ">true</dpiAware>"]


def objdump(tool, *args, check=True):
    return subprocess.run([tool, *args], check=check, capture_output=True, text=True).stdout


def exported_names(headers):
    """Names listed in the export name table."""
    part = headers.split("[Ordinal/Name Pointer] Table", 1)
    if len(part) < 2:
        return []
    names = []
    for line in part[1].splitlines()[1:]:
        match = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
        if not match:
            break
        names.append(match.group(1))
    return names


def export_count(headers):
    match = re.search(r"Export Address Table\s+([0-9a-fA-F]+)\s*$", headers, re.M)
    return int(match.group(1), 16) if match else 0


def imports(headers):
    """{dll name (lower case): [(ordinal or hint, member name or None)]}."""
    found = {}
    current = None
    for line in headers.splitlines():
        match = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if match:
            current = found.setdefault(match.group(1).lower(), [])
            continue
        if current is None:
            continue
        if not line.strip():
            current = None
            continue
        entry = re.match(r"\s*([0-9a-fA-F]+)\s+(\d+)\s+(\S+)", line)
        if entry:
            by_ordinal = int(entry.group(1), 16) & 0x80000000
            name = None if entry.group(3) == "<none>" else entry.group(3)
            current.append((int(entry.group(2)), name, bool(by_ordinal)))
    return found


def resource_bytes(tool, dll):
    data = bytearray()
    # objdump fails when there is no resource section at all; that reads as "no manifest".
    for line in objdump(tool, "-s", "-j", ".rsrc", dll, check=False).splitlines():
        match = re.match(r"\s*[0-9a-fA-F]{8}\s+((?:[0-9a-fA-F]{2,8}\s?){1,4})", line)
        if match:
            for group in match.group(1).split():
                data += bytes.fromhex(group)
    return bytes(data)


def main():
    tool, dll = sys.argv[1], sys.argv[2]
    headers = objdump(tool, "-p", dll)
    faults = []

    if "file format pei-i386" not in headers:
        faults.append("not a 32-bit Windows (PE32, i386) image")

    names = exported_names(headers)
    if names != [EXPORT] or export_count(headers) != 1:
        faults.append(f"exports {names} ({export_count(headers)} entries), want exactly [{EXPORT}]")

    table = imports(headers)
    device = table.get(DEVICE_DLL)
    if device is None:
        faults.append("no imports from PTProtocol.dll")
    else:
        ordinals = sorted(ordinal for ordinal, _, _ in device)
        if sorted(DEVICE_ORDINALS) != ordinals:
            faults.append(f"PTProtocol.dll ordinals {ordinals}, want {sorted(DEVICE_ORDINALS)}")
        named = [f"{ordinal}:{name}" for ordinal, name, by_ordinal in device if name or not by_ordinal]
        if named:
            faults.append(f"PTProtocol.dll imports by name: {named}")
    others = sorted(set(table) - SYSTEM_DLLS - {DEVICE_DLL})
    if others:
        faults.append(f"depends on {others}, beyond system DLLs and PTProtocol.dll")

    manifest = resource_bytes(tool, dll).decode("latin-1")
    missing = [fact for fact in MANIFEST_FACTS if fact not in manifest]
    if missing:
        faults.append(f"manifest resource lacks {missing}")

    for fault in faults:
        print(f"FAIL: {fault}")
    print(f"Vexlink.dll tables: {'1 passed, 0 failed' if not faults else '0 passed, 1 failed'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
