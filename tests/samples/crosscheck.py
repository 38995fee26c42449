#!/usr/bin/python3
"""Cross-checks Vellmark's text report of a PE32 or PE32+ file against python3-pefile.

    crosscheck.py --tool VELLMARK_REPORT SAMPLE   run the report tool, then check
    crosscheck.py --report REPORT SAMPLE          check a report written earlier

The report is GBK text with CR LF line ends. It is parsed by position: a
field line is a 26-byte label and the value; a section row is "|" and six
16-byte cells whose 12th byte is "|"; the import part is, per DLL, a line
of 25 asterisks, 7 blanks and the DLL name, 25 asterisks again, then one
"j- name" line per function. Every value is compared with what pefile reads
of the same file. For a PE32+ file (optional header magic 0x20B) the
ImageBase has 16 digits and there is no BaseOfData line. Exit status 0 when everything agrees, 1 with a list of the
differences otherwise.
"""

import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

import pefile

ARROW = "\u2192"
BASIC_TITLE = "[" + ARROW + "基本√信息]"
SECTIONS_TITLE = "[区段列表]"
IMPORTS_TITLE = "[ 输入表]"
RULE = b"-" * 93
STARS = b"*" * 25
LABEL_WIDTH = 26
CELL_WIDTH = 16

# (label text, name of the value, number of hex digits or None for text).
FIELD_LINES = [
    (ARROW + "文件名 :", "FileName", None),
    (ARROW + "文件大小 :", "FileSize", 8),
    (ARROW + "入口地址 :", "AddressOfEntryPoint", 8),
    (ARROW + "映像基地 :", "ImageBase", 8),
    (ARROW + "起始代码RVA :", "BaseOfCode", 8),
    (ARROW + "起始数据RVA :", "BaseOfData", 8),
    (ARROW + "区段对齐 :", "SectionAlignment", 8),
    (ARROW + "文件对齐 :", "FileAlignment", 8),
    (ARROW + "子系统:", "Subsystem", 4),
    (ARROW + "区段数目:", "NumberOfSections", 4),
    (ARROW + "时间日期标志 :", "TimeDateStamp", 8),
    (ARROW + "文件头部大小 :", "SizeOfHeaders", 8),
    (ARROW + "特征 :", "Characteristics", 4),
    (ARROW + "效验和 :", "CheckSum", 8),
    (ARROW + "可选的文件头部大小 :", "SizeOfOptionalHeader", 4),
    (ARROW + "输出表 :", "ExportTableRVA", 8),
    (ARROW + "输出表大小 :", "ExportTableSize", 8),
    (ARROW + "输入表 :", "ImportTableRVA", 8),
    (ARROW + "输入表大小 :", "ImportTableSize", 8),
    (ARROW + "文件资源 :", "ResourceTableRVA", 8),
    (ARROW + "文件资源大小 :", "ResourceTableSize", 8),
    (ARROW + "Tls 表 :", "TLSTableRVA", 8),
    (ARROW + "Tls表大小:", "TLSTableSize", 8),
    (ARROW + "TAT表 :", "IATRVA", 8),
    (ARROW + "TAT表大小 :", "IATSize", 8),
]

MAGIC_PE32, MAGIC_PE32PLUS = 0x10B, 0x20B


def field_lines(magic):
    """The field lines of a report of a file with this optional header magic."""
    if magic != MAGIC_PE32PLUS:
        return FIELD_LINES
    return [(label, name, 16 if name == "ImageBase" else digits)
            for label, name, digits in FIELD_LINES if name != "BaseOfData"]


SECTION_COLUMNS = ["Name", "VirtualAddress", "VirtualSize", "PointerToRawData",
                   "SizeOfRawData", "Characteristics"]

# Data directory entries the report shows: (index, RVA field, size field).
DIRECTORIES = [
    (0, "ExportTableRVA", "ExportTableSize"),
    (1, "ImportTableRVA", "ImportTableSize"),
    (2, "ResourceTableRVA", "ResourceTableSize"),
    (9, "TLSTableRVA", "TLSTableSize"),
    (12, "IATRVA", "IATSize"),
]


class ReportFormatError(Exception):
    """The report does not have the layout it must have."""


def show(raw):
    """A byte string of the report or the target, readable in a message."""
    return raw.decode("gbk", errors="backslashreplace")


def gbk(text):
    return text.encode("gbk")


# ---- What pefile reads ----

def sample_magic(sample):
    return pefile.PE(sample, fast_load=True).OPTIONAL_HEADER.Magic


