// SPDX-License-Identifier: Apache-2.0
#include "server_graph.h"

namespace zemta {

ServerGraph::ServerGraph(const Clock& c, FILE* logOut)
    : clock(c),
      log(logOut),
      tables(c),
      events(log),
      packets(loop),
      rpc(ctx, log, dispatcher, loop),
      ctx{clock, log, tables, faults, events, shell, rpc, packets},
      ageing(clock, tables, events, log, loop),
      oam(clock, tables, events, log, loop) {
  tables.defineDefaults();
  ctx.oam = &oam;
}

// Clients go before the hub and the tables their queues refer to.
ServerGraph::~ServerGraph() { rpc.shutdown(); }

}  // namespace zemta
