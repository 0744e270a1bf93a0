#!/bin/sh
# make-test-pki.sh DIR: a throw-away certificate authority and server
# certificates for HTTPS tests and benchmarks, made with the openssl tool.
#
#   ca.pem ca.key        the test CA
#   cadir/               ca.pem in a hashed directory (openssl rehash)
#   server.pem/.key      for 127.0.0.1 and localhost, signed by the CA
#   other.pem/.key       for other.invalid only, signed by the CA
#   self.pem/.key        for 127.0.0.1 and localhost, self-signed
set -eu
[ $# -eq 1 ] || { echo "usage: make-test-pki.sh DIR" >&2; exit 2; }
mkdir -p "$1"
cd "$1"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=qrx test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

leaf() {  # NAME SUBJECT-ALT-NAMES
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
leaf server "IP:127.0.0.1,DNS:localhost"
leaf other "DNS:other.invalid"

key self.key
openssl req -x509 -new -key self.key -out self.pem -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost"

mkdir -p cadir
cp ca.pem cadir/
openssl rehash cadir
