#!/usr/bin/python3
"""Installs the build into a temporary prefix and checks it as a desktop would.

install_check.py BUILD_DIR SAMPLE   -- cmake --install, then the files, the
    desktop entry (desktop-file-validate), the icons, the manual pages, the
    report tool, and the program started through its desktop entry by GLib's
    launcher (gio launch, as a file manager does) holding SAMPLE open.
install_check.py --deb BUILD_DIR SAMPLE  -- cpack builds the .deb; its control
    data are checked, it is unpacked into a scratch root (dpkg-deb -x) and its
    files checked there; its desktop entry, in a scratch XDG_DATA_HOME, is the
    default of the PE types for xdg-mime and gio, and xdg-open on SAMPLE
    starts the package's program on it.
install_check.py --lintian BUILD_DIR [--hardened]  -- cpack builds the .deb
    and lintian checks it: no error and no warning, and in a hardened build
    no hardening tag of any level (exit 77, skipped, without lintian).
install_check.py --hardening BUILD_DIR [--hardened]  -- the programs,
    installed and in the package, carry Debian's hardening, read from their
    ELF headers with readelf: a position-independent executable, full RELRO,
    the stack protector and fortified C library calls (exit 77, skipped,
    without --hardened: the sanitizer and fuzz builds are not hardened).
install_check.py --man-examples BUILD_DIR SAMPLES_DIR  -- the manual page of
    the installed report tool rendered as man shows it, its jq example copied
    from there and run on the samples' DLLs (exit 77, skipped, without jq).
install_check.py --appstream BUILD_DIR  -- the installed AppStream metainfo
    file passes appstreamcli validate (exit 77, skipped, without appstreamcli).
"""

import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from xml.etree import ElementTree

SKIPPED = 77

# The names of a PE file: the shared MIME database's, file(1)'s (which
# xdg-mime asks outside a desktop environment) and the older Windows one.
PE_MIMES = ("application/x-ms-dos-executable", "application/vnd.microsoft.portable-executable",
            "application/x-msdownload")
MAIN_CATEGORIES = {"AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics",
                   "Network", "Office", "Science", "Settings", "System", "Utility"}
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAN_PAGES = ("vellmark", "vellmark-report")
# The report tool's JSON lines come from a program of its own, which it
# starts from its place beside the tool's.
JSON_PROGRAM = "libexec/vellmark/vellmark-report-json"
COMMANDS = ("bin/vellmark", "bin/vellmark-report")
PROGRAMS = (*COMMANDS, JSON_PROGRAM)

EXPECTED_FILES = [
    *PROGRAMS,
    "share/applications/vellmark.desktop",
    "share/icons/hicolor/scalable/apps/vellmark.svg",
    "share/doc/vellmark/copyright",
    "share/doc/vellmark/changelog.gz",
    "share/doc/vellmark/report-tool.md.gz",
    "share/doc/vellmark/json-schema.md.gz",
] + [f"share/man/man1/{page}.1.gz" for page in MAN_PAGES] + [
    f"share/icons/hicolor/{n}x{n}/apps/vellmark.png" for n in (16, 32, 48, 64, 128, 256)]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def desktop_entry(path):
    """The [Desktop Entry] group as a dict (keys with their locale suffix)."""
    values = {}
    group = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                values[key.strip()] = value.strip()
    return values


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def started_process(program, target):
    """The pid of the process running program with target on its command line."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") != program:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if target.encode() in f.read():
                    return int(pid)
        except OSError:
            continue
    return None


def holds_open(pid, target):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == target
                   for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def stop_once_loaded(program, target, seconds, starter_running=lambda: True):
    """Waits until a process of program holds target open, then stops it.
    Gives up after seconds, or once nothing started and the starter ended.
    Returns the process's pid (None if none started) and whether it loaded."""
    pid = None
    loaded = False
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not loaded and (pid or starter_running()):
        pid = pid or started_process(program, target)
        loaded = pid is not None and holds_open(pid, target)
        if not loaded:
            time.sleep(0.1)
    if pid is not None:
        os.kill(pid, signal.SIGTERM)
    return pid, loaded


