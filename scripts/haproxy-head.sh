# Sourced by the scripts that put HAProxy in front of veltra-service
# instances (scripts/service-cluster.sh, bench/service/version-checks.sh).
#   haproxy_tcp_head
# prints the part of a configuration they share: TCP passthrough, so each
# instance ends its own TLS and sees whole requests, with the same limits.
haproxy_tcp_head() {
  cat <<'CONFIG'
global
  maxconn 4096
defaults
  mode tcp
  timeout connect 5s
  timeout client 30s
  timeout server 30s
CONFIG
}
