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
install_check.py --lintian BUILD_DIR  -- cpack builds the .deb and lintian
    checks it: no error and no warning (exit 77, skipped, without lintian).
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

SKIPPED = 77

# The names of a PE file: the shared MIME database's, file(1)'s (which
# xdg-mime asks outside a desktop environment) and the older Windows one.
PE_MIMES = ("application/x-ms-dos-executable", "application/vnd.microsoft.portable-executable",
            "application/x-msdownload")
MAIN_CATEGORIES = {"AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics",
                   "Network", "Office", "Science", "Settings", "System", "Utility"}
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAN_PAGES = ("vellmark", "vellmark-report")

EXPECTED_FILES = [
    "bin/vellmark",
    "bin/vellmark-report",
    "share/applications/vellmark.desktop",
    "share/icons/hicolor/scalable/apps/vellmark.svg",
    "share/doc/vellmark/copyright",
    "share/doc/vellmark/changelog.gz",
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


def check_tree(usr, sample):
    """The installed files under usr (a prefix, or a package's /usr)."""
    for name in EXPECTED_FILES:
        check(os.path.isfile(os.path.join(usr, name)), f"installed {name}")
    for name in ("bin/vellmark", "bin/vellmark-report"):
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

    # The report tool, installed, on the sample.
    result = subprocess.run([os.path.join(usr, "bin/vellmark-report"), sample],
                            capture_output=True)
    check(result.returncode == 0 and len(result.stdout) > 0, "installed report tool runs")
    return desktop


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
        prefix = os.path.join(scratch, "prefix")
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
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
    for needed in ("libc6", "libstdc++6", "libqt6widgets6", "libqt6gui6", "libqt6core6",
                   "qt6-qpa-plugins", "fonts-wqy-microhei"):
        check(needed in depends, f"depends on {needed}: {depends}")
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
        for name in ("bin/vellmark", "bin/vellmark-report"):
            path = os.path.join(usr, name)
            if os.path.isfile(path):
                check(is_dynamic_elf(path), f"{name} is linked dynamically")
        env = desktop_profile(scratch, usr)
        check_mime_defaults(env)
        check_xdg_open(scratch, usr, env, sample)


def check_lintian(build_dir):
    lintian = shutil.which("lintian")
    if lintian is None:
        print("lintian is not installed (Debian package lintian): skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vellmark-lintian-") as scratch:
        deb = build_deb(build_dir, scratch)
        if not deb:
            return 1
        result = subprocess.run([lintian, "--info", "--display-info", deb], capture_output=True,
                                text=True)
        print(result.stdout + result.stderr)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        check(not tags, f"lintian reports no error and no warning: {tags}")
        check(result.returncode == 0, f"lintian ran (exit {result.returncode})")
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--deb":
        check_deb(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "--lintian":
        return check_lintian(sys.argv[2])
    elif len(sys.argv) == 3:
        check_install(sys.argv[1], sys.argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
