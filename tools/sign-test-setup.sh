#!/usr/bin/env bash
# Signs a program the way the tests need it: a test certificate authority and
# a publisher's code-signing certificate, made here with openssl, and the
# program signed with osslsigncode by that publisher and by the impostors the
# signature check must refuse.
#
#   [ZM_STRIP=<strip>] tools/sign-test-setup.sh <program.exe> <out folder> [publisher name]
#
# Writes into the out folder:
#   ca.der            the authority's certificate; the tests trust it in the
#                     Wine prefix's machine root store
#   unsigned.exe      the program as it came
#   signed.exe        signed by the publisher (authority-issued, code signing)
#   selfmade.exe      self-signed certificate with the publisher's name
#   selfmade_key.exe  self-signed with the publisher's name and own key
#   otherkey.exe      authority-issued, publisher's name, another key
#   noeku.exe         authority-issued, publisher's key, server auth only
#   nousage.exe       authority-issued, publisher's key, no usage extension
#   publisher.txt     the expected publisher: SHA-256 of the publisher's
#                     public key (hex), as the installer's setting holds it
# Keys stay in <out folder>/keys and are made once per folder; nothing here
# is ever committed.
set -euo pipefail
name=${3:-Kavro Test Publisher}
mkdir -p "$2/keys"
in=$(realpath "$1") out=$(realpath "$2")
k=$out/keys
# Without its symbols and debug information the program is a tenth of the size, which
# keeps the tests that hash it many times fast. ZM_STRIP names the strip
# program of the program's target.
if [ -n "${ZM_STRIP:-}" ]; then
  "$ZM_STRIP" --strip-all -o "$k/program.exe" "$in"
  in=$k/program.exe
fi
cd "$k"

key() { [ -f "$1.key" ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
key ca; key publisher; key other

if [ ! -f ca.pem ]; then
  openssl req -x509 -new -key ca.key -sha256 -days 3650 -subj "/CN=Kavro Test Root/O=Kavro Test" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out ca.pem
fi
openssl x509 -in ca.pem -outform DER -out "$out/ca.der"

subj="/CN=$name/O=$name"
# issue <cert> <key> <extensions>: a certificate of the authority
issue() {
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" $3 > "$1.ext"
  openssl req -new -key "$2.key" -subj "$subj" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 3650 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
# self <cert> <key>: a self-signed certificate with the publisher's name
self() {
  openssl req -x509 -new -key "$2.key" -sha256 -days 3650 -subj "$subj" \
    -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning -out "$1.pem"
}
issue good publisher extendedKeyUsage=codeSigning
issue otherkey other extendedKeyUsage=codeSigning
issue noeku publisher extendedKeyUsage=serverAuth
issue nousage publisher ""
self selfmade other
self selfmade_key publisher

sign() {
  rm -f "$out/$1.exe"
  osslsigncode sign -certs "$2.pem" -key "$3.key" -h sha256 -n "Zelmora Setup" \
    -in "$in" -out "$out/$1.exe" >/dev/null
}
cp "$in" "$out/unsigned.exe"
sign signed good publisher
sign otherkey otherkey other
sign noeku noeku publisher
sign nousage nousage publisher
sign selfmade selfmade other
sign selfmade_key selfmade_key publisher

openssl pkey -in publisher.key -pubout -outform DER | sha256sum | cut -d' ' -f1 > "$out/publisher.txt"