def release():
    """The version and the date (YYYY-MM-DD) of the changelog's first entry."""
    with open(os.path.join(SOURCE_DIR, "packaging/changelog"), encoding="utf-8") as f:
        text = f.read()
    version = re.match(r"vellmark \(([^)]+)\) ", text).group(1)
    trailer = re.search(r"^ -- .+>  \w{3}, (\d{1,2}) (\w{3}) (\d{4}) ", text, re.M)
    month = "JanFebMarAprMayJunJulAugSepOctNovDec".index(trailer.group(2)) // 3 + 1
    return version, f"{trailer.group(3)}-{month:02}-{int(trailer.group(1)):02}"


def gunzip_checked(path, what):
    """The bytes of a gzip file made the Debian way: best compression, no timestamp."""
    with open(path, "rb") as f:
        head = f.read(10)
    check(head[:2] == b"\x1f\x8b", f"{what} is gzip-compressed")
    check(head[4:8] == b"\0\0\0\0", f"{what} carries no timestamp (gzip -n)")
    check(head[8] == 2, f"{what} is compressed with -9")
    with gzip.open(path, "rb") as f:
        return f.read()


def readelf(path, *options):
    return subprocess.run(["readelf", "--wide", *options, path], capture_output=True, text=True,
                          check=True, env=dict(os.environ, LC_ALL="C")).stdout


def imported_functions(path):
    """The names of the functions the ELF file at path takes from shared libraries."""
    names = set()
    for line in readelf(path, "--dyn-syms").splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[3] == "FUNC" and fields[6] == "UND":
            names.add(fields[7].split("@", 1)[0])
    return names


def missing_hardening(path):
    """What of Debian's hardening the ELF program at path lacks (an empty list when none)."""
    dynamic = readelf(path, "--dynamic")
    flags_1 = re.search(r"\(FLAGS_1\)\s+Flags:(.*)$", dynamic, re.M)
    flags_1 = flags_1.group(1).split() if flags_1 else []
    flags = re.search(r"\(FLAGS\)\s+(.*)$", dynamic, re.M)
    flags = flags.group(1).split() if flags else []
    missing = []
    if not re.search(r"^\s*Type:\s+DYN\b", readelf(path, "--file-header"), re.M) \
            or "PIE" not in flags_1:
        missing.append("PIE (ELF type DYN, DF_1_PIE)")
    if not re.search(r"^\s*GNU_RELRO\s", readelf(path, "--program-headers"), re.M):
        missing.append("RELRO (a GNU_RELRO segment)")
    if "(BIND_NOW)" not in dynamic and "BIND_NOW" not in flags and "NOW" not in flags_1:
        missing.append("BIND_NOW (full RELRO)")
    imported = imported_functions(path)
    if "__stack_chk_fail" not in imported:
        missing.append("the stack protector (__stack_chk_fail)")
    if not any(re.fullmatch(r"__\w+_chk", n) and n != "__stack_chk_fail" for n in imported):
        missing.append("fortified calls (__*_chk)")
    return missing


def check_hardened(usr, what):
    for name in PROGRAMS:
        path = os.path.join(usr, name)
        check(os.path.isfile(path), f"{what} holds {name}")
        if os.path.isfile(path):
            missing = missing_hardening(path)
            check(not missing, f"{what}: {name} is hardened; it lacks {missing}")


