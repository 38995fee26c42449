#!/usr/bin/python3
"""The values `vellmark-report --json` gives, read with python3-pefile in one
process: for each file named, the headers (fast_load), the import
directory and the checksum worked out from the bytes (generate_checksum),
as one JSON line on standard output. With --no-checksum first, the
checksum is left out (as vellmark-report --no-checksum does). A data
directory past the file's NumberOfRvaAndSizes is given as 0. The
benchmark's point of comparison for reading many files."""

import json
import os
import sys

import pefile

DIRECTORIES = [(0, "ExportTable"), (1, "ImportTable"), (2, "ResourceTable"), (9, "TLSTable"),
               (12, "IAT")]
IMPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]


def values(path, checksum):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[IMPORT])
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    header = {
        "FileSize": os.path.getsize(path),
        "AddressOfEntryPoint": oh.AddressOfEntryPoint,
        "ImageBase": oh.ImageBase,
        "BaseOfCode": oh.BaseOfCode,
        "BaseOfData": getattr(oh, "BaseOfData", 0),
        "SectionAlignment": oh.SectionAlignment,
        "FileAlignment": oh.FileAlignment,
        "Subsystem": oh.Subsystem,
        "NumberOfSections": fh.NumberOfSections,
        "TimeDateStamp": fh.TimeDateStamp,
        "SizeOfHeaders": oh.SizeOfHeaders,
        "Characteristics": fh.Characteristics,
        "CheckSum": oh.CheckSum,
        "SizeOfOptionalHeader": fh.SizeOfOptionalHeader,
        "SizeOfImage": oh.SizeOfImage,
    }
    # The directories the file has: NumberOfRvaAndSizes may hold fewer than
    # 16 (boot loaders, packed programs), and one it lacks is empty.
    present = oh.DATA_DIRECTORY
    for index, name in DIRECTORIES:
        entry = present[index] if index < len(present) else None
        header[name + "RVA"] = entry.VirtualAddress if entry else 0
        header[name + "Size"] = entry.Size if entry else 0
    sections = [{
        "Name": s.Name.split(b"\0", 1)[0][:8].decode("gbk", "replace"),
        "VirtualAddress": s.VirtualAddress,
        "VirtualSize": s.Misc_VirtualSize,
        "PointerToRawData": s.PointerToRawData,
        "SizeOfRawData": s.SizeOfRawData,
        "Characteristics": s.Characteristics,
    } for s in pe.sections[:20]]
    imports = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])[:30]:
        funcs = []
        for imp in entry.imports[:1000]:
            if imp.import_by_ordinal:
                funcs.append({"ordinal": imp.ordinal & 0xFFFF})
            else:
                funcs.append({"name": (imp.name or b"").decode("gbk", "replace")})
        imports.append({"dll": entry.dll.decode("gbk", "replace"), "functions": funcs})
    return {
        "file": path,
        "format": "PE32+" if oh.Magic == 0x20B else "PE32",
        "header": header,
        "computedCheckSum": pe.generate_checksum() if checksum else None,
        "sections": sections,
        "imports": imports,
    }


def main(paths):
    checksum = not paths or paths[0] != "--no-checksum"
    if not checksum:
        paths = paths[1:]
    out = sys.stdout
    for path in paths:
        try:
            line = values(path, checksum)
        except (OSError, pefile.PEFormatError) as error:
            line = {"file": path, "error": str(error)}
        out.write(json.dumps(line, ensure_ascii=False))
        out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
