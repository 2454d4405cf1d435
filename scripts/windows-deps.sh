#!/bin/sh
# Builds the Windows (x86_64 mingw-w64) libraries Tavrin links against, from Debian's own
# source packages: OpenSSL 3 (shared, so the GOST engine DLL and the programs share one
# libcrypto), the GOST engine, libzip and jansson (static). zlib comes from
# libz-mingw-w64-dev. Nothing is fetched from anywhere but Debian's mirrors.
#
# The result is kept in a cache folder outside the checkout, one subfolder per set of pinned
# versions; a complete subfolder is reused without asking any mirror. Prints the prefix.
#
#   scripts/windows-deps.sh            build when missing, print the prefix
#   scripts/windows-deps.sh --prefix   print the prefix only (fails when it is not built)
set -eu

# Debian source versions. When a pinned version has left the mirror, the newest one there is
# built instead (with a warning) and recorded in the cache's "versions" file.
OPENSSL_VERSION=3.0.17-1~deb12u2
GOST_VERSION=3.0.1-2
LIBZIP_VERSION=1.7.3-1
JANSSON_VERSION=2.14-2

HERE=$(cd "$(dirname "$0")/.." && pwd)
TOOLCHAIN="$HERE/cmake/mingw-w64-x86_64.cmake"
PATCHES="$HERE/scripts/windows-patches"
TRIPLET=x86_64-w64-mingw32
JOBS=${JOBS:-2}

