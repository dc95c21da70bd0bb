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
  tables.gate.onPending([this] { armReclaim(); });
}

// Flows and index arrays taken out of the forwarding threads' reach wait for
// the threads' sections in flight to end: a millisecond later they have.
void ServerGraph::armReclaim() {
  if (reclaimTimer != 0) return;
  reclaimTimer = loop.addTimer(1, [this] {
    reclaimTimer = 0;
    if (tables.gate.reclaim() > 0) armReclaim();
  });
}

// Clients go before the hub and the tables their queues refer to.
ServerGraph::~ServerGraph() { rpc.shutdown(); }

}  // namespace zemta
