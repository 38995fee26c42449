#!/bin/sh
# Builds the sample PE32 files of this directory from src/ with Debian's
# i686 MinGW-w64 cross toolchain (package gcc-mingw-w64-i686):
#   hello.exe     console program importing by name from kernel32, msvcrt, user32
#   vmsample.dll  DLL exporting by name and by ordinal only (NONAME)
#   ordinals.exe  console program importing from vmsample.dll by ordinal and by name
#   window.exe    GUI program (subsystem 2) with resources and an extra section
# and the PE32+ ones with the x86-64 toolchain (gcc-mingw-w64-x86-64):
#   hello64.exe      console program importing by name, as hello.exe
#   vmsample64.dll   vmsample.dll as a 64-bit DLL, image base above 4 GiB
#   ordinals64.exe   ordinals.exe importing from vmsample64.dll (64-bit thunks)
# and, linked by LLVM's lld (packages clang, lld and llvm) against import
# libraries made by llvm-dlltool, two programs that delay-load vmsample:
#   delayload.exe    ordinals.c delay-loading vmsample.dll (PE32)
#   delayload64.exe  the same delay-loading vmsample64.dll (PE32+)
# (binutils' ld writes no delay import directory entry: lld does).
# The outputs replace the files next to this script.
set -eu

HOST=${HOST:-i686-w64-mingw32}
CC=${CC:-$HOST-gcc}
DLLTOOL=${DLLTOOL:-$HOST-dlltool}
WINDRES=${WINDRES:-$HOST-windres}
HOST64=${HOST64:-x86_64-w64-mingw32}
CC64=${CC64:-$HOST64-gcc}
DLLTOOL64=${DLLTOOL64:-$HOST64-dlltool}
CLANG=${CLANG:-clang}
LLVM_DLLTOOL=${LLVM_DLLTOOL:-llvm-dlltool}

# The linker takes the PE time stamp from SOURCE_DATE_EPOCH, so a rebuild
# with the same toolchain gives the same bytes. 0x65A5B400 = 2024-01-15.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1705358336}
export SOURCE_DATE_EPOCH

here=$(cd "$(dirname "$0")" && pwd)
src=$here/src
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in "$CC" "$DLLTOOL" "$WINDRES" "$CC64" "$DLLTOOL64" "$CLANG" "$LLVM_DLLTOOL" ld.lld; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "build.sh: $tool not found" \
            "(apt-get install gcc-mingw-w64-i686 gcc-mingw-w64-x86-64 clang lld llvm)" >&2
        exit 1
    }
done

# Small and stripped; the C runtime stays the system msvcrt.dll, so nothing
# large is linked in statically: __USE_MINGW_ANSI_STDIO=0 keeps printf from
# pulling in MinGW's own formatter. -ffile-prefix-map keeps build paths out.
CFLAGS="-Os -s -Wall -Wextra -D__USE_MINGW_ANSI_STDIO=0 -ffile-prefix-map=$here=."

# hello.exe
"$CC" $CFLAGS -o "$work/hello.exe" "$src/hello.c" -luser32

# vmsample.dll, exports as vmsample.def lists them, and its import library.
# The import library comes from dlltool reading the same .def, so that the
# NONAME entries are imported by ordinal. The image base is fixed: by default
# the linker derives it from the output path, which is a fresh temporary one.
"$CC" $CFLAGS -shared -Wl,--image-base=0x6A400000 -o "$work/vmsample.dll" \
    "$src/vmsample.c" "$src/vmsample.def"
"$DLLTOOL" --input-def "$src/vmsample.def" --dllname vmsample.dll \
    --output-lib "$work/libvmsample.a"

# ordinals.exe, linked against that import library.
"$CC" $CFLAGS -o "$work/ordinals.exe" "$src/ordinals.c" "$work/libvmsample.a"

# window.exe: GUI subsystem, string table and version resource.
"$WINDRES" -I"$src" -O coff -o "$work/window.res.o" "$src/window.rc"
"$CC" $CFLAGS -mwindows -o "$work/window.exe" "$src/window.c" "$work/window.res.o"

# The PE32+ samples. vmsample64.dll's image base, 1A6400000, has bits in
# both halves of the 64-bit field.
"$CC64" $CFLAGS -o "$work/hello64.exe" "$src/hello64.c" -luser32
"$CC64" $CFLAGS -shared -Wl,--image-base=0x1A6400000 -o "$work/vmsample64.dll" \
    "$src/vmsample.c" "$src/vmsample64.def"
"$DLLTOOL64" --input-def "$src/vmsample64.def" --dllname vmsample64.dll \
    --output-lib "$work/libvmsample64.a"
"$CC64" $CFLAGS -o "$work/ordinals64.exe" "$src/ordinals.c" "$work/libvmsample64.a"

# The delay-loading programs: ordinals.c compiled by the MinGW compiler,
# linked by lld with the MinGW runtime (which has the delay-load helper)
# and an import library in the short form lld delay-loads from. lld takes
# no time stamp from SOURCE_DATE_EPOCH: it is given as a link option.
delayload() { # host dll def suffix
    "$1-gcc" $CFLAGS -c -o "$work/delayload$4.o" "$src/ordinals.c"
    "$LLVM_DLLTOOL" -m "$( [ "$1" = "$HOST" ] && echo i386 || echo i386:x86-64 )" \
        -d "$src/$3" -D "$2" -l "$work/libdelay$4.a"
    "$CLANG" --target="$1" -fuse-ld=lld -s -L"$(dirname "$("$1-gcc" -print-libgcc-file-name)")" \
        -o "$work/delayload$4.exe" "$work/delayload$4.o" "$work/libdelay$4.a" \
        -Wl,--delayload="$2" -Wl,-Xlink=-timestamp:"$SOURCE_DATE_EPOCH"
}
delayload "$HOST" vmsample.dll vmsample.def ""
delayload "$HOST64" vmsample64.dll vmsample64.def 64

for f in hello.exe vmsample.dll ordinals.exe window.exe hello64.exe vmsample64.dll ordinals64.exe \
    delayload.exe delayload64.exe; do
    cp "$work/$f" "$here/$f"
done
ls -l "$here"/*.exe "$here"/*.dll
