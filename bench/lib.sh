# Sourced by the benchmark scripts: zemtad started on $ZEMTA_SOCKET (pinned
# to a CPU when asked) and waited for until its socket is there, and
# stopped again. Needs $bin (the built programs) and ZEMTA_SOCKET; keeps the
# server's process ID in $server for the scripts' exit traps. Its log goes
# to $server_log (default: nowhere).
server=0
server_log=/dev/null

start_server() {  # [--cpu CPU] [zemtad options...]
  local pin=()
  if [ "${1:-}" = --cpu ]; then
    pin=(taskset -c "$2")
    shift 2
  fi
  # A socket left by the last server would look like this one at once.
  rm -f "$ZEMTA_SOCKET"
  "${pin[@]}" "$bin/zemtad" --socket "$ZEMTA_SOCKET" "$@" 2>"$server_log" &
  server=$!
  for _ in $(seq 500); do [ -S "$ZEMTA_SOCKET" ] && return; sleep 0.02; done
  echo "zemtad did not start" >&2
  exit 1
}

stop_server() {
  kill $server
  wait $server 2>/dev/null || true
  server=0
}

# Network namespaces for the scripts that send real frames: each script
# names its own (a tag with its process ID, so two runs never meet), and
# cleanup_namespaces, from the script's exit trap, stops what it started
# ($pids) and takes them down again, with everything in them.
pids=()
namespaces=()

make_namespaces() {  # NAME...
  local ns
  for ns in "$@"; do
    ip netns add "$ns"
    namespaces+=("$ns")
    # No router solicitations or DAD frames among the measured ones.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  done
}

veth_pair() {  # NS1 IF1 NS2 IF2: a veth from IF1 in NS1 to IF2 in NS2, both up
  # "name" and "dev": an interface called "ar" would be read as "address".
  ip link add name "$2" netns "$1" type veth peer name "$4" netns "$3"
  ip -n "$1" link set dev "$2" up
  ip -n "$3" link set dev "$4" up
}

cleanup_namespaces() {
  set +e
  local p ns
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  true
}
