#!/usr/bin/python3
"""Writes pe/Imphash.ordinals.inc: the names python3-pefile's ordlookup
module gives to functions imported by ordinal from ws2_32.dll,
wsock32.dll and oleaut32.dll, which its get_imphash() hashes in place of
"ord<number>". The imphash has to use exactly these tables to give
pefile's value, so they are made from pefile's own module rather than by
hand. Run it with Debian's python3 (the one python3-pefile belongs to)
after pefile changes:

    /usr/bin/python3 scripts/make_imphash_ordinals.py > pe/Imphash.ordinals.inc

The imphash tests compare the committed tables with the installed module,
name by name."""

import sys

import ordlookup
import pefile


def c_string(name):
    """The name as a C++ string literal; pefile's names are printable
    ASCII, and anything else is escaped so the literal stays exact."""
    out = []
    for byte in name:
        ch = chr(byte)
        if ch in '"\\' or not 32 <= byte < 127:
            out.append("\\x%02x\"\"" % byte)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def main():
    # Several DLL names share one table (wsock32.dll uses ws2_32's): each
    # table is written once, named after the first DLL that uses it.
    tables = {}
    order = []
    for dll, names in ordlookup.ords.items():
        if id(names) not in tables:
            stem = dll.decode("ascii").rsplit(".", 1)[0]
            tables[id(names)] = ("k" + stem.capitalize().replace("_", ""), names)
            order.append(id(names))
    out = sys.stdout
    out.write("// The ordinal names of python3-pefile %s's ordlookup module, made by\n"
              % pefile.__version__)
    out.write("// scripts/make_imphash_ordinals.py: do not edit by hand. Each table is\n")
    out.write("// sorted by ordinal. Included by pe/Imphash.cpp only.\n")
    out.write("// clang-format off\n")
    for key in order:
        var, names = tables[key]
        out.write("\nconstexpr NamedOrdinal %s[] = {\n" % var)
        for ordinal in sorted(names):
            if not 0 <= ordinal <= 0xFFFF:
                sys.exit("ordinal %r of %s does not fit 16 bits" % (ordinal, var))
            out.write("    {%d, %s},\n" % (ordinal, c_string(names[ordinal])))
        out.write("};\n")
    out.write("\n// The DLL names (lower case, as pefile looks them up) and their tables.\n")
    out.write("constexpr OrdinalTable kOrdinalTables[] = {\n")
    for dll, names in ordlookup.ords.items():
        out.write("    {%s, %s},\n" % (c_string(dll), tables[id(names)][0]))
    out.write("};\n")
    out.write("// clang-format on\n")


if __name__ == "__main__":
    main()
