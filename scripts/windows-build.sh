#!/bin/sh
# Cross-compiles Tavrin for 64-bit Windows and packs tavrin-windows-x64.zip.
#   scripts/windows-build.sh [BUILD-DIR]     (default build-windows)
# The Windows libraries come from scripts/windows-deps.sh (install-deps.sh windows runs it).
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build-windows}
JOBS=${JOBS:-2}
TRIPLET=x86_64-w64-mingw32

PREFIX=$("$HERE/scripts/windows-deps.sh" --prefix)
cmake -S "$HERE" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$HERE/cmake/mingw-w64-x86_64.cmake" \
    -DTAVRIN_MINGW_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS"

# The archive: the programs, the soft token's three builds, the GOST engine and the DLLs
# that are not linked in (OpenSSL's), all in one folder so that Windows finds them.
STAGE="$BUILD/tavrin-windows-x64"
rm -rf "$STAGE"
mkdir -p "$STAGE"
cp "$BUILD/tavrin.exe" "$STAGE/"
cp "$BUILD/softtoken/softtoken.dll" "$BUILD/softtoken/softtoken_ex.dll" \
   "$BUILD/softtoken/softtoken_nocsr.dll" "$BUILD/softtoken/softtoken-util.exe" "$STAGE/"
cp "$PREFIX/lib/engines-3/gost.dll" "$STAGE/"
cp "$PREFIX"/bin/libcrypto-3-x64.dll "$STAGE/"
cp "$HERE/packaging/windows/README.txt" "$STAGE/"
for f in "$STAGE"/*.exe "$STAGE"/*.dll; do
    $TRIPLET-strip --strip-unneeded "$f"
done

# Every DLL a binary names must be in the folder or be part of Windows itself.
missing=$(for f in "$STAGE"/*.exe "$STAGE"/*.dll; do
    $TRIPLET-objdump -p "$f" | sed -n 's/^\tDLL Name: //p'
done | sort -u | while read -r dll; do
    [ -e "$STAGE/$dll" ] && continue
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
        kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|crypt32.dll|bcrypt.dll|msvcrt.dll|shell32.dll|ole32.dll|gdi32.dll|api-ms-win-*) ;;
        *) echo "$dll" ;;
    esac
done)
if [ -n "$missing" ]; then
    echo "windows-build: the archive lacks DLLs its binaries need: $missing" >&2
    exit 1
fi

ZIP="$(pwd)/tavrin-windows-x64.zip"
rm -f "$ZIP"
(cd "$BUILD" && zip -q -r -X "$ZIP" tavrin-windows-x64)
echo "$ZIP"