def check_tree(usr, sample):
    """The installed files under usr (a prefix, or a package's /usr)."""
    for name in EXPECTED_FILES:
        check(os.path.isfile(os.path.join(usr, name)), f"installed {name}")
    for name in PROGRAMS:
        check(os.access(os.path.join(usr, name), os.X_OK), f"{name} is executable")

    desktop = os.path.join(usr, "share/applications/vellmark.desktop")
    result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    # Hints are printed too: the entry is to pass without a single line.
    check(result.returncode == 0 and not result.stdout.strip(),
          f"desktop-file-validate passes without a hint: {result.stdout}{result.stderr}")
    entry = desktop_entry(desktop)
    check(entry.get("Type") == "Application", "Type=Application")
    check(entry.get("Name") == "Vellmark", "Name=Vellmark")
    check(any("\u4e00" <= c <= "\u9fff" for c in entry.get("Name[zh_CN]", "")),
          "Name[zh_CN] is Chinese")
    check(bool(entry.get("Comment")), "a Comment")
    check(entry.get("Exec") == "vellmark %f", "Exec=vellmark %f")
    check(entry.get("Icon") == "vellmark", "Icon=vellmark")
    mimes = entry.get("MimeType", "").split(";")
    for mime in PE_MIMES:
        check(mime in mimes, "MimeType lists " + mime)
    categories = [c for c in entry.get("Categories", "").split(";") if c]
    check([c for c in categories if c in MAIN_CATEGORIES] == ["Development"],
          f"one main category, Development: {categories}")

    for n in (16, 32, 48, 64, 128, 256):
        png = os.path.join(usr, f"share/icons/hicolor/{n}x{n}/apps/vellmark.png")
        if os.path.isfile(png):
            check(png_size(png) == (n, n), f"{n}x{n} icon is {n} by {n}: {png_size(png)}")

    version, date = release()
    for page in MAN_PAGES:
        path = os.path.join(usr, f"share/man/man1/{page}.1.gz")
        if not os.path.isfile(path):
            continue
        text = gunzip_checked(path, f"man page {page}").decode("utf-8")
        th = text.splitlines()[0]
        check(th == f'.TH {page.upper()} 1 "{date}" "Vellmark {version}" "User Commands"',
              f"man page {page} carries the release's date {date} and version {version}: {th}")
        result = subprocess.run(["man", "-l", path], capture_output=True, text=True,
                                env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        check(result.returncode == 0 and "NAME" in result.stdout and page in result.stdout,
              f"man page {page} renders: {result.stderr}")

    doc = os.path.join(usr, "share/doc/vellmark")
    if os.path.isfile(os.path.join(doc, "changelog.gz")):
        changelog = gunzip_checked(os.path.join(doc, "changelog.gz"), "the changelog")
        check(changelog.startswith(f"vellmark ({version}) ".encode()),
              f"the changelog opens with version {version}")
    if os.path.isfile(os.path.join(doc, "copyright")):
        check_copyright(os.path.join(doc, "copyright"))
    if os.path.isfile(os.path.join(doc, "report-tool.md.gz")):
        shipped = gunzip_checked(os.path.join(doc, "report-tool.md.gz"), "the report tool's page")
        with open(os.path.join(SOURCE_DIR, "docs/report-tool.md"), "rb") as f:
            check(shipped == f.read(), "the report tool's page is docs/report-tool.md")
        check(b"\n## JSON Lines\n" in shipped, "the report tool's page holds the JSON schema")
    if os.path.isfile(os.path.join(doc, "json-schema.md.gz")):
        shipped = gunzip_checked(os.path.join(doc, "json-schema.md.gz"), "the JSON schema")
        with open(os.path.join(SOURCE_DIR, "docs/json-schema.md"), "rb") as f:
            check(shipped == f.read(), "the JSON schema shipped is docs/json-schema.md")
        check(b"schemaVersion" in shipped, "the JSON schema names its version")
    check_metainfo(usr, entry)

    # The report tool, installed, on the sample.
    result = subprocess.run([os.path.join(usr, "bin/vellmark-report"), sample],
                            capture_output=True)
    check(result.returncode == 0 and len(result.stdout) > 0, "installed report tool runs")
    result = subprocess.run([os.path.join(usr, "bin/vellmark-report"), "--json", sample],
                            capture_output=True)
    check(result.returncode == 0 and result.stdout.startswith(b'{"schemaVersion":'),
          f"installed report tool writes JSON through {JSON_PROGRAM}: {result.stderr}")
    return desktop


APPSTREAM_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def metainfo_files(usr):
    folder = os.path.join(usr, "share/metainfo")
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)) if os.path.isdir(folder) \
        else []


