#!/usr/bin/python3
"""Shows that crosscheck.py notices a wrong report.

    crosscheck_selftest.py VELLMARK_REPORT ORDINALS_EXE

Writes the report of samples/ordinals.exe (it imports by name and by
ordinal from vmsample.dll, then from KERNEL32.dll and msvcrt.dll), checks
that the untouched report passes, and then that each of a table of small
alterations makes the checker fail, naming what is wrong. Given
samples/ordinals64.exe, the PE32+ build of the same program, it runs the
alterations that tell a PE32+ report from a PE32 one.
"""

import os
import re
import sys
import tempfile

# Imported from the source tree: leave no __pycache__ there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crosscheck  # noqa: E402

STARS = b"*" * 25


def field_line(label):
    want = crosscheck.gbk(crosscheck.ARROW + label)
    return re.compile(re.escape(want) + rb" +([^\r]*)\r\n")


def alter_field(label, new_value):
    """Replaces the value of the field line with the label by new_value(old)."""
    def mutate(data):
        m = field_line(label).search(data)
        assert m, f"no field line {label}"
        return data[:m.start(1)] + new_value(m.group(1)) + data[m.end(1):]
    return mutate


def change_field(label, value):
    return alter_field(label, lambda _old: value)


def flip_last_digit(label):
    return alter_field(label, lambda old: old[:-1] + (b"2" if old.endswith(b"1") else b"1"))


def replace(old, new):
    def mutate(data):
        assert data.count(old) >= 1, f"{old!r} is not in the report"
        return data.replace(old, new, 1)
    return mutate


def section_row(name):
    return re.compile(rb"\|" + re.escape(name) + rb" +\|[^\r]*\r\n")


def drop_row(name):
    return lambda data: section_row(name).sub(b"", data, count=1)


def double_row(name):
    return lambda data: section_row(name).sub(lambda m: m.group(0) * 2, data, count=1)


def dll_blocks(data):
    """The report cut into: text before the first DLL, the DLL blocks, the rest."""
    start = data.index(STARS + b"\r\n")
    end = data.index(b"\r\n\r\n", start) + 2
    body = data[start:end]
    parts = re.split(rb"(?=" + re.escape(STARS) + rb"\r\n {7})", body)
    return data[:start], [p for p in parts if p], data[end:]


def swap_first_dlls(data):
    head, blocks, tail = dll_blocks(data)
    blocks[0], blocks[1] = blocks[1], blocks[0]
    return head + b"".join(blocks) + tail


def drop_last_dll(data):
    head, blocks, tail = dll_blocks(data)
    return head + b"".join(blocks[:-1]) + tail


def swap_lines(first, second):
    def mutate(data):
        a, b = data.index(first), data.index(second)
        assert a < b
        return data[:a] + second + data[a + len(first):b] + first + data[b + len(second):]
    return mutate


