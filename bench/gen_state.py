#!/usr/bin/env python3
"""Writes a state file with N entries in every OAM and tunnel table."""
import json
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000


def mac(prefix, i):
    return "02:%02x:00:%02x:%02x:%02x" % (prefix, (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff)


oam = {
    "megs": [{"megIndex": i, "type": i % 2, "megId": "01 04 %02x %02x" % (i >> 8 & 0xff, i & 0xff),
              "level": i % 8, "primVid": i % 4094 + 1, "ccmInterval": 4} for i in range(1, n + 1)],
    "meps": [{"lmepId": i, "megIndex": i, "mepId": i % 8191 + 1, "ifIndex": i % 32 + 1,
              "direction": 1 + i % 2, "mac": mac(0x10, i), "ccmPriority": 7,
              "mlpRole": 0} for i in range(1, n + 1)],
    "mips": [{"localMpId": i, "megIndex": i, "ifIndex": i % 32 + 1, "mac": mac(0x20, i)}
             for i in range(1, n + 1)],
    "remoteMps": [{"rmpId": i, "lmepId": i, "kind": 0, "mepId": i % 8191 + 1,
                   "mac": mac(0x30, i)} for i in range(1, n + 1)],
    "mlpGroups": [{"mlpIndex": i, "arch": 0, "wtrTime": 300, "revertiveMode": 1,
                   "members": [2 * i - 1, 2 * i] if 2 * i <= n else []}
                  for i in range(1, n + 1)],
}
tunnels = {
    "nextHops": [{"id": i, "srcMac": "02:00:00:00:00:01", "dstMac": mac(0x40, i),
                  "port": i % 32 + 1, "vlan": 10} for i in range(1, n + 1)],
    "ecmpGroups": [{"id": i, "members": [i, i % n + 1]} for i in range(1, n + 1)],
    "tenants": [{"id": i, "vnid": i} for i in range(1, n + 1)],
    "ports": [{"type": "endpoint", "index": i, "remoteIp": "198.51.%d.%d" % (i >> 8 & 0xff, i & 0xff),
               "localIp": "198.51.100.1", "nextHop": i, "tenants": [i]}
              for i in range(1, n + 1)],
}
json.dump({"oam": oam, "tunnels": tunnels}, sys.stdout)
