#!/bin/sh
# The README's demo (`make demo`):  scripts/demo.sh BUILD_DIR
#
# Sets up a demo soft token in ./demo with a certificate and key from the test PKI, lists the
# token's certificates, signs a small XML document with tavrin, and then shows, with the
# openssl command line alone, that the one file left beside the document decrypts, unpacks
# and verifies back to the document's bytes. Any failure ends the demo with a non-zero status.
set -e

fail() {
    trap - EXIT
    echo "demo: $*" >&2
    exit 1
}
# A step that fails on its own (openssl, cmp) ends the demo through set -e: say so.
# shellcheck disable=SC2154
trap 'rc=$?; [ $rc -eq 0 ] || echo "demo: failed (status $rc)" >&2' EXIT

root=$(cd "$(dirname "$0")/.." && pwd)
[ -d "${1:-build}" ] || fail "no build directory ${1:-build}: build the project first (make build)"
build=$(cd "${1:-build}" && pwd)
demo=$root/demo
pki=$build/pki
util=$build/softtoken/softtoken-util
lib=$build/softtoken/libsofttoken.so
tavrin=$build/tavrin
pin=12345678
alias=1_201510121319

# Shows a command as typed in ./demo (paths inside the project relative to it).
show() {
    line=""
    for a; do
        case $a in *" "*) a="\"$a\"" ;; esac
        line="$line $a"
    done
    printf '\n$%s\n' "$line" | sed "s|$demo/||g; s|$root/|../|g"
}

run() {
    show "$@"
    "$@"
}

for f in "$tavrin" "$lib" "$util"; do
    [ -x "$f" ] || [ -f "$f" ] || fail "$f is missing: build the project first (make build)"
done

echo "== The test PKI (certification authority, signer, recipient) in $pki"
sh "$root/tests/pki/make-pki.sh" "$pki"

echo "== A demo soft token in ./demo with the signer's certificate and key"
rm -rf "$demo"
mkdir "$demo"
cd "$demo"
conf=$demo/token.conf
set -- "$util" init --conf "$conf" --model "JaCarta GOST 2.0" --pin "$pin" --label "Demo token"
show "$@"
slot=$("$@")
echo "$slot"
run "$util" import --conf "$conf" --slot "$slot" --pin "$pin" --id "$alias" --label "$alias" \
    --cert "$pki/gost2012.pem"
run "$util" import --conf "$conf" --slot "$slot" --pin "$pin" --id "$alias" --label "$alias" \
    --key "$pki/gost2012.key"
echo
echo "== The recipient's certificate as fsrar.cer, the document R1.xml"
run cp "$pki/recipient.pem" fsrar.cer

cat > R1.xml <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Invoice number="R1" date="2024-03-15" currency="RUB">
  <Supplier>
    <Name>ООО «Северная винодельня»</Name>
    <INN>7706415829</INN>
    <KPP>770601001</KPP>
    <Address>г. Москва, ул. Садовая, д. 12</Address>
  </Supplier>
  <Buyer>
    <Name>АО «Торговый дом Волга»</Name>
    <INN>5260123456</INN>
    <KPP>526001001</KPP>
    <Address>г. Нижний Новгород, ул. Рождественская, д. 3</Address>
  </Buyer>
  <Items>
    <Item line="1">
      <Name>Вино столовое сухое красное, 0,75 л</Name>
      <Quantity unit="бут.">120</Quantity>
      <Price>350.00</Price>
      <Sum>42000.00</Sum>
    </Item>
    <Item line="2">
      <Name>Вино игристое брют белое, 0,75 л</Name>
      <Quantity unit="бут.">60</Quantity>
      <Price>540.00</Price>
      <Sum>32400.00</Sum>
    </Item>
  </Items>
  <Total>74400.00</Total>
  <Note>Оплата в течение 10 банковских дней с даты отгрузки.</Note>
</Invoice>
EOF

show export SOFTTOKEN_CONF="$conf"
export SOFTTOKEN_CONF="$conf"

echo
echo "== The certificates on the token"
set -- "$tavrin" -l -co=utf-8 -lib "$lib"
show "$@"
listing=$("$@")
printf '%s\n' "$listing"
printf '%s\n' "$listing" | grep -q "$alias" || fail "the listing does not show the alias $alias"

echo
echo "== Signing R1.xml: the signature is packed and encrypted for fsrar.cer"
run "$tavrin" -sign R1.xml -a "$alias" -p "$pin" -lib "$lib"
echo
run ls R1.xml*
[ "$(echo R1.xml*)" = "R1.xml R1.xml.sig.zip.enc" ] || fail "expected only R1.xml and R1.xml.sig.zip.enc"

echo
echo "== Checking R1.xml.sig.zip.enc with openssl alone"
mkdir check
run openssl smime -decrypt -engine gost -inform DER -in R1.xml.sig.zip.enc \
    -inkey "$pki/recipient.key" -recip "$pki/recipient.pem" -out check/x.zip
run unzip -o -d check check/x.zip
[ "$(unzip -Z1 check/x.zip)" = R1.xml.sig ] || fail "the archive does not hold exactly one entry, R1.xml.sig"
# The signature file: an armour line, Base64 in CRLF lines, an armour line.
crlf=$(printf '\r')
[ "$(head -n 1 check/R1.xml.sig)" = "----- BEGIN PKCS7 SIGNED -----$crlf" ] || fail "R1.xml.sig does not begin with its armour line"
[ "$(tail -n 1 check/R1.xml.sig)" = "----- END PKCS7 SIGNED -----$crlf" ] || fail "R1.xml.sig does not end with its armour line"
printf '\n$ %s\n' "sed '1d;\$d' check/R1.xml.sig | tr -d '\\r' | base64 -d > check/R1.xml.p7s"
sed '1d;$d' check/R1.xml.sig | tr -d '\r' | base64 -d > check/R1.xml.p7s
run openssl smime -verify -engine gost -inform DER -in check/R1.xml.p7s -CAfile "$pki/ca.pem" \
    -out check/R1.xml
run cmp check/R1.xml R1.xml
echo
echo "demo: signature verified, content matches R1.xml"
