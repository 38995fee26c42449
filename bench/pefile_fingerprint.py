#!/usr/bin/python3
"""What the program's fingerprint modules give of each file named, made
with python3-pefile in one process: get_imphash() (fast_load plus the
import directory), the entropy of each section (section.get_entropy())
and of the whole file (pefile's entropy_H over all of it), the MD5, SHA-1
and SHA-256 of the file (hashlib), the rich header's hash and the overlay's
start. One JSON line a file on standard output, then a last line
"#times" with the seconds the loop spent on each step, which the
benchmark (bench_fingerprint) reads. The benchmark's point of comparison
for the one pass and the imphash."""

import hashlib
import json
import sys
import time

import pefile

IMPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]


def main(paths):
    spent = {"load": 0.0, "imphash": 0.0, "entropy": 0.0, "hashes": 0.0, "rest": 0.0}
    start = time.perf_counter()
    for path in paths:
        t0 = time.perf_counter()
        pe = pefile.PE(path, fast_load=True)
        data = pe.__data__
        t1 = time.perf_counter()
        pe.parse_data_directories(directories=[IMPORT])
        imphash = pe.get_imphash()
        t2 = time.perf_counter()
        sections = [s.get_entropy() for s in pe.sections]
        entropy = pefile.SectionStructure.entropy_H(None, data)
        t3 = time.perf_counter()
        digests = [hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest(),
                   hashlib.sha256(data).hexdigest()]
        t4 = time.perf_counter()
        rich = pe.parse_rich_header()
        overlay = pe.get_overlay_data_start_offset()
        t5 = time.perf_counter()
        print(json.dumps({
            "path": path,
            "imphash": imphash,
            "entropy": entropy,
            "sections": sections,
            "md5": digests[0],
            "sha1": digests[1],
            "sha256": digests[2],
            "rich": hashlib.md5(rich["clear_data"]).hexdigest() if rich else "",
            "overlay": overlay,
        }))
        spent["load"] += t1 - t0
        spent["imphash"] += t2 - t1
        spent["entropy"] += t3 - t2
        spent["hashes"] += t4 - t3
        spent["rest"] += t5 - t4
    spent["loop"] = time.perf_counter() - start
    print("#times", json.dumps(spent))


if __name__ == "__main__":
    main(sys.argv[1:])
