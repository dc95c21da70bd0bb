// SPDX-License-Identifier: Apache-2.0
// The server's object graph, built in one place for main(), the tests and
// the fuzz targets, so that all of them run the same wiring. Members are
// built in the order they are declared and each gets what it depends on
// through its constructor.
#pragma once

#include <cstdio>

#include "core/clock.h"
#include "core/event_loop.h"
#include "core/faults.h"
#include "core/log.h"
#include "context/context.h"
#include "dispatch/dispatcher.h"
#include "events/ageing.h"
#include "events/event_hub.h"
#include "oam/oam_engine.h"
#include "shell/shell.h"
#include "store/tables.h"
#include "transport/rpc_server.h"

namespace zemta {

struct ServerGraph {
  // The switch starts with the default tables; a state file may replace them
  // before start().
  explicit ServerGraph(const Clock& clock, FILE* logOut = stderr);
  ServerGraph(const ServerGraph&) = delete;
  ServerGraph& operator=(const ServerGraph&) = delete;
  ~ServerGraph();

  // Starts ageing the flows in the tables (those of a state file too) and
  // the MEPs' timers.
  void start() {
    ageing.start();
    oam.start();
  }

  const Clock& clock;
  Log log;
  Tables tables;
  FaultRules faults;
  EventLoop loop;
  EventHub events;
  PacketInHub packets;
  Shell shell;
  Dispatcher dispatcher;
  RpcServer rpc;  // refers to ctx, which refers back to it as the client registry
  Context ctx;
  Ageing ageing;
  oam::OamEngine oam;

 private:
  void armReclaim();
  EventLoop::TimerId reclaimTimer = 0;
};

}  // namespace zemta
