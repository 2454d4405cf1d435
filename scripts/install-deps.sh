#!/bin/sh
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: when everything is present it changes nothing and asks no mirror.
set -e
PACKAGES="cmake make g++ pkg-config libssl-dev openssl libengine-gost-openssl \
libzip-dev libjansson-dev libp11-kit-dev libgtest-dev opensc unzip zip python3 \
dpkg-dev lintian groff-base man-db bash-completion gnutls-bin"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