def check_metainfo(usr, entry):
    """The AppStream metainfo file: one, named by its id, describing the
    desktop entry, the programs, the PE types and the changelog's release."""
    files = metainfo_files(usr)
    check(len(files) == 1, f"one AppStream metainfo file in share/metainfo: {files}")
    if len(files) != 1:
        return
    root = ElementTree.parse(files[0]).getroot()
    cid = root.findtext("id", "")
    check(root.tag == "component" and root.get("type") == "desktop-application",
          "the metainfo describes a desktop application")
    check(os.path.basename(files[0]) == cid + ".metainfo.xml",
          f"the metainfo file is named by its id {cid!r}: {files[0]}")
    launchables = [(e.get("type"), e.text) for e in root.findall("launchable")]
    check(launchables == [("desktop-id", "vellmark.desktop")],
          f"the metainfo launches the desktop entry: {launchables}")
    untranslated = {e.tag: e.text for e in root if e.get(APPSTREAM_LANG) is None}
    check(untranslated.get("name") == entry.get("Name"), "the metainfo's name is the entry's")
    check(untranslated.get("summary") == entry.get("Comment"),
          "the metainfo's summary is the entry's Comment")
    binaries = sorted(e.text for e in root.iterfind("provides/binary"))
    check(binaries == sorted(os.path.basename(p) for p in COMMANDS),
          f"the metainfo names both commands: {binaries}")
    mediatypes = sorted(e.text for e in root.iterfind("provides/mediatype"))
    check(mediatypes == sorted(PE_MIMES), f"the metainfo names the PE types: {mediatypes}")
    releases = [(e.get("version"), e.get("date")) for e in root.iterfind("releases/release")]
    check(releases[:1] == [release()],
          f"the metainfo's latest release is the changelog's {release()}: {releases}")


def check_copyright(path):
    """A machine-readable copyright file whose licence is the MIT text of LICENSE."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    paragraphs = [p for p in text.split("\n\n") if p.strip()]
    check(paragraphs[0].startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
        "the copyright file names its machine-readable format")
    check(re.search(r"^Files: \*\nCopyright: 2026 The Vellmark developers\nLicense: Expat$",
                    text, re.M) is not None, "the copyright file covers every file, Expat (MIT)")
    licence = next((p for p in paragraphs if p.startswith("License: Expat\n")), "")
    # The licence text of the file: its lines without the leading blank, "."
    # for an empty line.
    body = [line[1:] for line in licence.splitlines()[1:]]
    body = ["" if line == "." else line for line in body]
    with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as f:
        mit = f.read().split("\n\n", 2)[2].strip()  # after the title and the copyright line
    check("\n".join(body).strip() == mit, "the copyright file's licence text is LICENSE's")


def check_install(build_dir, sample):
    with tempfile.TemporaryDirectory(prefix="vellmark-install-") as scratch:
        prefix = installed(build_dir, scratch)
        desktop = check_tree(prefix, sample)
        check_started_from_entry(scratch, prefix, desktop, sample)


def check_started_from_entry(scratch, prefix, desktop, sample):
    """The program that a file manager starts from the entry loads the file."""
    folder = os.path.join(scratch, "My Files")
    os.mkdir(folder)
    target = os.path.join(folder, "a sample.exe")
    shutil.copyfile(sample, target)
    program = os.path.realpath(os.path.join(prefix, "bin/vellmark"))
    env = dict(os.environ,
               PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", ""),
               QT_QPA_PLATFORM="offscreen",
               XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               XDG_DATA_HOME=os.path.join(scratch, "data"))
    # The started program outlives gio: its output goes to a file, never to
    # a pipe that closes when gio ends.
    with open(os.path.join(scratch, "launch.log"), "wb") as log:
        result = subprocess.run(["gio", "launch", desktop, target], env=env, stdout=log,
                                stderr=log, stdin=subprocess.DEVNULL, timeout=60)
    check(result.returncode == 0, "gio launch ran the entry")
    pid, loaded = stop_once_loaded(program, target, 15)
    with open(os.path.join(scratch, "launch.log"), errors="replace") as f:
        said = f.read()
    check(pid is not None, f"the installed program started from its entry: {said}")
    check(loaded, f"the installed program loaded {target}: {said}")


def build_deb(build_dir, out):
    subprocess.run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out],
                   check=True, stdout=subprocess.DEVNULL)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    check(len(debs) == 1, f"one .deb: {debs}")
    return os.path.join(out, debs[0]) if debs else None


def relations(field):
    """A Depends-like field as its relations, each the list of its alternatives' names."""
    return [[alt.strip().split(" ")[0] for alt in dep.split("|")] for dep in field.split(",")
            if dep.strip()]


