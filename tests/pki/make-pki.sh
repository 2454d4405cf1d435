#!/bin/sh
# Makes the test PKI in OUTDIR with the openssl command line and the GOST engine.
#
#   make-pki.sh OUTDIR
#
# Files (PEM; every certificate also as NAME.der; keys are unencrypted PKCS#8):
#   ca.pem/.key          "Dravolek Mskf Test CA", GOST R 34.10-2012 256 (the issuer check accepts it)
#   foreign_ca.pem/.key  "Foreign Test CA", GOST R 34.10-2012 256 (the issuer check refuses it)
#   gost2012, gost2001, rsa1024, rsa2048, cyrillic_utf8, cyrillic_bmp, recipient   issued by ca
#   foreign_gost2012                                                              issued by foreign_ca
#
# Nothing here is secret and nothing generated is committed: every run makes fresh keys.
# A complete set carries a stamp with this script's checksum; a directory holding the stamp of
# this very script is left as it is. A new set is built in a temporary directory beside OUTDIR
# and renamed into place, so two runs racing each other never leave a half-made set.
set -e

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=${1%/}
case $out in /*) ;; *) out=$(pwd)/$out ;; esac
stamp=$(cksum < "$0")
old=""

is_complete() {
    [ -f "$1/.stamp" ] && [ "$(cat "$1/.stamp")" = "$stamp" ]
}

is_complete "$out" && exit 0

mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d "$out.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
chmod 755 "$tmp"
cd "$tmp"

# openssl with the GOST engine; its chatter goes to a log shown only when a step fails.
ossl() {
    if ! openssl "$@" -engine gost >>.log 2>&1; then
        echo "make-pki: openssl $* failed:" >&2
        cat .log >&2
        exit 1
    fi
}

# Two request configurations that differ only in the string type of the name entries:
# UTF8String everywhere, or BMPString wherever the entry's type allows a choice. Entries with
# a fixed type keep it in both: INN is a NumericString, serialNumber a PrintableString.
write_conf() {
    cat > "$1" <<EOF
[req]
distinguished_name = dn
string_mask = $2
utf8 = yes
[dn]
[ca_ext]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
[user_ext]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = clientAuth, emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[recipient_ext]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment, dataEncipherment, keyAgreement
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
}
write_conf utf8.cnf utf8only
write_conf bmp.cnf MASK:0x800

# Key-generation options by algorithm name.
keyopts() {
    case $1 in
        gost2012) echo "-newkey gost2012_256 -pkeyopt paramset:A" ;;
        gost2001) echo "-newkey gost2001 -pkeyopt paramset:A" ;;
        rsa1024)  echo "-newkey rsa:1024" ;;
        rsa2048)  echo "-newkey rsa:2048" ;;
    esac
}

# cert NAME ALGORITHM SERIAL ISSUER|self EXTENSIONS CONF SUBJECT
cert() {
    if [ "$4" = self ]; then
        issuer=""
    else
        issuer="-CA $4.pem -CAkey $4.key"
    fi
    # shellcheck disable=SC2046,SC2086
    ossl req -new -x509 $(keyopts "$2") -noenc -keyout "$1.key" -out "$1.pem" \
        $issuer -set_serial "$3" -days 3650 -utf8 -subj "$7" \
        -config "$6" -extensions "$5"
    ossl x509 -in "$1.pem" -outform DER -out "$1.der"
}

cyrillic="/CN=Иванов Иван Иванович/O=АО Тест/L=Москва/OU=Отдел 1/OU=Отдел 2"
cyrillic="$cyrillic/1.2.840.113549.1.9.2=КПП\=123456789/1.2.643.3.131.1.1=770641582949/serialNumber=12345"

cert ca               gost2012 0x4D0001 self       ca_ext        utf8.cnf "/C=RU/O=Dravolek Mskf/CN=Dravolek Mskf Test CA"
cert foreign_ca       gost2012 0x4D0002 self       ca_ext        utf8.cnf "/C=RU/O=Foreign/CN=Foreign Test CA"
cert gost2012         gost2012 0x4D0101 ca         user_ext      utf8.cnf "/C=RU/O=Test Org/CN=Test GOST 2012 User"
cert gost2001         gost2001 0x4D0102 ca         user_ext      utf8.cnf "/C=RU/O=Test Org/CN=Test GOST 2001 User"
cert rsa1024          rsa1024  0x4D0103 ca         user_ext      utf8.cnf "/C=RU/O=Test Org/CN=Test RSA 1024 User"
cert rsa2048          rsa2048  0x4D0104 ca         user_ext      utf8.cnf "/C=RU/O=Test Org/CN=Test RSA 2048 User"
cert cyrillic_utf8    gost2012 0x4D0105 ca         user_ext      utf8.cnf "$cyrillic"
cert cyrillic_bmp     gost2012 0x4D0106 ca         user_ext      bmp.cnf  "$cyrillic"
cert recipient        gost2012 0x4D0107 ca         recipient_ext utf8.cnf "/C=RU/O=Test Recipient/CN=Test Recipient"
cert foreign_gost2012 gost2012 0x4D0201 foreign_ca user_ext      utf8.cnf "/C=RU/O=Test Org/CN=Test Foreign GOST 2012 User"

rm -f .log utf8.cnf bmp.cnf
chmod 644 ./*
echo "$stamp" > .stamp

# Put the new set in place. A stale set is moved aside first; when another run has put a
# complete set there in the meantime, that one is kept and ours is dropped.
is_complete "$out" && exit 0
if [ -e "$out" ]; then
    old=$(mktemp -d "$out.old.XXXXXX")
    mv "$out" "$old/" 2>/dev/null || true
fi
cd /
if ! mv -T "$tmp" "$out" 2>/dev/null; then
    is_complete "$out" || { echo "make-pki: cannot put the new set in $out" >&2; exit 1; }
fi
[ -n "$old" ] && rm -rf "$old"
exit 0
