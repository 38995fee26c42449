#!/usr/bin/python3
"""python3-pefile's whole parse of each file named, in one process: the
point of comparison for `vellmark-report --json` with every structure it
reads. For each file: pefile.PE(path) with every data directory parsed
(pefile's default, no fast_load), get_imphash(), get_rich_header_hash(),
get_overlay_data_start_offset() and each section's get_entropy(). One
short JSON line a file on standard output (a file pefile refuses gets its
error instead), so that every value is made and used."""

import json
import sys

import pefile


def whole(path):
    pe = pefile.PE(path)
    try:
        return {
            "path": path,
            "imphash": pe.get_imphash(),
            "rich": pe.get_rich_header_hash(),
            "overlay": pe.get_overlay_data_start_offset(),
            "entropy": [s.get_entropy() for s in pe.sections],
        }
    finally:
        pe.close()


def main(paths):
    for path in paths:
        try:
            line = whole(path)
        except pefile.PEFormatError as error:
            line = {"path": path, "error": str(error)}
        print(json.dumps(line))


if __name__ == "__main__":
    main(sys.argv[1:])
