# Sourced by the service scripts: a throw-away CA and a server certificate
# for "localhost" and 127.0.0.1 in a folder, made once.
#   make_service_certificates DIR "CA NAME"
# leaves DIR/ca.pem (what clients trust as "cacert.pem"), DIR/server.pem and
# DIR/server.key.
make_service_certificates() {
  local folder=$1 name=$2
  [ -f "$folder/ca.pem" ] && return 0
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=$name" -keyout "$folder/ca.key" -out "$folder/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
    -keyout "$folder/server.key" -out "$folder/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$folder/server.ext"
  openssl x509 -req -in "$folder/server.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" -CAcreateserial \
    -days 30 -extfile "$folder/server.ext" -out "$folder/server.pem" 2>/dev/null
}
