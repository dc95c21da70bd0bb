#!/usr/bin/env bash
# A private Open vSwitch: ovsdb-server and ovs-vswitchd with every file in
# DIR, run inside network namespace NETNS, so that nothing depends on (or
# disturbs) a system service. Its bridges use the userspace datapath, which
# needs no kernel module.
#   ovs-private.sh start DIR NETNS     starts both daemons (DIR is created)
#   ovs-private.sh stop DIR            stops them
#   ovs-private.sh vsctl DIR ARGS...   ovs-vsctl on that database
#   ovs-private.sh appctl DIR ARGS...  ovs-appctl to that ovs-vswitchd
set -euo pipefail
cmd=${1:?usage: ovs-private.sh start|stop|vsctl|appctl DIR ...}
dir=${2:?usage: ovs-private.sh $cmd DIR ...}
shift 2
export OVS_RUNDIR=$dir OVS_LOGDIR=$dir OVS_DBDIR=$dir OVS_SYSCONFDIR=$dir
case $cmd in
start)
  ns=${1:?usage: ovs-private.sh start DIR NETNS}
  schema=/usr/share/openvswitch/vswitch.ovsschema
  command -v ovs-vswitchd >/dev/null && [ -r $schema ] ||
    { echo "ovs-private.sh: Open vSwitch is not installed (scripts/deps.sh ovs)" >&2; exit 1; }
  mkdir -p "$dir"
  ovsdb-tool create "$dir/conf.db" $schema
  ip netns exec "$ns" ovsdb-server --remote="punix:$dir/db.sock" --pidfile="$dir/ovsdb-server.pid" \
    --detach --no-chdir --log-file="$dir/ovsdb-server.log" "$dir/conf.db"
  ovs-vsctl --db="unix:$dir/db.sock" --no-wait init
  ip netns exec "$ns" ovs-vswitchd "unix:$dir/db.sock" --pidfile="$dir/ovs-vswitchd.pid" \
    --detach --no-chdir --log-file="$dir/ovs-vswitchd.log"
  ;;
stop)
  for d in ovs-vswitchd ovsdb-server; do
    [ -f "$dir/$d.pid" ] || continue
    pid=$(cat "$dir/$d.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  ;;
vsctl) ovs-vsctl --db="unix:$dir/db.sock" --timeout=10 "$@" ;;
appctl) ovs-appctl -t "$dir/ovs-vswitchd.$(cat "$dir/ovs-vswitchd.pid").ctl" "$@" ;;
*) echo "ovs-private.sh: unknown command $cmd" >&2; exit 2 ;;
esac