def package_names(field):
    """The package names of a Depends-like field, alternatives included."""
    return [alt.strip().split(" ")[0] for dep in field.split(",") for alt in dep.split("|")
            if alt.strip()]


def check_control(deb):
    fields = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True,
                            check=True).stdout
    control = {}
    key = None
    for line in fields.splitlines():
        if line.startswith(" ") and key:
            control[key] += "\n" + line
        elif ": " in line:
            key, value = line.split(": ", 1)
            control[key] = value
    check(control.get("Package") == "vellmark", "Package: vellmark")
    check(control.get("Version") == release()[0], f"Version is the changelog's: {control}")
    depends = package_names(control.get("Depends", ""))
    check(len(depends) == len(set(depends)), f"Depends names each package once: {depends}")
    # libssl3 holds the libcrypto the JSON lines' program links.
    for needed in ("libc6", "libstdc++6", "libqt6widgets6", "libqt6gui6", "libqt6core6",
                   "qt6-qpa-plugins", "libssl3"):
        check(needed in depends, f"depends on {needed}: {depends}")
    # Either CJK font has the Chinese captions.
    fonts = ["fonts-wqy-microhei", "fonts-noto-cjk"]
    check(fonts in relations(control.get("Depends", "")),
          f"depends on {' | '.join(fonts)}: {control.get('Depends')}")
    check("qt6-translations-l10n" in package_names(control.get("Recommends", "")),
          "recommends qt6-translations-l10n")
    description = control.get("Description", "").splitlines()
    check(len(description) > 1, "an extended description")
    for line in description:
        check(len(line) <= 80, f"the description line fits in 80 columns: {line!r}")


def is_dynamic_elf(path):
    """True for an ELF program that asks for a dynamic loader (a PT_INTERP header)."""
    with open(path, "rb") as f:
        elf = f.read(64)
        if elf[:4] != b"\x7fELF" or elf[4] != 2:
            return False
        phoff, = struct.unpack_from("<Q", elf, 32)
        phentsize, phnum = struct.unpack_from("<HH", elf, 54)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    return any(struct.unpack_from("<I", table, i * phentsize)[0] == 3 for i in range(phnum))


def desktop_profile(scratch, usr):
    """A desktop user's environment in scratch, with the package's entry as
    the user's own and no desktop environment's rules: xdg-utils and GLib
    then go by the desktop entries' MimeType and nothing else."""
    data = os.path.join(scratch, "data")
    apps = os.path.join(data, "applications")
    os.makedirs(apps)
    shutil.copy(os.path.join(usr, "share/applications/vellmark.desktop"), apps)
    subprocess.run(["update-desktop-database", apps], check=True)
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                        "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP", "BROWSER")}
    env.update(HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=data,
               XDG_DATA_DIRS="/usr/share", XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               XDG_CONFIG_DIRS=os.path.join(scratch, "etc-xdg"),
               PATH=os.path.join(usr, "bin") + os.pathsep + os.environ.get("PATH", ""),
               QT_QPA_PLATFORM="offscreen")
    os.makedirs(env["HOME"])
    return env


def check_mime_defaults(env):
    for mime in PE_MIMES:
        result = subprocess.run(["xdg-mime", "query", "default", mime], capture_output=True,
                                text=True, env=env)
        check(result.stdout.strip() == "vellmark.desktop",
              f"xdg-mime: the default for {mime} is vellmark.desktop: {result.stdout}"
              f"{result.stderr}")
        result = subprocess.run(["gio", "mime", mime], capture_output=True, text=True, env=env)
        first = (result.stdout.splitlines() or [""])[0]
        check(result.returncode == 0 and first.endswith(": vellmark.desktop"),
              f"gio: the default for {mime} is vellmark.desktop: {result.stdout}{result.stderr}")