# The cache key holds the pinned versions and a hash of everything the recipe reads (this
# script, the toolchain file, the patches): any change to the recipe builds into a new folder,
# so a cache can never stand in for a recipe that no longer works, and no step reuses the
# output of another recipe.
RECIPE=$(cat "$HERE/scripts/windows-deps.sh" "$TOOLCHAIN" "$PATCHES"/*.patch | sha256sum | cut -c1-16)
CACHE_ROOT=${TAVRIN_MINGW_CACHE:-/var/cache/tavrin-mingw}
KEY="openssl_${OPENSSL_VERSION}-gost_${GOST_VERSION}-libzip_${LIBZIP_VERSION}-jansson_${JANSSON_VERSION}-${RECIPE}"
KEY=$(printf '%s' "$KEY" | tr '~+:' '___')
TOP="$CACHE_ROOT/$KEY"
PREFIX="$TOP/prefix"

if [ -f "$TOP/complete" ]; then
    echo "$PREFIX"
    exit 0
fi
if [ "${1:-}" = "--prefix" ]; then
    echo "windows-deps: no complete build in $TOP; run scripts/windows-deps.sh" >&2
    exit 1
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO mkdir -p "$CACHE_ROOT"
[ -w "$CACHE_ROOT" ] || $SUDO chown "$(id -u):$(id -g)" "$CACHE_ROOT"

# One build at a time: a second caller waits and then finds the finished cache.
exec 9>"$CACHE_ROOT/.lock"
flock 9
if [ -f "$TOP/complete" ]; then
    echo "$PREFIX"
    exit 0
fi

log() { echo "windows-deps: $*" >&2; }
run() { nice -n 19 "$@"; }

# A build cut short resumes: each finished step leaves a stamp ("NAME.done").
mkdir -p "$TOP/src" "$PREFIX"
# Everything but the final folder name goes to stderr: callers read the prefix from stdout.
exec 3>&1 1>&2

# apt-get source needs a deb-src entry; it is added for the duration of the download only.
SRC_LIST=/etc/apt/sources.list.d/tavrin-windows-deps-src.sources
cleanup() { $SUDO rm -f "$SRC_LIST"; }
trap cleanup EXIT INT TERM
cat <<'EOF' | $SUDO tee "$SRC_LIST" >/dev/null
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
log "reading Debian's source lists"
$SUDO apt-get update -qq -o DPkg::Lock::Timeout=600

# fetch PACKAGE VERSION: unpacks the Debian source (patches applied) and prints its folder.
fetch() {
    version=$2
    if ! apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $version"; then
        newest=$(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1)
        [ -n "$newest" ] || { log "no Debian source for $1"; exit 1; }
        log "WARNING: $1 $version is no longer on the mirror; building $newest"
        version=$newest
    fi
    upstream=$(printf '%s' "$version" | sed 's/^[0-9]*://; s/-[^-]*$//')
    dir="$TOP/src/$1-$upstream"
    if [ -f "$TOP/src/$1.unpacked" ]; then
        echo "$dir"
        return
    fi
    if (cd "$TOP/src" && apt-get source -qq -o APT::Sandbox::User=root "$1=$version" >/dev/null); then
        echo "$1 $version" >>"$TOP/versions"
    else
        # The mirror may lack a package's Debian diff while it has the .dsc and the original
        # tarball (apt checked both against the .dsc): build from that tarball unpatched.
        orig=$(ls "$TOP/src/$1_$upstream".orig.tar.* 2>/dev/null | head -n 1)
        [ -n "$orig" ] || { log "apt-get source $1=$version failed"; exit 1; }
        log "WARNING: no Debian diff for $1 $version on the mirror; building its original tarball"
        rm -rf "$dir" && mkdir -p "$dir"
        tar -xf "$orig" -C "$dir" --strip-components=1
        echo "$1 $version (original tarball without the Debian diff)" >>"$TOP/versions"
    fi
    [ -d "$dir" ] || { log "apt-get source left no $dir"; exit 1; }
    touch "$TOP/src/$1.unpacked"
    echo "$dir"
}

OPENSSL_SRC=$(fetch openssl "$OPENSSL_VERSION")
GOST_SRC=$(fetch libengine-gost-openssl "$GOST_VERSION")
LIBZIP_SRC=$(fetch libzip "$LIBZIP_VERSION")
JANSSON_SRC=$(fetch jansson "$JANSSON_VERSION")
cleanup
trap - EXIT INT TERM

cmake_build() { # SOURCE NAME CMAKE-OPTIONS...
    src=$1 name=$2
    shift 2
    [ -f "$TOP/$name.done" ] && return
    log "building $name"
    run cmake -S "$src" -B "$TOP/build-$name" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DTAVRIN_MINGW_PREFIX="$PREFIX" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release "$@" >"$TOP/$name.log" 2>&1 ||
        { tail -n 40 "$TOP/$name.log"; exit 1; }
    { run cmake --build "$TOP/build-$name" -j "$JOBS" &&
        run cmake --install "$TOP/build-$name"; } >>"$TOP/$name.log" 2>&1 ||
        { tail -n 40 "$TOP/$name.log"; exit 1; }
    touch "$TOP/$name.done"
}

# OpenSSL: libcrypto only, as a DLL that the programs and the GOST engine share (no libssl,
# programs, tests, manuals or OpenSSL's own engines), and without the algorithms nothing here
# uses, which halves the build; -O1 compiles in a third of the time of OpenSSL's -O3 (the
# hot paths are its assembly, which keeps its speed).
[ -f "$TOP/openssl.done" ] || { log "building openssl's libcrypto (the longest step)"; (
    cd "$OPENSSL_SRC"
    # Configured once: configuring again would make every object out of date.
    [ -f configdata.pm ] || run ./Configure mingw64 --cross-compile-prefix=$TRIPLET- --prefix="$PREFIX" \
        --libdir=lib --openssldir="$PREFIX/ssl" shared no-tests no-legacy \
        no-capieng no-padlockeng no-aria no-bf no-blake2 no-camellia no-cast no-idea no-mdc2 \
        no-rc2 no-rc4 no-rc5 no-seed no-siphash no-sm2 no-sm3 no-sm4 no-whirlpool no-md4 \
        no-srp no-ocb no-siv no-ct no-ts no-comp no-ec2m no-rmd160 no-chacha no-poly1305 \
        -static-libgcc -O1
    run make -j "$JOBS" build_generated
    run make -j "$JOBS" libcrypto-3-x64.dll libcrypto.dll.a
    mkdir -p "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/lib/engines-3" "$PREFIX/include/openssl"
    cp include/openssl/*.h "$PREFIX/include/openssl/"
    cp libcrypto-3-x64.dll "$PREFIX/bin/"
    cp libcrypto.dll.a "$PREFIX/lib/"
    v() { sed -n "s/^$1=//p" VERSION.dat; }
    {
        echo "prefix=$PREFIX"
        echo "libdir=\${prefix}/lib"
        echo "includedir=\${prefix}/include"
        echo
        echo "Name: OpenSSL-libcrypto"
        echo "Description: OpenSSL cryptography library"
        echo "Version: $(v MAJOR).$(v MINOR).$(v PATCH)"
        echo "Libs: -L\${libdir} -lcrypto"
        echo "Libs.private: -lws2_32 -lgdi32 -lcrypt32"
        echo "Cflags: -I\${includedir}"
    } >"$PREFIX/lib/pkgconfig/libcrypto.pc"
) >"$TOP/openssl.log" 2>&1 || { tail -n 40 "$TOP/openssl.log"; exit 1; }
touch "$TOP/openssl.done"; }

# The GOST engine: only its loadable module (gost.dll), which OpenSSL finds by the id "gost".
# scripts/windows-patches/libengine-gost-openssl.patch makes two changes to its CMake file:
# warnings no longer stop the build (a released source, a newer compiler), and its TLS test
# program goes, since it is the one target that needs libssl, which is not built here (nothing
# of Tavrin speaks TLS). Its run-time probes cannot run in a cross build, so they are answered
# for x86_64.
if [ ! -f "$TOP/gost.done" ]; then
    log "building the GOST engine"
    [ -f "$TOP/gost.patched" ] || {
        patch -d "$GOST_SRC" -p1 -N -s <"$PATCHES/libengine-gost-openssl.patch" ||
            { log "the GOST engine patch does not apply to $GOST_SRC"; exit 1; }
        touch "$TOP/gost.patched"
    }
    { run cmake -S "$GOST_SRC" -B "$TOP/build-gost" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DTAVRIN_MINGW_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DOPENSSL_ROOT_DIR="$PREFIX" \
        -DOPENSSL_INCLUDE_DIR="$PREFIX/include" -DOPENSSL_CRYPTO_LIBRARY="$PREFIX/lib/libcrypto.dll.a" \
        -DADDCARRY_U64=1 -DRELAXED_ALIGNMENT=1 &&
      run cmake --build "$TOP/build-gost" -j "$JOBS" --target gost_engine &&
      cp "$TOP/build-gost/bin/gost.dll" "$PREFIX/lib/engines-3/"; } >"$TOP/gost.log" 2>&1 ||
        { tail -n 40 "$TOP/gost.log"; exit 1; }
    touch "$TOP/gost.done"
fi
cmake_build "$JANSSON_SRC" jansson -DJANSSON_BUILD_SHARED_LIBS=OFF -DJANSSON_BUILD_DOCS=OFF \
    -DJANSSON_EXAMPLES=OFF -DJANSSON_WITHOUT_TESTS=ON
cmake_build "$LIBZIP_SRC" libzip -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF

# The sources and build trees are not needed again; the logs stay for reference.
rm -rf "$TOP/src" "$TOP"/build-*
touch "$TOP/complete"
log "done: $(tr '\n' ' ' <"$TOP/versions")"
echo "$PREFIX" >&3
