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
