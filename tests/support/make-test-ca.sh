#!/bin/sh
# Makes a throw-away certificate authority and a server certificate it signed,
# for 127.0.0.1 and localhost (and ADDRESS, an IP, when given), in DIR: ca.pem,
# ca.key, server.pem, server.key.
# Test certificates are made fresh for each run and never committed.
#   make-test-ca.sh DIR [CA_NAME [ADDRESS]]
set -eu
dir=${1:?usage: make-test-ca.sh DIR [CA_NAME]}
name=${2:-Quorbit Test CA}
address=${3:-}
mkdir -p "$dir"
cd "$dir"
umask 077

openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout ca.key -out ca.pem -days 2 -subj "/CN=$name" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null

cat > server.ext <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost${address:+,IP:$address}
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
  -days 2 -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext
