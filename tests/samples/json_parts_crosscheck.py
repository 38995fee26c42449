#!/usr/bin/python3
"""Cross-checks what the JSON lines of vellmark-report give beyond the headers
and imports against python3-pefile, hashlib and osslsigncode.

    json_parts_crosscheck.py VELLMARK_REPORT [--shard=K/N] FILE_OR_DIRECTORY...

Runs `vellmark-report --json` once over every PE file given (a directory, or
a glob pattern of directories, gives its *.dll, *.exe and *.efi.signed
files; a file named "images" lists one path a line) and compares each line
with the same file read by:
  - pefile: imphash (get_imphash), the rich header's hash
    (get_rich_header_hash), the overlay's start
    (get_overlay_data_start_offset), each section's entropy (get_entropy,
    where the section's pointer is one pefile does not round), the whole
    file's entropy (entropy_H, files up to 4 MiB) and checkSumMismatch
    (generate_checksum against the stored CheckSum);
  - hashlib: md5, sha1 and sha256 of the file;
  - osslsigncode verify, for a signed file: the authentihash ("Calculated
    message digest") and the signed digest ("Current message digest") of
    each signature by its algorithm, the first signer's subject, issuer and
    serial of each.
Then the comparison is shown to catch faults: a line with one value changed
must be reported. Exit status 0 when all agrees, 1 otherwise, 77 (skipped)
when none of the files is there.
"""

import copy
import glob
import hashlib
import json
import math
import os
import re
import shutil
import subprocess
import sys

import pefile

ENTROPY_MOST = 4 << 20  # pefile counts bytes in Python: only smaller files


def pe_files(arguments):
    files = []
    for arg in arguments:
        for path in sorted(glob.glob(arg)) if glob.has_magic(arg) else [arg]:
            if os.path.isdir(path):
                found = []
                for pattern in ("*.dll", "*.exe", "*.efi.signed"):
                    found += glob.glob(os.path.join(path, pattern))
                files.extend(sorted(found))
            elif os.path.basename(path) == "images":
                with open(path, encoding="utf-8") as listed:
                    files.extend(line.strip() for line in listed if line.strip())
            elif os.path.isfile(path):
                files.append(path)
    return files


def osslsigncode_signatures(path):
    """Each signature osslsigncode verifies: its digest algorithm, the
    digest it signs, the file's, and its first signer."""
    out = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True,
                         check=False).stdout.decode("utf-8", "replace")
    signatures = []
    for block in re.split(r"\nSignature Index: \d+", out)[1:]:
        sig = {}
        for key, pattern in (("algorithm", r"Message digest algorithm\s*:\s*(\S+)"),
                             ("signed", r"Current message digest\s*:\s*([0-9A-F]+)"),
                             ("file", r"Calculated message digest\s*:\s*([0-9A-F]+)"),
                             ("subject", r"Signer #0:\s*\n\s*Subject: (.*)"),
                             ("issuer", r"Signer #0:\s*\n\s*Subject: .*\n\s*Issuer : (.*)"),
                             ("serial", r"Signer #0:\s*\n.*\n.*\n\s*Serial : (\S+)")):
            m = re.search(pattern, block)
            sig[key] = m.group(1).strip() if m else None
        sig["algorithm"] = (sig["algorithm"] or "").lower()
        sig["signed"] = (sig["signed"] or "").lower()
        sig["file"] = (sig["file"] or "").lower()
        signatures.append(sig)
    return signatures


def expected(path, signatures_too):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    # fast_load leaves the rich header unread: read as a full load reads it,
    # hashed as get_rich_header_hash() hashes it.
    rich = pe.parse_rich_header()
    data = pe.__data__
    want = {
        "imphash": pe.get_imphash(),
        "richHash": hashlib.md5(rich["clear_data"]).hexdigest() if rich else None,
        "overlay": pe.get_overlay_data_start_offset(),
        "sections": [(s.PointerToRawData, s.get_PointerToRawData_adj(), s.get_entropy())
                     for s in pe.sections],
        "entropy": (pefile.SectionStructure.entropy_H(None, data)
                    if len(data) <= ENTROPY_MOST else None),
        "hashes": {name: getattr(hashlib, name)(data).hexdigest()
                   for name in ("md5", "sha1", "sha256")},
        "checkSumMismatch": (pe.OPTIONAL_HEADER.CheckSum != 0 and
                             pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum()),
        "signatures": None,
    }
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    if signatures_too and security.Size != 0:
        want["signatures"] = osslsigncode_signatures(path)
    return want


def line_signatures(line):
    sig = line.get("signature")
    if sig is None or "signers" not in sig:
        return []
    return [sig] + sig.get("nested", [])


def compare(path, line, want):
    diffs = []
    if line.get("status") != "loaded":
        return [f"{path}: status {line.get('status')!r}"]
    if line.get("schemaVersion") != 2 or next(iter(line)) != "schemaVersion":
        diffs.append(f"{path}: schemaVersion is not the first key, 2")
    if line["imphash"] != want["imphash"]:
        diffs.append(f"{path}: imphash {line['imphash']} != {want['imphash']}")
    rich = line["richHeader"]["hash"] if line["richHeader"] else None
    if rich != want["richHash"]:
        diffs.append(f"{path}: rich header hash {rich} != {want['richHash']}")
    overlay = line["overlay"]["offset"] if line["overlay"] else None
    if overlay != want["overlay"]:
        diffs.append(f"{path}: overlay at {overlay} != {want['overlay']}")
    if len(line["sections"]) != len(want["sections"]):
        diffs.append(f"{path}: {len(line['sections'])} sections != {len(want['sections'])}")
    for i, (got, (pointer, adjusted, entropy)) in enumerate(zip(line["sections"],
                                                                 want["sections"])):
        # pefile reads a section from its pointer rounded down to 0x200.
        if pointer == adjusted and not math.isclose(got.get("entropy", -1), entropy,
                                                    abs_tol=1e-9):
            diffs.append(f"{path}: section {i} entropy {got.get('entropy')} != {entropy}")
    if want["entropy"] is not None and not math.isclose(line["entropy"], want["entropy"],
                                                        abs_tol=1e-9):
        diffs.append(f"{path}: entropy {line['entropy']} != {want['entropy']}")
    if line["hashes"] != want["hashes"]:
        diffs.append(f"{path}: hashes {line['hashes']} != {want['hashes']}")
    if ("checkSumMismatch" in line["anomalies"]) != want["checkSumMismatch"]:
        diffs.append(f"{path}: checkSumMismatch {not want['checkSumMismatch']} "
                     f"!= {want['checkSumMismatch']}")
    if want["signatures"] is not None:
        ours = line_signatures(line)
        if len(ours) != len(want["signatures"]):
            diffs.append(f"{path}: {len(ours)} signatures != {len(want['signatures'])}")
        for i, (got, theirs) in enumerate(zip(ours, want["signatures"])):
            hash_ = got.get("authentihash") or {}
            if hash_.get("algorithm") != theirs["algorithm"] or hash_.get("value") != theirs["file"]:
                diffs.append(f"{path}: signature {i} authentihash {hash_} != "
                             f"{theirs['algorithm']} {theirs['file']}")
            if got["signedDigest"] != theirs["signed"]:
                diffs.append(f"{path}: signature {i} signedDigest {got['signedDigest']} != "
                             f"{theirs['signed']}")
            if got["digestMatches"] != (theirs["signed"] == theirs["file"]):
                diffs.append(f"{path}: signature {i} digestMatches {got['digestMatches']}")
            signer = got["signers"][0] if got["signers"] else {}
            for key in ("subject", "issuer", "serial"):
                if signer.get(key) != theirs[key]:
                    diffs.append(f"{path}: signature {i} signer {key} {signer.get(key)!r} != "
                                 f"{theirs[key]!r}")
    return diffs


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    tool, rest = argv[1], argv[2:]
    shard = None
    if rest and rest[0].startswith("--shard="):
        # --shard=K/N: every Nth file from the Kth, so that ctest runs the
        # shards of a large set side by side.
        k, n = (int(x) for x in rest[0][len("--shard="):].split("/"))
        shard, rest = (k, n), rest[1:]
    files = pe_files(rest)
    if shard:
        files = files[shard[0]::shard[1]]
    if not files:
        # A machine without the packages that hold them skips the check.
        print("json_parts_crosscheck: none of the PE files given is here", file=sys.stderr)
        return 77
    signatures_too = shutil.which("osslsigncode") is not None
    run = subprocess.run([tool, "--json", "-j", "3"] + files, capture_output=True, check=False)
    if run.returncode != 0 or run.stderr:
        print(f"json_parts_crosscheck: the tool exited {run.returncode}: {run.stderr!r}",
              file=sys.stderr)
        return 1
    lines = [json.loads(text) for text in run.stdout.decode("utf-8").splitlines()]
    if [line["file"] for line in lines] != files:
        print("json_parts_crosscheck: the lines are not one a file in the order given",
              file=sys.stderr)
        return 1
    wants = [expected(path, signatures_too) for path in files]
    diffs = []
    for path, line, want in zip(files, lines, wants):
        diffs.extend(compare(path, line, want))
    for d in diffs:
        print(d, file=sys.stderr)
    if diffs:
        return 1

    # The comparison must see a wrong value: each change on the first file
    # it applies to.
    def flip_hex(text):
        return ("1" if text[0] == "0" else "0") + text[1:]

    def toggle(items, code):
        if code in items:
            items.remove(code)
        else:
            items.append(code)

    def aligned_section(i):
        return bool(wants[i]["sections"]) and wants[i]["sections"][0][0] == wants[i]["sections"][0][1]

    mutations = [
        ("imphash", lambda i: bool(lines[i]["imphash"]),
         lambda l: l.__setitem__("imphash", flip_hex(l["imphash"]))),
        ("section entropy", aligned_section,
         lambda l: l["sections"][0].__setitem__("entropy", l["sections"][0]["entropy"] + 0.01)),
        ("file entropy", lambda i: wants[i]["entropy"] is not None,
         lambda l: l.__setitem__("entropy", l["entropy"] + 0.01)),
        ("sha256", lambda i: True,
         lambda l: l["hashes"].__setitem__("sha256", flip_hex(l["hashes"]["sha256"]))),
        ("overlay", lambda i: True,
         lambda l: l.__setitem__("overlay", {"offset": (l["overlay"] or {"offset": 0})["offset"] + 1,
                                             "size": 1})),
        ("checkSumMismatch", lambda i: True, lambda l: toggle(l["anomalies"], "checkSumMismatch")),
    ]
    checked = 0
    for name, applies, mutate in mutations:
        index = next((i for i in range(len(lines)) if applies(i)), None)
        if index is None:
            continue  # no file here it applies to (no imports in an EFI image)
        line = copy.deepcopy(lines[index])
        mutate(line)
        if not compare(files[index], line, wants[index]):
            print(f"json_parts_crosscheck: change {name} went unseen", file=sys.stderr)
            return 1
        checked += 1
    signed = [i for i, w in enumerate(wants) if w["signatures"]]
    for i in signed[:1]:
        for name, mutate in (
                ("authentihash", lambda l: l["signature"]["authentihash"].__setitem__(
                    "value", flip_hex(l["signature"]["authentihash"]["value"]))),
                ("signer", lambda l: l["signature"]["signers"][0].__setitem__("serial", "00"))):
            line = copy.deepcopy(lines[i])
            mutate(line)
            if not compare(files[i], line, wants[i]):
                print(f"json_parts_crosscheck: change {name} went unseen", file=sys.stderr)
                return 1
            checked += 1
    print(f"json_parts_crosscheck: {len(files)} files agree ({len(signed)} signed, "
          f"{sum(1 for w in wants if w['richHash'])} with a rich header), {checked} changes caught")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
