// SPDX-License-Identifier: Apache-2.0
// Shell commands that make events happen on the software switch: link
// changes, and traffic that refreshes the idle timers of the flows it hits.
#include <cctype>
#include <cstdio>

#include "dataplane/forwarder.h"
#include "parse.h"
#include "shell/shell.h"

namespace zemta {
namespace {

// What one simulated packet counts for in a flow's byte counter: a minimum
// Ethernet frame, since the command names no packet size.
constexpr uint64_t kPacketBytes = 64;
constexpr uint32_t kMaxVlan = 4095;
constexpr uint16_t kVlanTagPresent = 0x1000;

int32_t port(Context& ctx, Shell& shell, const ShellArgs& args) {
  uint32_t num = 0;
  if (args.size() != 3 || !parseU32(args[1], &num) || (args[2] != "up" && args[2] != "down")) {
    shell.out(ctx, "usage: port <port> up|down");
    return ZEMTA_E_PARAM;
  }
  // Also what the link monitor does: a port that is down neither takes
  // frames in nor sends them.
  switch (dp::setPortLink(ctx, num, args[2] == "up")) {
    case LinkChange::NoSuchPort:
      shell.out(ctx, "no port %u", num);
      return ZEMTA_E_NOT_FOUND;
    case LinkChange::Unchanged:
      shell.out(ctx, "port %u is already %s", num, args[2].c_str());
      return ZEMTA_E_NONE;
    case LinkChange::Changed:
      break;
  }
  shell.out(ctx, "port %u link %s", num, args[2].c_str());
  return ZEMTA_E_NONE;
}

}  // namespace

int32_t simulatedTraffic(Context& ctx, Shell& shell, const ShellArgs& args) {
  uint32_t vlan = 0, packets = 1;
  uint8_t mac[6];
  if (args.size() < 3 || args.size() > 4 || !parseU32(args[1], &vlan) || vlan > kMaxVlan ||
      !parseMac(args[2], mac) || (args.size() == 4 && (!parseU32(args[3], &packets) || packets == 0))) {
    shell.out(ctx, "usage: traffic <vlan 0-4095> <mac aa:bb:cc:dd:ee:ff> [packets, 1 or more]");
    return ZEMTA_E_PARAM;
  }
  uint16_t vlanField = static_cast<uint16_t>(vlan | kVlanTagPresent);
  size_t hit = ctx.tables.flows.hit(vlanField, mac, packets, kPacketBytes);
  shell.out(ctx, "traffic on vlan %u to %s: %u packets hit %zu flows", vlan, args[2].c_str(),
            packets, hit);
  return ZEMTA_E_NONE;
}

void addEventShellCommands(Shell& shell) {
  shell.add({"port", "<port> up|down", "set a port's link; clients are told of a change", port});
}

}  // namespace zemta
