#!/usr/bin/env bash
# An emulated network link for benchmarks: two network namespaces, each with a tap interface on
# a VDE switch of its own, the two switches joined by VDE's wirefilter, which holds every frame
# DELAY ms in each direction (and can lose frames, or cap the bandwidth). Kernel TCP on both
# ends, as on a real link; nothing of the host's own interfaces is touched (the taps live in the
# namespaces only; the switches and the wire talk over UNIX sockets in a folder of their own).
#
#   bench/netlink.sh up   [--name N] [--delay MS] [--loss PCT] [--bandwidth BYTES_PER_S]
#   bench/netlink.sh down [--name N]
#   bench/netlink.sh run  [--name N] [options of up] -- COMMAND...
#                                      up, COMMAND (on the host), down whatever happens
#   bench/netlink.sh check            0 when everything it needs is here (root, ip, vde2)
#
# N (zvpnl) names the namespaces N-srv (the server's, 10.77.0.1) and N-cli (the client's,
# 10.77.0.2); run a program in one with `ip netns exec N-srv ...`. DELAY is one way (20: a
# 40 ms round trip); --loss and --bandwidth take wirefilter's forms (e.g. 1.5, 10M). `up`
# prints "LINK N SERVER_IP CLIENT_IP" when the link carries a connect. Needs root and the vde2
# package (bench/run's verify rows install it: apt-get install vde2).
set -euo pipefail

cmd=${1:-}
[ $# -gt 0 ] && shift
name=zvpnl delay=20 loss= band=
while [ $# -gt 0 ]; do
  case $1 in
    --name) name=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    --loss) loss=$2; shift 2 ;;
    --bandwidth) band=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "netlink.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
case $name in *[!a-z0-9]*|'') echo "netlink.sh: --name takes lower-case letters and digits" >&2; exit 2 ;; esac
case $delay in *[!0-9.]*|'') echo "netlink.sh: --delay takes milliseconds" >&2; exit 2 ;; esac

srv=$name-srv cli=$name-cli
state=/run/zvp-netlink-$name
srv_ip=10.77.0.1 cli_ip=10.77.0.2

check() {
  [ "$(id -u)" -eq 0 ] || { echo "netlink.sh: needs root (network namespaces)" >&2; return 1; }
  for t in ip vde_switch wirefilter /usr/bin/python3; do
    command -v "$t" >/dev/null || { echo "netlink.sh: $t is missing (apt-get install iproute2 vde2)" >&2; return 1; }
  done
  [ -c /dev/net/tun ] || { echo "netlink.sh: no /dev/net/tun" >&2; return 1; }
}

# Ends what `up` started, by the process ids it wrote down, and removes the namespaces.
down() {
  local f
  for f in "$state"/wire.pid "$state"/sw-srv.pid "$state"/sw-cli.pid; do
    [ -f "$f" ] || continue
    kill "$(cat "$f")" 2>/dev/null || true
  done
  sleep 0.2
  for f in "$state"/wire.pid "$state"/sw-srv.pid "$state"/sw-cli.pid; do
    [ -f "$f" ] || continue
    kill -9 "$(cat "$f")" 2>/dev/null || true
  done
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$state"
}

up() {
  check
  if [ -d "$state" ] || ip netns list | grep -qw "$srv"; then
    echo "netlink.sh: link $name is up already (bench/netlink.sh down --name $name)" >&2
    return 1
  fi
  # Half a link is taken down again.
  trap 'down' ERR
  mkdir -p "$state"
  ip netns add "$srv"
  ip netns add "$cli"
  # Each switch runs in its namespace, so that its tap is made there; the wire between them
  # runs on the host and reaches both over their UNIX sockets.
  ip netns exec "$srv" vde_switch -s "$state/sw-srv" -t tap0 -d -p "$state/sw-srv.pid" -M "$state/sw-srv.mgmt"
  ip netns exec "$cli" vde_switch -s "$state/sw-cli" -t tap0 -d -p "$state/sw-cli.pid" -M "$state/sw-cli.mgmt"
  local opts=(-v "$state/sw-srv:$state/sw-cli" -d "$delay")
  [ -n "$loss" ] && opts+=(-l "$loss")
  [ -n "$band" ] && opts+=(-b "$band")
  wirefilter "${opts[@]}" --daemon --pidfile "$state/wire.pid" -M "$state/wire.mgmt"
  local ns ip
  for ns in "$srv" "$cli"; do
    ip=$srv_ip; [ "$ns" = "$cli" ] && ip=$cli_ip
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$ip/24" dev tap0
    ip -n "$ns" link set tap0 up
  done
  # The wire is up once a connect crosses it: the server's kernel refuses port 9 (a RST
  # back), which a dead wire never does. ARP first: the first one may take a while.
  local ok=
  for _ in $(seq 20); do
    if ip netns exec "$cli" /usr/bin/python3 -c '
import socket, sys
try:
    socket.create_connection((sys.argv[1], 9), timeout=1)
except ConnectionRefusedError:
    sys.exit(0)
except OSError:
    sys.exit(1)' "$srv_ip"; then ok=1; break; fi
    sleep 0.1
  done
  [ -n "$ok" ] || { echo "netlink.sh: nothing crosses the wire" >&2; false; }
  trap - ERR
  echo "LINK $name $srv_ip $cli_ip"
}

case $cmd in
  check) check ;;
  up) up ;;
  down) down ;;
  run)
    [ $# -gt 0 ] || { echo "netlink.sh run: no command" >&2; exit 2; }
    up
    trap down EXIT INT TERM
    "$@"
    ;;
  *) sed -n '2,17p' "$0" >&2; exit 2 ;;
esac