def check_xdg_open(scratch, usr, env, sample):
    """xdg-open, outside a desktop environment, starts the package's program on a PE file."""
    target = os.path.join(scratch, "Downloads", "a sample.exe")
    os.makedirs(os.path.dirname(target))
    shutil.copyfile(sample, target)
    program = os.path.realpath(os.path.join(usr, "bin/vellmark"))
    # xdg-open asks for a display before it looks at desktop entries; the
    # program itself draws offscreen and never connects to it.
    env = dict(env, DISPLAY=":199")
    with open(os.path.join(scratch, "xdg-open.log"), "wb") as log:
        opener = subprocess.Popen(["xdg-open", target], env=env, stdout=log, stderr=log,
                                  stdin=subprocess.DEVNULL)
        pid, loaded = stop_once_loaded(program, target, 20, lambda: opener.poll() is None)
        # xdg-open waits for the program it started.
        try:
            opener.wait(timeout=20)
        except subprocess.TimeoutExpired:
            opener.kill()
            opener.wait()
    with open(os.path.join(scratch, "xdg-open.log"), errors="replace") as f:
        said = f.read()
    check(pid is not None, f"xdg-open started the package's program: {said}")
    check(loaded, f"the program xdg-open started loaded {target}: {said}")


def check_deb(build_dir, sample):
    with tempfile.TemporaryDirectory(prefix="vellmark-deb-") as scratch:
        deb = build_deb(build_dir, scratch)
        if not deb:
            return
        check_control(deb)
        root = os.path.join(scratch, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        usr = os.path.join(root, "usr")
        check_tree(usr, sample)
        for name in PROGRAMS:
            path = os.path.join(usr, name)
            if os.path.isfile(path):
                check(is_dynamic_elf(path), f"{name} is linked dynamically")
        env = desktop_profile(scratch, usr)
        check_mime_defaults(env)
        check_xdg_open(scratch, usr, env, sample)


NOT_HARDENED = ("the build is not hardened (VELLMARK_SANITIZE, VELLMARK_FUZZ or "
                "VELLMARK_HARDEN=OFF)")


def check_hardening(build_dir, hardened):
    """The programs, installed and in the package, as readelf sees them."""
    if not hardened:
        print(NOT_HARDENED + ": skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vellmark-hardening-") as scratch:
        check_hardened(installed(build_dir, scratch), "the install")
        deb = build_deb(build_dir, scratch)
        if deb:
            root = os.path.join(scratch, "root")
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            check_hardened(os.path.join(root, "usr"), "the package")
    return 1 if failures else 0


def check_lintian(build_dir, hardened):
    lintian = shutil.which("lintian")
    if lintian is None:
        print("lintian is not installed (Debian package lintian): skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vellmark-lintian-") as scratch:
        deb = build_deb(build_dir, scratch)
        if not deb:
            return 1
        # Every level shown (the hardening tags are mostly infos), every tag
        # of each kind, not the first few.
        result = subprocess.run([lintian, "--info", "--display-info", "--pedantic",
                                 "--display-experimental", "--tag-display-limit", "0", deb],
                                capture_output=True, text=True)
        print(result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        tags = [line for line in lines if re.match(r"^[EW]: ", line)]
        check(not tags, f"lintian reports no error and no warning: {tags}")
        hardening = [line for line in lines if re.match(r"^[A-Z]: [^:]+: hardening-", line)]
        if hardened:
            check(not hardening, f"lintian reports no hardening tag: {hardening}")
        else:
            print(NOT_HARDENED + ": lintian's hardening tags are not checked")
        check(result.returncode == 0, f"lintian ran (exit {result.returncode})")
    return 1 if failures else 0


def installed(build_dir, scratch):
    prefix = os.path.join(scratch, "prefix")
    subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    return prefix


def rendered_page(path):
    """The manual page at path as man shows it on an 80-column UTF-8
    terminal, as plain text (man drops the bold and the underlining when
    its output is no terminal)."""
    env = dict(os.environ, MANPAGER="cat", MANWIDTH="80", LC_ALL="C.UTF-8")
    env.pop("MAN_KEEP_FORMATTING", None)
    result = subprocess.run(["man", "-l", path], capture_output=True, text=True, env=env)
    check(result.returncode == 0, f"man renders {path}: {result.stderr}")
    return result.stdout


def page_section(text, title):
    """The lines of a rendered manual page's section, up to the next heading."""
    lines = text.splitlines()
    if title not in lines:
        return []
    start = lines.index(title) + 1
    end = next((i for i in range(start, len(lines)) if lines[i] and not lines[i][0].isspace()),
               len(lines))
    return lines[start:end]


def link_time(path):
    """The COFF header's TimeDateStamp of the PE file at path."""
    with open(path, "rb") as f:
        data = f.read(4096)
    at, = struct.unpack_from("<I", data, 0x3C)
    return struct.unpack_from("<I", data, at + 8)[0]


def check_man_examples(build_dir, samples):
    """The jq example of vellmark-report(1), copied from the page as man
    shows it, run in a folder of DLLs: it prints each DLL's link time."""
    if shutil.which("jq") is None:
        print("jq is not installed (Debian package jq): skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vellmark-man-") as scratch:
        prefix = installed(build_dir, scratch)
        text = rendered_page(os.path.join(prefix, "share/man/man1/vellmark-report.1.gz"))
        examples = [line.strip() for line in page_section(text, "EXAMPLES") if "| jq " in line]
        check(len(examples) == 1, f"one jq example in EXAMPLES: {examples}")
        if len(examples) != 1:
            return 1
        folder = os.path.join(scratch, "a folder")
        os.mkdir(folder)
        for name in os.listdir(samples):
            if name.endswith(".dll") or name == "hello.exe":
                shutil.copy(os.path.join(samples, name), folder)
        # The samples were linked at one moment: a copy with a link time of
        # its own tells the DLLs' lines apart.
        with open(os.path.join(samples, "vmsample.dll"), "rb") as f:
            other = bytearray(f.read())
        struct.pack_into("<I", other, struct.unpack_from("<I", other, 0x3C)[0] + 8, 0x5F5E1009)
        with open(os.path.join(folder, "其他 other.dll"), "wb") as f:
            f.write(other)
        dlls = sorted(f for f in os.listdir(folder) if f.endswith(".dll"))
        env = dict(os.environ, LC_ALL="C.UTF-8",
                   PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", ""))
        result = subprocess.run(["sh", "-c", examples[0]], cwd=folder, env=env,
                                capture_output=True, text=True)
        expected = sorted(f"{name} {link_time(os.path.join(folder, name))}" for name in dlls)
        check(result.returncode == 0 and not result.stderr,
              f"the example runs: {examples[0]!r}: exit {result.returncode}: {result.stderr}")
        check(sorted(result.stdout.splitlines()) == expected,
              f"the example prints each DLL's link time {expected}: {result.stdout!r}")
    return 1 if failures else 0


def check_appstream(build_dir):
    appstreamcli = shutil.which("appstreamcli")
    if appstreamcli is None:
        print("appstreamcli is not installed (Debian package appstream): skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vellmark-appstream-") as scratch:
        files = metainfo_files(installed(build_dir, scratch))
        check(len(files) == 1, f"one AppStream metainfo file in share/metainfo: {files}")
        for path in files:
            result = subprocess.run([appstreamcli, "validate", "--no-net", "--pedantic", path],
                                    capture_output=True, text=True)
            print(result.stdout + result.stderr)
            problems = [line for line in result.stdout.splitlines()
                        if re.match(r"^[EW]: ", line)]
            check(result.returncode == 0 and not problems,
                  f"appstreamcli validate passes {path} (exit {result.returncode}): {problems}")
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--deb":
        check_deb(sys.argv[2], sys.argv[3])
    elif len(sys.argv) in (3, 4) and sys.argv[1] in ("--lintian", "--hardening") \
            and sys.argv[3:] in ([], ["--hardened"]):
        run = check_lintian if sys.argv[1] == "--lintian" else check_hardening
        return run(sys.argv[2], sys.argv[3:] == ["--hardened"])
    elif len(sys.argv) == 4 and sys.argv[1] == "--man-examples":
        return check_man_examples(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "--appstream":
        return check_appstream(sys.argv[2])
    elif len(sys.argv) == 3:
        check_install(sys.argv[1], sys.argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