# (what is altered, alteration, a text the checker's complaint must contain)
MUTATIONS = [
    ("entry point", flip_last_digit("入口地址 :"), "AddressOfEntryPoint"),
    ("image base", change_field("映像基地 :", b"00401000"), "ImageBase"),
    ("file size", change_field("文件大小 :", b"00003A01 bytes"), "FileSize"),
    ("file size unit", change_field("文件大小 :", b"00003A00"), "FileSize"),
    ("file name", change_field("文件名 :", b"ordinal.exe"), "FileName"),
    ("subsystem", change_field("子系统:", b"0002"), "Subsystem"),
    ("subsystem width", change_field("子系统:", b"00000003"), "Subsystem"),
    ("time stamp", flip_last_digit("时间日期标志 :"), "TimeDateStamp"),
    ("file characteristics", flip_last_digit("特征 :"), "Characteristics"),
    ("checksum", flip_last_digit("效验和 :"), "CheckSum"),
    ("optional header size", change_field("可选的文件头部大小 :", b"00F0"), "SizeOfOptionalHeader"),
    ("import directory size", flip_last_digit("输入表大小 :"), "ImportTableSize"),
    ("TLS directory", flip_last_digit("Tls 表 :"), "TLSTableRVA"),
    ("IAT size", flip_last_digit("TAT表大小 :"), "IATSize"),
    ("label one blank short", replace(crosscheck.gbk(crosscheck.ARROW + "入口地址 :") + b" " * 14,
                                      crosscheck.gbk(crosscheck.ARROW + "入口地址 :") + b" " * 13),
     "malformed report"),
    ("section name", replace(b"|.text      |", b"|.texx      |"), "Name"),
    ("section flags", replace(b"    C0000080   |", b"    C0000040   |"), "Characteristics"),
    ("section raw size", replace(b"|    00001800   |", b"|    00001600   |"), "SizeOfRawData"),
    ("section cell shifted", replace(b"|.bss       |", b"|.bss      | "), "malformed report"),
    ("section row missing", drop_row(b".bss"), "section rows"),
    ("section row twice", double_row(b".tls"), "section rows"),
    ("function renamed", replace(b"1- vm_add\r\n", b"1- vm_adc\r\n"), "imports differ"),
    ("other ordinal", replace(b"Ordinal : 00000010h", b"Ordinal : 00000011h"), "imports differ"),
    ("ordinal in decimal", replace(b"Ordinal : 00000102h", b"Ordinal : 00000258h"),
     "imports differ"),
    ("name shown as ordinal", replace(b"5- vm_sub\r\n", b"5- Ordinal : 00000002h\r\n"),
     "imports differ"),
    ("functions swapped", swap_lines(b"- vm_sub\r\n", b"- vm_version\r\n"), "imports differ"),
    ("function numbers", replace(b"2- Ordinal", b"3- Ordinal"), "malformed report"),
    ("DLL renamed", replace(b"       vmsample.dll\r\n", b"       vmsampl.dll\r\n"),
     "imports differ"),
    ("DLLs reordered", swap_first_dlls, "imports differ"),
    ("DLL missing", drop_last_dll, "imports differ"),
    ("LF line ends", lambda data: data.replace(b"\r\n", b"\n"), "malformed report"),
    ("no CR LF at the end", lambda data: data[:-2], "malformed report"),
]

# The same for the PE32+ report of ordinals64.exe: ImageBase 0000000140000000,
# no BaseOfData line, 64-bit thunks by ordinal.
BASE_OF_DATA_LINE = crosscheck.gbk(crosscheck.ARROW + "起始数据RVA :").ljust(26) + b"00002000\r\n"
CODE_LINE = crosscheck.gbk(crosscheck.ARROW + "起始代码RVA :")
MUTATIONS_PLUS = [
    ("image base cut to 8 digits", change_field("映像基地 :", b"40000000"), "ImageBase"),
    ("image base high half", change_field("映像基地 :", b"0000000240000000"), "ImageBase"),
    ("image base low half", change_field("映像基地 :", b"0000000140001000"), "ImageBase"),
    ("a BaseOfData line", lambda data: data.replace(CODE_LINE, BASE_OF_DATA_LINE + CODE_LINE, 1),
     "malformed report"),
    ("optional header size", change_field("可选的文件头部大小 :", b"00E0"), "SizeOfOptionalHeader"),
    ("other ordinal", replace(b"Ordinal : 00000010h", b"Ordinal : 00000011h"), "imports differ"),
    ("ordinal as a name", replace(b"2- Ordinal : 00000005h\r\n", b"2- vm_hidden\r\n"),
     "imports differ"),
    ("DLL renamed", replace(b"       vmsample64.dll\r\n", b"       vmsample.dll\r\n"),
     "imports differ"),
    ("section raw size", replace(b"|    0000021C   |", b"|    0000021D   |"), "VirtualSize"),
]


def main(argv):
    tool, sample = argv
    with tempfile.TemporaryDirectory() as workdir:
        with open(crosscheck.run_tool(tool, sample, workdir), "rb") as f:
            good = f.read()

    failures = []
    baseline = crosscheck.check(good, sample)
    if baseline:
        failures.append("the untouched report does not pass: " + "; ".join(baseline))

    plus = crosscheck.sample_magic(sample) == crosscheck.MAGIC_PE32PLUS
    mutations = MUTATIONS_PLUS if plus else MUTATIONS
    for what, mutate, complaint in mutations:
        bad = mutate(good)
        if bad == good:
            failures.append(f"{what}: the alteration changed nothing")
            continue
        problems = crosscheck.check(bad, sample)
        if not problems:
            failures.append(f"{what}: the altered report passed")
        elif not any(complaint in p for p in problems):
            failures.append(f"{what}: expected a complaint about {complaint}, got: "
                            + "; ".join(problems))

    if failures:
        print("crosscheck.py missed faults:")
        for f in failures:
            print("  " + f)
        return 1
    print(f"crosscheck.py caught all {len(mutations)} altered reports")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
