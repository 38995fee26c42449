#!/usr/bin/python3
"""Checks, with python3-pefile, that the committed samples still hold what
the cross-check relies on them for (samples/README.md): PE32 i386 files,
imports by name from several DLLs, imports by ordinal (0x8000xxxx entries in
both the lookup table and the import address table), ordinal-only exports,
a GUI program with resources, and a section name that fills all 8 bytes;
and PE32+ x86-64 files: an ImageBase above 4 GiB, 64-bit thunks by ordinal
(bit 63 set) and by name.
A rebuild with another toolchain that lost one of these would make the
cross-check weaker without making it fail.

    sample_features.py SAMPLES_DIR
"""

import os
import sys

import pefile

IMAGE_FILE_DLL = 0x2000

problems = []


def expect(condition, text):
    if not condition:
        problems.append(text)


def thunks(pe, rva, width=4):
    """The 32-bit (or 64-bit) entries of a thunk list up to its zero entry."""
    out = []
    while rva:
        value = pe.get_dword_at_rva(rva) if width == 4 else pe.get_qword_at_rva(rva)
        if not value:
            break
        out.append(value)
        rva += width
    return out


def imports(pe):
    """{DLL name in lower case: import descriptor}."""
    return {e.dll.lower(): e for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def named(entry):
    return [i.name for i in entry.imports if not i.import_by_ordinal]


def main(argv):
    (folder,) = argv
    pes = {}
    for name in ("hello.exe", "vmsample.dll", "ordinals.exe", "window.exe"):
        pe = pefile.PE(os.path.join(folder, name))
        pes[name] = pe
        expect(pe.FILE_HEADER.Machine == 0x14C, f"{name}: machine is not i386")
        expect(pe.OPTIONAL_HEADER.Magic == 0x10B, f"{name}: not PE32")

    hello = pes["hello.exe"]
    dlls = imports(hello)
    expect(hello.OPTIONAL_HEADER.Subsystem == 3, "hello.exe: not a console program")
    for dll in (b"kernel32.dll", b"msvcrt.dll", b"user32.dll"):
        expect(dll in dlls, f"hello.exe: no imports from {dll.decode()}")
    expect(b"user32.dll" in dlls and b"MessageBoxA" in named(dlls[b"user32.dll"]),
           "hello.exe: MessageBoxA is not imported by name")

    dll = pes["vmsample.dll"]
    expect(dll.FILE_HEADER.Characteristics & IMAGE_FILE_DLL, "vmsample.dll: not a DLL")
    exports = {s.ordinal: s.name for s in getattr(dll, "DIRECTORY_ENTRY_EXPORT").symbols}
    expect({o: exports.get(o) for o in (1, 2, 3)} ==
           {1: b"vm_add", 2: b"vm_sub", 3: b"vm_version"},
           f"vmsample.dll: named exports are {exports}")
    for ordinal in (5, 16, 258):
        expect(ordinal in exports and exports[ordinal] is None,
               f"vmsample.dll: ordinal {ordinal} is not exported without a name")

    ordinals = pes["ordinals.exe"]
    entry = imports(ordinals).get(b"vmsample.dll")
    expect(entry is not None, "ordinals.exe: no imports from vmsample.dll")
    if entry is not None:
        lookup = thunks(ordinals, entry.struct.OriginalFirstThunk)
        iat = thunks(ordinals, entry.struct.FirstThunk)
        expect(lookup == iat, "ordinals.exe: the stored IAT of vmsample.dll differs from "
               "its lookup table (a bound file?)")
        for raw in (0x80000005, 0x80000010, 0x80000102):
            expect(raw in iat, f"ordinals.exe: no import address table entry {raw:08X}")
        expect(sorted(named(entry)) == [b"vm_add", b"vm_sub", b"vm_version"],
               f"ordinals.exe: names imported from vmsample.dll are {named(entry)}")
        expect(len(imports(ordinals)) >= 2, "ordinals.exe: imports from one DLL only")

    window = pes["window.exe"]
    expect(window.OPTIONAL_HEADER.Subsystem == 2, "window.exe: not a GUI program")
    expect(window.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress != 0,
           "window.exe: no resource directory")
    expect(b".vmdata" in [s.Name.rstrip(b"\0") for s in window.sections],
           "window.exe: no .vmdata section")

    pes64 = {}
    for name in ("hello64.exe", "vmsample64.dll", "ordinals64.exe"):
        pe = pefile.PE(os.path.join(folder, name))
        pes64[name] = pe
        expect(pe.FILE_HEADER.Machine == 0x8664, f"{name}: machine is not x86-64")
        expect(pe.OPTIONAL_HEADER.Magic == 0x20B, f"{name}: not PE32+")
    expect(pes64["vmsample64.dll"].OPTIONAL_HEADER.ImageBase > 0xFFFFFFFF,
           "vmsample64.dll: the image base fits 32 bits")
    expect(b"user32.dll" in imports(pes64["hello64.exe"]), "hello64.exe: no imports from user32.dll")
    ordinals64 = pes64["ordinals64.exe"]
    entry = imports(ordinals64).get(b"vmsample64.dll")
    expect(entry is not None, "ordinals64.exe: no imports from vmsample64.dll")
    if entry is not None:
        iat = thunks(ordinals64, entry.struct.FirstThunk, 8)
        for raw in (0x8000000000000005, 0x8000000000000010, 0x8000000000000102):
            expect(raw in iat, f"ordinals64.exe: no import address table entry {raw:016X}")
        expect(sorted(named(entry)) == [b"vm_add", b"vm_sub", b"vm_version"],
               f"ordinals64.exe: names imported from vmsample64.dll are {named(entry)}")

    full_names = [s.Name for pe in pes.values() for s in pe.sections if b"\0" not in s.Name]
    expect(full_names, "no sample has a section name of 8 non-zero bytes")

    if problems:
        print("The samples lack what the cross-check needs:")
        for p in problems:
            print("  " + p)
        return 1
    print("The samples hold every feature the cross-check needs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
