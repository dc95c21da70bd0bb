#!/usr/bin/env bash
# Sources the bash completion of the tools and completes command lines as
# bash would, against a real zemtad for the IDs asked from the server.
# Usage: completion_test.sh BIN_DIR COMPLETION_FILE
set -euo pipefail
bin=$1
# shellcheck source=/dev/null
source "$2"

dir=$(mktemp -d /tmp/zemta-completion-XXXXXX)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

failures=0
# check "expected words" command words... : completes the last word.
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local fn
  fn=$(complete -p "$(basename "$1")" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  # A completion function's status means nothing to bash.
  "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || true
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $* -> \"$got\", expected \"$expected\"" >&2
    failures=$((failures + 1))
  fi
}

# Options, without a server.
export ZEMTA_SOCKET=$dir/none.sock
check "--count" "$bin/calvost" --c
check "--verbose --version" "$bin/calvost" --v
check "--type" "$bin/dremmil" --t
check "0 1 2 3" "$bin/dremmil" --type ""
check "2" "$bin/dremmil" --type = 2
check "--component" "$bin/pirnel" --comp
check "--disable" "$bin/pirnel" -c 3 --d
check "list" "$bin/pirnel" l
check "list" "$bin/quessa" l
check "7" "$bin/quessa" 7
check "dataplane" "$bin/taldrin" da
check "up down" "$bin/taldrin" port 7 ""
check "" "$bin/veskar" ""
check "" "$bin/ostrak" ""
# The server is not there: no IDs, and no hang.
check "" "$bin/calvost" ""
check "" "$bin/pirnel" --component ""
check "flow" "$bin/zemta" fl
check "show add mod del stats flush" "$bin/zemta" flow ""
check "meg mep mip rmp mlp" "$bin/zemta" --json oam ""
check "flows groups ports packets oam all" "$bin/zemta" monitor ""
check "dst= dscp= dport=" "$bin/zemta" trace 1 d
check "" "$bin/zemta" flow show table = ""
check "health" "$bin/zemta" he
check "--wait" "$bin/zemta" health --w
# A wait's seconds are not words, nor is what follows an object.
check "" "$bin/zemta" health --wait ""
check "" "$bin/zemta" health --wait 5 ""
# Keys of an add, from the records and actions zemta itself uses.
check "cookie= copyToCpu" "$bin/zemta" flow add co
check "setVlan= setDscp= setQueue= setMetadata= setTunnel=" "$bin/zemta" flow add table = 50 se
check "megIndex= mepId= mac= mlpRole=" "$bin/zemta" oam mep add lmepId = 9 m
check "nextHop=" "$bin/zemta" tunnel port add ne
check "show add mod del" "$bin/zemta" tunnel nexthop ""
check "interface tap" "$bin/zemta" port add 5 ""
check "lo" "$bin/zemta" port add 5 interface lo

# IDs from a running server.
cat >"$dir/state.json" <<'STATE'
{"flowTables": [{"id": 10, "name": "VLAN", "capacity": 16},
                {"id": 50, "name": "Bridging", "capacity": 64},
                {"id": 60, "name": "Policy", "capacity": 64}],
 "groups": [{"type": "l2Interface", "vlan": 10, "port": 1}, {"type": "ecmpSelect", "index": 2}],
 "debug": {"components": [{"name": "rpc"}, {"name": "flow"}]}}
STATE
export ZEMTA_SOCKET=$dir/zemtad.sock
"$bin/zemtad" --socket "$ZEMTA_SOCKET" --state "$dir/state.json" 2>"$dir/zemtad.log" &
server=$!
for _ in $(seq 200); do [ -S "$ZEMTA_SOCKET" ] && break; sleep 0.05; done
[ -S "$ZEMTA_SOCKET" ] || { cat "$dir/zemtad.log" >&2; exit 1; }
check "10 50 60" "$bin/calvost" ""
check "10 50 60" "$bin/calvost" --count 5 ""
check "50" "$bin/calvost" 5
check "1 2" "$bin/pirnel" --component ""
check "1 2" "$bin/pirnel" -c ""
check "2" "$bin/pirnel" --component = 2
check "10 50 60" "$bin/zemta" flow show table = ""
check "0x000a0001 0x30000002" "$bin/zemta" group del ""
check "0x30000002" "$bin/zemta" flow show group = 0x3
check "10 50 60" "$bin/zemta" flow add table = ""
check "rpc flow" "$bin/zemta" debug set ""

if [ $failures -ne 0 ]; then exit 1; fi
echo "completion: ok"
