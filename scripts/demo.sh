#!/bin/sh
# The README's demo (`make demo`):  scripts/demo.sh BUILD_DIR
#
# Sets up a demo soft token in ./demo with a certificate and key from the test PKI, lists the
# token's certificates, signs a small XML document with tavrin, and then shows, with the
# openssl command line alone, that the one file left beside the document decrypts, unpacks
# and verifies back to the document's bytes. A second act makes a new GOST key pair and its
# certificate request from a request value file, has the test CA issue the certificate,
# uploads it, lists it and signs with it. Any failure ends the demo with a non-zero status.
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
# Lists the token's certificates as text (OPTIONS... before -lib) and checks that ALIAS is there.
list_shows() {
    wanted=$1
    shift
    set -- "$tavrin" -l -co=utf-8 "$@" -lib "$lib"
    show "$@"
    listing=$("$@")
    printf '%s\n' "$listing"
    printf '%s\n' "$listing" | grep -q "$wanted" || fail "the listing does not show the alias $wanted"
}
list_shows "$alias"

echo
echo "== Signing R1.xml: the signature is packed and encrypted for fsrar.cer"
run "$tavrin" -sign R1.xml -a "$alias" -p "$pin" -lib "$lib"
echo
run ls R1.xml*
[ "$(echo R1.xml*)" = "R1.xml R1.xml.sig.zip.enc" ] || fail "expected only R1.xml and R1.xml.sig.zip.enc"

echo
# Decrypts, unpacks and verifies DOC.sig.zip.enc with the openssl command line alone and
# compares the signed content with DOC.
check_signed() {
    doc=$1
    echo "== Checking $doc.sig.zip.enc with openssl alone"
    rm -rf check
    mkdir check
    run openssl smime -decrypt -engine gost -inform DER -in "$doc.sig.zip.enc" \
        -inkey "$pki/recipient.key" -recip "$pki/recipient.pem" -out check/x.zip
    run unzip -o -d check check/x.zip
    [ "$(unzip -Z1 check/x.zip)" = "$doc.sig" ] || fail "the archive does not hold exactly one entry, $doc.sig"
    # The signature file: an armour line, Base64 in CRLF lines, an armour line.
    crlf=$(printf '\r')
    [ "$(head -n 1 "check/$doc.sig")" = "----- BEGIN PKCS7 SIGNED -----$crlf" ] ||
        fail "$doc.sig does not begin with its armour line"
    [ "$(tail -n 1 "check/$doc.sig")" = "----- END PKCS7 SIGNED -----$crlf" ] ||
        fail "$doc.sig does not end with its armour line"
    printf '\n$ %s\n' "sed '1d;\$d' check/$doc.sig | tr -d '\\r' | base64 -d > check/$doc.p7s"
    sed '1d;$d' "check/$doc.sig" | tr -d '\r' | base64 -d > "check/$doc.p7s"
    run openssl smime -verify -engine gost -inform DER -in "check/$doc.p7s" -CAfile "$pki/ca.pem" \
        -out "check/$doc"
    run cmp "check/$doc" "$doc"
    echo
    echo "demo: signature verified, content matches $doc"
}
check_signed R1.xml

echo
echo "== Second act: a new GOST key pair on the token and a certificate request, from a request value file"
cat > subject.txt <<'EOF'
# The subject of the certificate request: NAME = VALUE, NAME a row's name or its other key
SNILS = 11223344595
OGRN = 1027700132195
INNLE = 7707083893
INN = 500100732259
emailAddress = buh@example.ru
countryName = RU
stateOrProvinceName = 77 г. Москва
localityName = Москва
organizationName = ООО «Северная винодельня»
organizationalUnitName = Бухгалтерия
commonName = ООО «Северная винодельня»
streetAddress = ул. Садовая, д. 12
KPP = 770601001
title = Главный бухгалтер
firstName = Анна Сергеевна
lastName = Смирнова
EOF
run cat subject.txt
set -- "$tavrin" -reqgen -s gost2.0 -p "$pin" -reqfile subject.txt -lib "$lib"
show "$@"
answer=$("$@")
printf '%s...\n' "$(printf '%s' "$answer" | cut -c1-120)"
new_alias=$(printf '%s' "$answer" | sed -n 's/.*"alias": "\([^"]*\)".*/\1/p')
printf '%s' "$answer" | sed -n 's/.*"reqGen": "\([^"]*\)".*/\1/p' | base64 -d > request.der
[ -n "$new_alias" ] && [ -s request.der ] || fail "the request command answered no request: $answer"
run openssl req -engine gost -verify -inform DER -in request.der -noout -subject \
    -nameopt utf8,sep_comma_plus_space

echo
echo "== The demo CA issues the certificate; it goes onto the token beside its key pair"
run openssl x509 -req -engine gost -inform DER -in request.der -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
    -days 365 -copy_extensions copyall -nameopt utf8,sep_comma_plus_space -out issued.pem
# The upload text is the certificate's PEM body with its line breaks written as commas.
upload=$(grep -v -- ----- issued.pem | paste -sd, -)
set -- "$tavrin" -uploadcert "$upload" -p "$pin" -s gost2.0 -lib "$lib"
show "$@" | sed 's/-uploadcert [^ ]*/-uploadcert "$(grep -v -- ----- issued.pem | paste -sd, -)"/'
answer=$("$@")
echo "$answer"
[ "$answer" = '{"error": 0, "errorStr": ""}' ] || fail "the upload failed"
list_shows "$new_alias" -s gost2.0

echo
echo "== Signing R1.xml again, with the new certificate"
rm R1.xml.sig.zip.enc
run "$tavrin" -sign R1.xml -a "$new_alias" -p "$pin" -s gost2.0 -lib "$lib"
echo
check_signed R1.xml
