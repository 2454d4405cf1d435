#!/bin/sh
# Installs every Debian package that the build, the tests, the demo and the fuzzing harnesses need.
# Idempotent: when everything is present it changes nothing and asks no mirror.
#   scripts/install-deps.sh            the Linux build
#   scripts/install-deps.sh windows    also the Windows cross build: mingw-w64, zlib for it,
#                                      Wine for its tests, and the Windows libraries built from
#                                      Debian's sources (scripts/windows-deps.sh, cached)
set -e
PACKAGES="cmake make g++ pkg-config libssl-dev openssl libengine-gost-openssl \
libzip-dev zlib1g-dev libjansson-dev libp11-kit-dev libgtest-dev opensc unzip zip python3 \
dpkg-dev lintian groff-base man-db bash-completion clang libclang-rt-14-dev libfuzzer-14-dev gnutls-bin \
libengine-pkcs11-openssl"
if [ "${1:-}" = "windows" ]; then
    PACKAGES="$PACKAGES g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev \
wine64 perl patch"
fi

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "installing:$missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
if [ "${1:-}" = "windows" ]; then
    "$(dirname "$0")/windows-deps.sh" >/dev/null
fi
exit 0