def expected_from_pefile(sample):
    pe = pefile.PE(sample)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    if oh.Magic not in (MAGIC_PE32, MAGIC_PE32PLUS):
        raise SystemExit(f"{sample}: neither PE32 nor PE32+ (optional header magic {oh.Magic:#x})")
    plus = oh.Magic == MAGIC_PE32PLUS

    fields = {
        "FileName": os.path.basename(sample).encode(),
        "FileSize": b"%08X bytes" % os.path.getsize(sample),
    }
    numbers = {
        "AddressOfEntryPoint": (oh.AddressOfEntryPoint, 8),
        "ImageBase": (oh.ImageBase, 16 if plus else 8),
        "BaseOfCode": (oh.BaseOfCode, 8),
        "SectionAlignment": (oh.SectionAlignment, 8),
        "FileAlignment": (oh.FileAlignment, 8),
        "Subsystem": (oh.Subsystem, 4),
        "NumberOfSections": (fh.NumberOfSections, 4),
        "TimeDateStamp": (fh.TimeDateStamp, 8),
        "SizeOfHeaders": (oh.SizeOfHeaders, 8),
        "Characteristics": (fh.Characteristics, 4),
        "CheckSum": (oh.CheckSum, 8),
        "SizeOfOptionalHeader": (fh.SizeOfOptionalHeader, 4),
    }
    if not plus:  # PE32+ has no BaseOfData
        numbers["BaseOfData"] = (oh.BaseOfData, 8)
    for index, rva_name, size_name in DIRECTORIES:
        entry = oh.DATA_DIRECTORY[index]
        numbers[rva_name] = (entry.VirtualAddress, 8)
        numbers[size_name] = (entry.Size, 8)
    for name, (value, digits) in numbers.items():
        fields[name] = b"%0*X" % (digits, value)

    sections = []
    for s in pe.sections:
        sections.append([
            s.Name.split(b"\0", 1)[0][:8],
            b"%08X" % s.VirtualAddress,
            b"%08X" % s.Misc_VirtualSize,
            b"%08X" % s.PointerToRawData,
            b"%08X" % s.SizeOfRawData,
            b"%08X" % s.Characteristics,
        ])

    imports = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        funcs = []
        for imp in entry.imports:
            if imp.import_by_ordinal:
                funcs.append(b"Ordinal : %08Xh" % (imp.ordinal & 0xFFFF))
            else:
                funcs.append(imp.name)
        imports.append((entry.dll, funcs))
    return fields, sections, imports


# ---- What the report says ----

def split_lines(data):
    if not data.endswith(b"\r\n"):
        raise ReportFormatError("the report does not end with CR LF")
    lines = data[:-2].split(b"\r\n")
    for number, line in enumerate(lines, 1):
        if b"\n" in line or b"\r" in line:
            raise ReportFormatError(f"line {number} holds a CR or LF that is not part of CR LF")
    return lines


class Cursor:
    def __init__(self, lines):
        self.lines = lines
        self.pos = 0

    def peek(self):
        return self.lines[self.pos] if self.pos < len(self.lines) else None

    def take(self, what):
        if self.pos >= len(self.lines):
            raise ReportFormatError(f"the report ends where {what} should be")
        line = self.lines[self.pos]
        self.pos += 1
        return line

    def expect(self, wanted, what):
        line = self.take(what)
        if line != wanted:
            raise ReportFormatError(
                f"line {self.pos}: expected {what} {show(wanted)!r}, found {show(line)!r}")

    def seek(self, wanted, what):
        while self.pos < len(self.lines):
            if self.lines[self.pos] == wanted:
                self.pos += 1
                return
            self.pos += 1
        raise ReportFormatError(f"no line {show(wanted)!r} ({what}) in the report")


def parse_cells(line, number):
    if len(line) != 1 + 6 * CELL_WIDTH or line[:1] != b"|":
        raise ReportFormatError(
            f"line {number}: a section row is 97 bytes starting with '|', found "
            f"{len(line)} bytes: {show(line)!r}")
    cells = []
    for c in range(6):
        cell = line[1 + c * CELL_WIDTH:1 + (c + 1) * CELL_WIDTH]
        if cell[11:12] != b"|" or cell[12:] != b"    ":
            raise ReportFormatError(
                f"line {number}: cell {c + 1} does not end in '|' and 4 blanks: {show(cell)!r}")
        cells.append(cell[:11].rstrip(b" "))
    return cells


