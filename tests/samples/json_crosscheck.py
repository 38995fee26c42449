#!/usr/bin/python3
"""Cross-checks the JSON lines of vellmark-report against python3-pefile.

    json_crosscheck.py VELLMARK_REPORT FILE_OR_DIRECTORY...

Runs `vellmark-report --json` once over every PE file given (a directory,
or a glob pattern of directories, gives its *.dll and *.exe files) and compares each line with what pefile
reads of the same file: the format, the header fields, the sections and
the checksum worked out from the bytes (pefile's generate_checksum), and
the imports, every section, DLL and function of them; a PE32+ file has its
64-bit ImageBase and no BaseOfData. Then the comparison is shown to catch faults: a line with one
value changed must be reported. Exit status 0 when all agrees, 1 otherwise.
"""

import copy
import datetime
import glob
import json
import os
import re
import struct
import subprocess
import sys

import pefile

# (data directory index, RVA name, size name), shared with the report's check.
from crosscheck import DIRECTORIES



def name_bytes(obj, key, hex_key):
    """The bytes of a name as the line gives them."""
    if hex_key in obj:
        return bytes.fromhex(obj[hex_key])
    return obj[key].encode("gbk")


def expected(path):
    pe = pefile.PE(path)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    plus = oh.Magic == 0x20B
    header = {
        "FileSize": os.path.getsize(path),
        "NumberOfSections": fh.NumberOfSections,
        "TimeDateStamp": fh.TimeDateStamp,
        "Characteristics": fh.Characteristics,
        "SizeOfOptionalHeader": fh.SizeOfOptionalHeader,
        "AddressOfEntryPoint": oh.AddressOfEntryPoint,
        "ImageBase": oh.ImageBase,
        "BaseOfCode": oh.BaseOfCode,
        "BaseOfData": None if plus else oh.BaseOfData,
        "SectionAlignment": oh.SectionAlignment,
        "FileAlignment": oh.FileAlignment,
        "Subsystem": oh.Subsystem,
        "SizeOfHeaders": oh.SizeOfHeaders,
        "CheckSum": oh.CheckSum,
        "SizeOfImage": oh.SizeOfImage,
    }
    for index, rva, size in DIRECTORIES:
        entry = oh.DATA_DIRECTORY[index]
        header[rva] = entry.VirtualAddress
        header[size] = entry.Size
    sections = [{
        "Name": s.Name.split(b"\0", 1)[0][:8],
        "VirtualAddress": s.VirtualAddress,
        "VirtualSize": s.Misc_VirtualSize,
        "PointerToRawData": s.PointerToRawData,
        "SizeOfRawData": s.SizeOfRawData,
        "Characteristics": s.Characteristics,
    } for s in pe.sections]
    imports = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        funcs = []
        for imp in entry.imports:
            if imp.import_by_ordinal:
                funcs.append(("ordinal", imp.ordinal & 0xFFFF))
            else:
                funcs.append(("name", imp.name))
        imports.append((entry.dll, funcs))
    # Every other field of the two headers, by pefile's name (its
    # Reserved1 is Win32VersionValue).
    for struct_ in (fh, oh):
        for keys in struct_.__keys__:
            key = "Win32VersionValue" if keys[0] == "Reserved1" else keys[0]
            header.setdefault(key, getattr(struct_, keys[0]))
    header["computedCheckSum"] = pe.generate_checksum()
    return "PE32+" if plus else "PE32", header, sections, imports, heads(pe)


def stripped(name, *prefixes):
    for prefix in prefixes:
        if name.startswith(prefix):
            return name[len(prefix):]
    return name


def flag_names(value, table, *prefixes):
    names = dict((bit, name) for name, bit in table)
    return [stripped(names[bit], *prefixes) if bit in names else "0x%04X" % bit
            for bit in (1 << k for k in range(16)) if value & bit]


