#!/usr/bin/python3
"""Writes two_dlls.txt and two_dlls_pe32plus.txt, the expected reports of the
fixtures of the golden tests (GoldenBuilder in ../ReportFixtures.h, PE32
and PE32+), from the layout of the report alone.

Run once by hand when the fixture or the report layout changes:

    python3 make_golden.py

Every value below is typed from the fixture, not taken from the program.
The text is encoded with Python's own gbk codec; lines end in CR LF, the
last one too.
"""

import os

ARROW = "\u2192"          # GBK A1 FA
CHECK = "\u221a"          # GBK A1 CC
LABEL_WIDTH = 26          # bytes of GBK

# The image: three sections (the builder adds .idata after .text and .data),
# two DLLs, padded to 0x12A00 bytes.
FIELDS = [
    (ARROW + "文件名 :", b"golden.exe"),
    (ARROW + "文件大小 :", b"00012A00 bytes"),
    (ARROW + "入口地址 :", b"000012F0"),
    (ARROW + "映像基地 :", b"00400000"),
    (ARROW + "起始代码RVA :", b"00001000"),
    (ARROW + "起始数据RVA :", b"00003000"),
    (ARROW + "区段对齐 :", b"00001000"),
    (ARROW + "文件对齐 :", b"00000200"),
    (ARROW + "子系统:", b"0003"),
    (ARROW + "区段数目:", b"0003"),
    (ARROW + "时间日期标志 :", b"65A5B400"),
    (ARROW + "文件头部大小 :", b"00000400"),
    (ARROW + "特征 :", b"010F"),
    (ARROW + "效验和 :", b"0001F00D"),
    (ARROW + "可选的文件头部大小 :", b"00E0"),
    (ARROW + "输出表 :", b"00005000"),
    (ARROW + "输出表大小 :", b"0000004A"),
    (ARROW + "输入表 :", b"00004000"),
    (ARROW + "输入表大小 :", b"0000003C"),
    (ARROW + "文件资源 :", b"00006000"),
    (ARROW + "文件资源大小 :", b"000001A8"),
    (ARROW + "Tls 表 :", b"00003010"),
    (ARROW + "Tls表大小:", b"00000018"),
    (ARROW + "TAT表 :", b"0000404C"),
    (ARROW + "TAT表大小 :", b"00000028"),
]

# Name, VirtualAddress, VirtualSize, PointerToRawData, SizeOfRawData,
# Characteristics. The .idata size: 3 descriptors (60 bytes), the lookup and
# address tables (16 + 16 + 12 + 12), the names and hint/name records, each
# kept at an even offset (14 + 18 + 14 + 12 + 14) = 188 = 0xBC.
SECTIONS = [
    (b".text", 0x1000, 0x1234, 0x400, 0x1400, 0x60000020),
    (b".data", 0x3000, 0x88, 0x1800, 0x200, 0xC0000040),
    (b".idata", 0x4000, 0xBC, 0x1A00, 0x200, 0xC0000040),
]

# The PE32+ fixture: the same values where PE32+ has the field; ImageBase is
# 64 bits, there is no BaseOfData line, the optional header is 240 bytes,
# and the import tables hold 8-byte thunks: 60 bytes of descriptors, the
# lookup and address tables (32 + 32 + 24 + 24), the names as above (72),
# 244 = 0xF4.
PLUS_FIELDS = [
    (label, b"0000000140000000" if label.endswith("映像基地 :")
     else b"00F0" if label.endswith("可选的文件头部大小 :") else value)
    for label, value in FIELDS if not label.endswith("起始数据RVA :")
]
PLUS_SECTIONS = SECTIONS[:2] + [(b".idata", 0x4000, 0xF4, 0x1A00, 0x200, 0xC0000040)]

IMPORTS = [
    (b"KERNEL32.dll", [b"GetProcAddress", b"Ordinal : 00000010h", b"ExitProcess"]),
    (b"WS2_32.dll", [b"Ordinal : 00000102h", b"WSAStartup"]),
]

CLOSING = [
    "祝您使用愉快！  界面中文翻译：Vellmark developers",
    "Vellmark v1.0.1 - written by the Vellmark developers",
]


def gbk(text):
    return text.encode("gbk")


def cell(text):
    # 11 bytes of text and blanks, "|", 4 blanks.
    assert len(text) <= 8
    return text.ljust(11) + b"|    "


def report(fields, sections):
    lines = [
        b" " * 24 + gbk("{生成的结果 BY:VLK  (Vellmark v1.0.1)}"),
        b" " * 24 + b"-" * 45,
        b"",
        gbk("[" + ARROW + "基本" + CHECK + "信息]"),
    ]
    for label, value in fields:
        lines.append(gbk(label).ljust(LABEL_WIDTH) + value)
    lines += [b"", gbk("[区段列表]"), b"-" * 93]
    lines.append(b"|" + b"|".join(gbk(t).ljust(w) for t, w in [
        ("名称", 11), ("    V偏移", 15), ("    V大小", 15), ("    R偏移", 15),
        ("    R大小", 15), ("    标记", 15)]) + b"|")
    lines.append(b"-" * 93)
    for name, *numbers in sections:
        lines.append(b"|" + cell(name) + b"".join(cell(b"%08X" % n) for n in numbers))
    lines += [b"-" * 93, b"", gbk("[ 输入表]")]
    for dll, funcs in IMPORTS:
        lines += [b"*" * 25, b" " * 7 + dll, b"*" * 25]
        lines += [b"%d- %s" % (j, f) for j, f in enumerate(funcs, 1)]
    lines.append(b"")
    lines += [gbk(t) for t in CLOSING]
    return b"".join(line + b"\r\n" for line in lines)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, fields, sections in [("two_dlls.txt", FIELDS, SECTIONS),
                                   ("two_dlls_pe32plus.txt", PLUS_FIELDS, PLUS_SECTIONS)]:
        out = os.path.join(here, name)
        with open(out, "wb") as f:
            f.write(report(fields, sections))
        print("wrote", out)