def parse_report(data, lines=FIELD_LINES):
    data.decode("gbk")  # a report that is not GBK text fails here
    cur = Cursor(split_lines(data))

    cur.seek(gbk(BASIC_TITLE), "the header part")
    fields = {}
    for label, name, _digits in lines:
        line = cur.take(f"the field line of {name}")
        want = gbk(label)
        want = want + b" " * (LABEL_WIDTH - len(want))
        if line[:LABEL_WIDTH] != want:
            raise ReportFormatError(
                f"line {cur.pos}: expected the 26-byte label {show(want)!r} of {name}, "
                f"found {show(line[:LABEL_WIDTH])!r}")
        fields[name] = line[LABEL_WIDTH:]

    cur.expect(b"", "the empty line after the header part")
    cur.expect(gbk(SECTIONS_TITLE), "the section part")
    cur.expect(RULE, "the rule line")
    header = cur.take("the column header line")
    if len(header) != 93 or [i for i, b in enumerate(header, 1) if b == ord("|")] != [
            1, 13, 29, 45, 61, 77, 93]:
        raise ReportFormatError(f"line {cur.pos}: bad column header line {show(header)!r}")
    cur.expect(RULE, "the rule line")
    sections = []
    while cur.peek() is not None and cur.peek() != RULE:
        sections.append(parse_cells(cur.take("a section row"), cur.pos))
    cur.expect(RULE, "the rule line closing the section table")
    cur.expect(b"", "the empty line after the section table")

    cur.expect(gbk(IMPORTS_TITLE), "the import part")
    imports = []
    while cur.peek() == STARS:
        cur.take("the DLL's first asterisk line")
        name_line = cur.take("a DLL name line")
        if not name_line.startswith(b" " * 7):
            raise ReportFormatError(
                f"line {cur.pos}: a DLL name line starts with 7 blanks: {show(name_line)!r}")
        cur.expect(STARS, "the asterisk line after the DLL name")
        funcs = []
        while cur.peek() not in (None, b"", STARS):
            line = cur.take("a function line")
            match = re.fullmatch(rb"(\d+)- (.*)", line, re.S)
            if not match:
                raise ReportFormatError(
                    f"line {cur.pos}: not a function line 'j- name': {show(line)!r}")
            if int(match.group(1)) != len(funcs) + 1:
                raise ReportFormatError(
                    f"line {cur.pos}: function number {match.group(1).decode()} where "
                    f"{len(funcs) + 1} comes next")
            funcs.append(match.group(2))
        imports.append((name_line[7:], funcs))
    cur.expect(b"", "the empty line after the import part")
    rest = len(cur.lines) - cur.pos
    if rest != 2:
        raise ReportFormatError(
            f"the import part is followed by {rest} lines instead of the two closing lines")
    return fields, sections, imports


# ---- Comparison ----

def render_imports(imports):
    out = []
    for dll, funcs in imports:
        out.append("DLL " + show(dll))
        out.extend(f"    {j}- {show(f)}" for j, f in enumerate(funcs, 1))
    return out


def check(report_data, sample):
    """The differences between the report and pefile, one text each."""
    lines = field_lines(sample_magic(sample))
    try:
        got_fields, got_sections, got_imports = parse_report(report_data, lines)
    except (ReportFormatError, UnicodeDecodeError) as error:
        return [f"malformed report: {error}"]
    want_fields, want_sections, want_imports = expected_from_pefile(sample)

    problems = []
    for _label, name, _digits in lines:
        if got_fields[name] != want_fields[name]:
            problems.append(f"header field {name}: report {show(got_fields[name])!r}, "
                            f"pefile {show(want_fields[name])!r}")

    if len(got_sections) != len(want_sections):
        problems.append(f"section rows: report has {len(got_sections)}, "
                        f"pefile reads {len(want_sections)} sections")
    for i, (got, want) in enumerate(zip(got_sections, want_sections), 1):
        for column, g, w in zip(SECTION_COLUMNS, got, want):
            if g != w:
                problems.append(f"section {i} ({show(want[0])}) {column}: report {show(g)!r}, "
                                f"pefile {show(w)!r}")

    got_text, want_text = render_imports(got_imports), render_imports(want_imports)
    if got_text != want_text:
        diff = difflib.unified_diff(want_text, got_text, "pefile imports", "report imports",
                                    lineterm="")
        problems.append("imports differ:\n" + "\n".join(diff))
    return problems


def run_tool(tool, sample, workdir):
    out = os.path.join(workdir, "report")
    result = subprocess.run([tool, sample, out], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{tool} {sample} {out} failed with status {result.returncode}:\n"
                         f"{result.stdout}{result.stderr}")
    # The export command appends ".txt" to the name it is given.
    for candidate in (out, out + ".txt"):
        if os.path.isfile(candidate):
            return candidate
    raise SystemExit(f"{tool} wrote no report at {out} or {out}.txt")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--tool", help="the vellmark-report program")
    source.add_argument("--report", help="a report file written earlier")
    parser.add_argument("sample", help="the PE32 or PE32+ file the report is about")
    args = parser.parse_args(argv)

    with tempfile.TemporaryDirectory() as workdir:
        report = args.report or run_tool(args.tool, args.sample, workdir)
        with open(report, "rb") as f:
            data = f.read()
        problems = check(data, args.sample)

    if problems:
        print(f"{args.sample}: the report disagrees with pefile in {len(problems)} place(s):")
        for p in problems:
            print("  " + p.replace("\n", "\n    "))
        return 1
    print(f"{args.sample}: report agrees with pefile")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