def heads(pe):
    """The DOS header, the decoded values, the long section names and the
    data directory entries the line gives, from what pefile reads."""
    fh, oh, data = pe.FILE_HEADER, pe.OPTIONAL_HEADER, pe.__data__
    dos = {}
    for keys in pe.DOS_HEADER.__keys__:
        value = getattr(pe.DOS_HEADER, keys[0])
        if isinstance(value, bytes):
            value = list(struct.unpack("<%dH" % (len(value) // 2), value))
        dos[keys[0]] = value
    machine = pefile.MACHINE_TYPE.get(fh.Machine)
    subsystem = pefile.SUBSYSTEM_TYPE.get(oh.Subsystem)
    decoded = {
        "Machine": stripped(machine, "IMAGE_FILE_MACHINE_") if machine else None,
        "Subsystem": stripped(subsystem, "IMAGE_SUBSYSTEM_") if subsystem else None,
        "Characteristics": flag_names(fh.Characteristics, pefile.image_characteristics,
                                      "IMAGE_FILE_"),
        "DllCharacteristics": flag_names(oh.DllCharacteristics, pefile.dll_characteristics,
                                         "IMAGE_DLLCHARACTERISTICS_", "IMAGE_LIBRARY_"),
        "TimeDateStamp": datetime.datetime.fromtimestamp(
            fh.TimeDateStamp, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    }
    # pefile keeps a long name as its "/N": the name is the text at N of
    # the COFF string table after the symbols.
    table = fh.PointerToSymbolTable + fh.NumberOfSymbols * 18
    long_names = []
    for s in pe.sections:
        raw, name = s.Name.split(b"\0", 1)[0], None
        if re.fullmatch(rb"/[0-9]{1,7}", raw) and fh.PointerToSymbolTable:
            n = int(raw[1:])
            size = min(struct.unpack_from("<I", data, table)[0], len(data) - table)
            end = data.find(b"\0", table + n, table + size) if 4 <= n < size else -1
            if end >= 0:
                name = data[table + n:end].decode("utf-8")
        long_names.append(name)
    names = ["EXPORT", "IMPORT", "RESOURCE", "EXCEPTION", "SECURITY", "BASERELOC", "DEBUG",
             "ARCHITECTURE", "GLOBALPTR", "TLS", "LOAD_CONFIG", "BOUND_IMPORT", "IAT",
             "DELAY_IMPORT", "COM_DESCRIPTOR", "RESERVED"]
    directories = []
    for i, entry in enumerate(oh.DATA_DIRECTORY[:min(oh.NumberOfRvaAndSizes, 16)]):
        sec = None
        if i != 4 and entry.VirtualAddress:
            sec = pe.get_section_by_rva(entry.VirtualAddress)
        directories.append({
            "name": names[i], "VirtualAddress": entry.VirtualAddress, "Size": entry.Size,
            "section": sec.Name.split(b"\0", 1)[0].decode("gbk") if sec else None})
    return dos, decoded, long_names, directories


def compare(path, line, want):
    """The differences between a JSON line and what pefile reads."""
    fmt, header, sections, imports, (dos, decoded, long_names, directories) = want
    diffs = []
    if line.get("status") != "loaded":
        return [f"{path}: status {line.get('status')!r}, {line.get('error')!r}"]
    if line["format"] != fmt:
        diffs.append(f"{path}: format {line['format']} != {fmt}")
    for key, value in header.items():
        got = line.get(key) if key == "computedCheckSum" else line["header"].get(key)
        if got != value:
            diffs.append(f"{path}: {key} {got} != {value}")
    got = line["sections"]
    if len(got) != len(sections):
        diffs.append(f"{path}: {len(got)} sections != {len(sections)}")
    for i, (g, w) in enumerate(zip(got, sections)):
        if name_bytes(g, "Name", "NameHex") != w["Name"]:
            diffs.append(f"{path}: section {i} name {g['Name']!r} != {w['Name']!r}")
        for key in ("VirtualAddress", "VirtualSize", "PointerToRawData", "SizeOfRawData",
                    "Characteristics"):
            if g[key] != w[key]:
                diffs.append(f"{path}: section {i} {key} {g[key]} != {w[key]}")
    for key, value in (("dosHeader", dos), ("decoded", decoded),
                       ("dataDirectories", directories)):
        if line.get(key) != value:
            diffs.append(f"{path}: {key} {line.get(key)} != {value}")
    got_long = [g.get("longName", "absent") for g in line["sections"]]
    if got_long != long_names:
        diffs.append(f"{path}: long names {got_long} != {long_names}")
    got = line["imports"]
    if len(got) != len(imports):
        diffs.append(f"{path}: {len(got)} DLLs != {len(imports)}")
    for g, (dll, funcs) in zip(got, imports):
        if name_bytes(g, "dll", "dllHex") != dll:
            diffs.append(f"{path}: DLL {g['dll']!r} != {dll!r}")
        mine = []
        for f in g["functions"]:
            if "ordinal" in f:
                mine.append(("ordinal", f["ordinal"]))
            else:
                mine.append(("name", name_bytes(f, "name", "nameHex")))
        if mine != funcs:
            diffs.append(f"{path}: functions of {dll!r} differ")
    if line["dllCount"] != len(imports):
        diffs.append(f"{path}: dllCount {line['dllCount']} != {len(imports)}")
    return diffs


def pe_files(arguments):
    """The files named, and the *.dll and *.exe files of the directories
    named; a directory may be a glob pattern (one that matches nothing adds
    nothing)."""
    files = []
    for arg in arguments:
        for path in sorted(glob.glob(arg)) if glob.has_magic(arg) else [arg]:
            if os.path.isdir(path):
                found = glob.glob(os.path.join(path, "*.dll")) + glob.glob(os.path.join(path, "*.exe"))
                files.extend(sorted(found))
            else:
                files.append(path)
    return files


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    tool, files = argv[1], pe_files(argv[2:])
    if not files:
        print("json_crosscheck: no PE files given", file=sys.stderr)
        return 1
    run = subprocess.run([tool, "--json", "-j", "3"] + files, capture_output=True, check=False)
    if run.returncode != 0 or run.stderr:
        print(f"json_crosscheck: the tool exited {run.returncode}: {run.stderr!r}",
              file=sys.stderr)
        return 1
    lines = [json.loads(text) for text in run.stdout.decode("utf-8").splitlines()]
    if [line["file"] for line in lines] != files:
        print("json_crosscheck: the lines are not one a file in the order given", file=sys.stderr)
        return 1
    diffs = []
    wants = []
    for path, line in zip(files, lines):
        want = expected(path)
        wants.append(want)
        diffs.extend(compare(path, line, want))
    for d in diffs:
        print(d, file=sys.stderr)
    if diffs:
        return 1

    # The comparison must see a wrong value, name or entry.
    mutations = [
        lambda l: l["header"].__setitem__("NumberOfSections", l["header"]["NumberOfSections"] + 1),
        lambda l: l["sections"][0].__setitem__("VirtualSize", l["sections"][0]["VirtualSize"] ^ 1),
        lambda l: l["sections"][-1].__setitem__("Name", l["sections"][-1]["Name"] + "x"),
        lambda l: l["sections"].pop(),
        lambda l: l.__setitem__("format", "PE32+" if l["format"] == "PE32" else "PE32"),
        lambda l: l.__setitem__("computedCheckSum", l["computedCheckSum"] ^ 0x10),
    ]
    first = next((i for i, w in enumerate(wants) if w[3]), None)  # a file with imports
    if first is None:
        print("json_crosscheck: no file with imports to check the checker on", file=sys.stderr)
        return 1
    mutations += [
        lambda l: l["header"].__setitem__("SizeOfStackCommit", l["header"]["SizeOfStackCommit"] + 1),
        lambda l: l["dosHeader"]["e_res2"].__setitem__(9, 1),
        lambda l: l["decoded"]["DllCharacteristics"].append("0x0010"),
        lambda l: l["dataDirectories"][1].__setitem__("section", None),
        lambda l: l["sections"][0].__setitem__("longName", "/4"),
    ]
    long_first = next((i for i, w in enumerate(wants) if any(w[4][2])), None)
    if long_first is None:
        print("json_crosscheck: no file with long section names", file=sys.stderr)
        return 1
    line = copy.deepcopy(lines[long_first])
    named = next(s for s in line["sections"] if s["longName"] is not None)
    named["longName"] += "x"
    if not compare(files[long_first], line, wants[long_first]):
        print("json_crosscheck: a long name changed went unseen", file=sys.stderr)
        return 1
    mutations += [
        lambda l: l["header"].__setitem__("ImageBase", l["header"]["ImageBase"] + 0x1000),
        lambda l: l["imports"][0]["functions"].pop(),
        lambda l: l["imports"][0].__setitem__("dll", l["imports"][0]["dll"].lower() + "x"),
    ]
    for number, mutate in enumerate(mutations):
        line = copy.deepcopy(lines[first])
        mutate(line)
        if not compare(files[first], line, wants[first]):
            print(f"json_crosscheck: change {number} went unseen", file=sys.stderr)
            return 1
    plus = sum(1 for w in wants if w[0] == "PE32+")
    print(f"json_crosscheck: {len(files)} files agree ({plus} PE32+), "
          f"{len(mutations)} changes caught")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
