// SPDX-License-Identifier: Apache-2.0
// What a request handler or shell command may touch: the server's objects,
// built once by buildServer() and passed by reference (no globals).
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/faults.h"
#include "core/log.h"
#include "events/event_hub.h"
#include "events/packet_in.h"
#include "store/tables.h"

namespace zemta {

class Shell;
class ClientRegistry;
namespace dp {
class Forwarder;
}
namespace oam {
class OamEngine;
}

struct ServerCounters {
  uint64_t calls = 0;
  uint64_t ringCalls = 0;  // of the calls, those that came through a call ring
  uint64_t failedCalls = 0;
  // Walks and event drains that reached their normal end (NOT_FOUND, EMPTY
  // of a NextGet or FirstGet call): counted apart, not as failures.
  uint64_t walksEnded = 0;
  uint64_t faultsInjected = 0;
  uint64_t connectionsAccepted = 0;
  uint64_t connectionsRefused = 0;
  uint64_t protocolErrors = 0;
};

struct Context {
  const Clock& clock;
  Log& log;
  Tables& tables;
  FaultRules& faults;
  EventHub& events;
  Shell& shell;
  ClientRegistry& clients;
  PacketInHub& packets;
  ServerCounters counters{};
  dp::Forwarder* forwarder = nullptr;  // null in unit tests without ports
  oam::OamEngine* oam = nullptr;
};

}  // namespace zemta
