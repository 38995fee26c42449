#!/usr/bin/python3
"""Installs the build into a temporary prefix and checks it as a desktop would.

install_check.py BUILD_DIR SAMPLE   -- cmake --install, then the files, the
    desktop entry (desktop-file-validate), the icons, the manual pages, the
    report tool, and the program started through its desktop entry by GLib's
    launcher (gio launch, as a file manager does) holding SAMPLE open.
install_check.py --deb BUILD_DIR    -- cpack builds the .deb; its control
    data and contents are checked.
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

PE_MIME = "application/x-ms-dos-executable"

EXPECTED_FILES = [
    "bin/vellmark",
    "bin/vellmark-report",
    "share/applications/vellmark.desktop",
    "share/icons/hicolor/scalable/apps/vellmark.svg",
    "share/man/man1/vellmark.1",
    "share/man/man1/vellmark-report.1",
] + [f"share/icons/hicolor/{n}x{n}/apps/vellmark.png" for n in (16, 32, 48, 64, 128, 256)]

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


def check_install(build_dir, sample):
    with tempfile.TemporaryDirectory(prefix="vellmark-install-") as scratch:
        prefix = os.path.join(scratch, "prefix")
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        for name in EXPECTED_FILES:
            check(os.path.isfile(os.path.join(prefix, name)), f"installed {name}")
        for name in ("bin/vellmark", "bin/vellmark-report"):
            check(os.access(os.path.join(prefix, name), os.X_OK), f"{name} is executable")

        desktop = os.path.join(prefix, "share/applications/vellmark.desktop")
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        check(result.returncode == 0 and "error" not in result.stdout.lower(),
              f"desktop-file-validate passes: {result.stdout}{result.stderr}")
        entry = desktop_entry(desktop)
        check(entry.get("Type") == "Application", "Type=Application")
        check(entry.get("Name") == "Vellmark", "Name=Vellmark")
        check(any("\u4e00" <= c <= "\u9fff" for c in entry.get("Name[zh_CN]", "")),
              "Name[zh_CN] is Chinese")
        check(bool(entry.get("Comment")), "a Comment")
        check(entry.get("Exec") == "vellmark %f", "Exec=vellmark %f")
        check(entry.get("Icon") == "vellmark", "Icon=vellmark")
        check(PE_MIME in entry.get("MimeType", "").split(";"), "MimeType lists " + PE_MIME)
        check(entry.get("Categories", "").split(";")[:2] == ["Development", "Utility"],
              "Categories=Development;Utility;")

        for n in (16, 32, 48, 64, 128, 256):
            png = os.path.join(prefix, f"share/icons/hicolor/{n}x{n}/apps/vellmark.png")
            if os.path.isfile(png):
                check(png_size(png) == (n, n), f"{n}x{n} icon is {n} by {n}: {png_size(png)}")

        for page in ("vellmark", "vellmark-report"):
            path = os.path.join(prefix, f"share/man/man1/{page}.1")
            if not os.path.isfile(path):
                continue
            result = subprocess.run(["man", "-l", path], capture_output=True, text=True,
                                    env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
            check(result.returncode == 0 and "NAME" in result.stdout and page in result.stdout,
                  f"man page {page} renders: {result.stderr}")

        # The report tool, installed, on the sample.
        result = subprocess.run([os.path.join(prefix, "bin/vellmark-report"), sample],
                                capture_output=True)
        check(result.returncode == 0 and len(result.stdout) > 0, "installed report tool runs")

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
    pid = None
    loaded = False
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not loaded:
        pid = pid or started_process(program, target)
        loaded = pid is not None and holds_open(pid, target)
        if not loaded:
            time.sleep(0.1)
    if pid is not None:
        os.kill(pid, signal.SIGTERM)
    with open(os.path.join(scratch, "launch.log"), errors="replace") as f:
        said = f.read()
    check(pid is not None, f"the installed program started from its entry: {said}")
    check(loaded, f"the installed program loaded {target}: {said}")


def check_deb(build_dir):
    with tempfile.TemporaryDirectory(prefix="vellmark-deb-") as out:
        subprocess.run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                        "-B", out], check=True, stdout=subprocess.DEVNULL)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        check(len(debs) == 1, f"one .deb: {debs}")
        if not debs:
            return
        deb = os.path.join(out, debs[0])
        fields = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True,
                                check=True).stdout
        control = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line)
        check(control.get("Package") == "vellmark", "Package: vellmark")
        depends = [d.strip().split(" ")[0] for d in control.get("Depends", "").split(",")]
        for needed in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "qt6-qpa-plugins",
                       "fonts-wqy-microhei"):
            check(needed in depends, f"depends on {needed}")
        contents = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                                  check=True).stdout
        for name in EXPECTED_FILES:
            check(f"./usr/{name}" in contents, f"the .deb holds /usr/{name}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--deb":
        check_deb(sys.argv[2])
    elif len(sys.argv) == 3:
        check_install(sys.argv[1], sys.argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
