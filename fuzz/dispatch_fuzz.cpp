// SPDX-License-Identifier: Apache-2.0
// Request decoding and dispatch: each input is a run of requests, handed to
// Dispatcher::dispatch one after the other on one registered client against
// the demo switch, as the transport would hand them over. Between requests
// the input may move the clock, so the flows it adds age and raise events.
//
// Input: a sequence of [selector u8][length u16 LE][payload]. A selector
// below the number of operations picks that operation; 0xff moves the clock
// by `length` seconds and ages flows; any other value is sent as a raw
// operation code (mostly unknown ones).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/clock.h"
#include "server_graph.h"
#include "state/state_file.h"

namespace {

constexpr uint16_t kOps[] = {
#define ZEMTA_FUZZ_OP(name, code, api) code,
    ZEMTA_WIRE_OPS(ZEMTA_FUZZ_OP)
#undef ZEMTA_FUZZ_OP
};
constexpr size_t kOpCount = sizeof kOps / sizeof kOps[0];
constexpr uint8_t kAdvanceClock = 0xff;

// A little of every table, kept small: it is parsed again for every input.
constexpr const char* kState = R"({
  "ports": [{"port": 1}, {"port": 2, "up": false}],
  "flowTables": [{"id": 50, "name": "L2", "capacity": 8}, {"id": 60, "name": "Policy", "capacity": 4}],
  "groups": [
    {"type": "l2Interface", "vlan": 100, "port": 1, "buckets": [{"index": 0}]},
    {"type": "l2Multicast", "index": 100, "buckets": [{"index": 1, "group": "0x00640001"}]}],
  "flows": [
    {"table": 50, "vlanId": "0x1064", "destMac": "00:00:5e:00:53:01", "group": "0x00640001", "idleTime": 3},
    {"table": 50, "vlanId": "0x1064", "destMac": "00:00:5e:00:53:02", "hardTime": 5},
    {"table": 60, "priority": 9, "etherType": "0x0806", "actions": [{"type": "copyToCpu"}]}],
  "tunnels": {
    "nextHops": [{"id": 1, "srcMac": "02:00:00:00:00:01", "dstMac": "00:00:5e:00:53:a1", "port": 1, "vlan": 10},
                 {"id": 2, "srcMac": "02:00:00:00:00:01", "dstMac": "00:00:5e:00:53:a2", "port": 2, "vlan": 10}],
    "ecmpGroups": [{"id": 1, "members": [1, 2]}],
    "tenants": [{"id": 100, "vnid": 10100}],
    "ports": [{"type": "access", "index": 1, "port": 1, "vlan": 100, "tenants": [100]},
              {"type": "endpoint", "index": 2, "remoteIp": "198.51.100.3", "localIp": "198.51.100.1",
               "ecmpGroup": 1, "tenants": [100]}]},
  "oam": {
    "megs": [{"megIndex": 1, "type": 0, "megId": "01 04 64 65 6d 6f", "level": 5, "primVid": 100}],
    "meps": [{"lmepId": 1, "megIndex": 1, "mepId": 10, "ifIndex": 1, "direction": 1, "mlpRole": 1},
             {"lmepId": 2, "megIndex": 1, "mepId": 11, "ifIndex": 2, "direction": 1, "mlpRole": 2}],
    "mips": [{"localMpId": 1, "megIndex": 1, "ifIndex": 2}],
    "remoteMps": [{"rmpId": 1, "lmepId": 1, "kind": 0, "mepId": 110}],
    "mlpGroups": [{"mlpIndex": 1, "arch": 0, "members": [1, 2]}]}
})";

FILE* gNull;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "dispatch fuzz: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gNull = fopen("/dev/null", "w");
  return gNull ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zemta;
  ManualClock clock;
  ServerGraph server(clock, gNull);
  std::string err;
  if (!loadStateText(kState, "fuzz", server.tables, server.log, server.faults, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    abort();
  }
  // A few rules, so the fault paths (skip, times, keys) run too.
  FaultRules& faults = server.faults;
  faults.add(FaultRule{wire::Op::FlowAdd, std::nullopt, std::nullopt, ZEMTA_E_TABLE_FULL, 2, 1});
  faults.add(FaultRule{wire::Op::OamMegGet, 2u, std::nullopt, ZEMTA_E_NOT_FOUND});
  faults.add(FaultRule{wire::Op::GroupBucketEntryNextGet, std::nullopt, 1u, ZEMTA_E_INTERNAL});
  server.start();
  // One registered client with an event channel, so ageing and port events
  // queue for it; its peers' ends are never read.
  int mainPair[2], eventPair[2];
  check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, mainPair) == 0 &&
            socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, eventPair) == 0,
        "socketpair");
  Client* client = server.rpc.attach(mainPair[0]);
  Client* channel = server.rpc.attach(eventPair[0]);
  check(client && channel, "attach");
  check(server.rpc.registerClient(*client, "fuzz") == ZEMTA_E_NONE, "register");
  check(server.rpc.bindChannel(*channel, client->id, ChannelRole::Event) == ZEMTA_E_NONE, "bind");

  std::vector<uint8_t> reply;
  size_t pos = 0;
  while (pos + 3 <= size) {
    uint8_t sel = data[pos];
    size_t len = data[pos + 1] | (size_t{data[pos + 2]} << 8);
    pos += 3;
    if (sel == kAdvanceClock) {
      clock.advance(uint64_t{len} * 1000);
      server.ageing.ageFlows();
      continue;
    }
    if (len > size - pos) len = size - pos;
    uint16_t op = sel < kOpCount ? kOps[sel] : sel;
    reply.clear();
    int32_t rc = server.dispatcher.dispatch(server.ctx, *client, op, data + pos, len, &reply);
    pos += len;
    check(rc <= 0, "positive status");
    check(rc == ZEMTA_E_NONE || reply.empty(), "failed call with a reply");
    check(reply.size() <= wire::kMaxPayload, "reply larger than a message");
    check(server.events.flowEntries() <= server.tables.flows.size() + EventHub::kMaxRetainedFlowEvents,
          "aged-flow log past its bound");
    check(server.events.portEntries() <= EventHub::kMaxPortEvents, "port log past its bound");
    // The client must stay registered whatever a request does to it.
    check(client->registered(), "client lost its registration");
  }
  server.rpc.shutdown();
  close(mainPair[1]);
  close(eventPair[1]);
  return 0;
}
