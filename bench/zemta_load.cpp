// SPDX-License-Identifier: Apache-2.0
// Loads a running zemtad through the client API: N flows into one table,
// from one or several clients at once, and reports the rate.
//
//   zemta_load flows N [TABLE] [CLIENTS]
//   zemta_load delete N [TABLE]       (the flows "flows N TABLE" added)
//   zemta_load bridge N VLAN GROUP    (table 50: VLAN + benchMac(i) -> GROUP)
//   zemta_load groups N [BUCKETS]     (L2 interface groups on ports 1-32)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flowgen.h"
#include "zemta_api.h"

namespace {

// Registers one client connection, then adds flows first to first+count-1, each built by
// makeBenchFlow from the table, client number and index. It stops at the first add that fails and
// returns 1, so the flows before it stay installed.
int addFlows(uint32_t table, uint32_t client, uint32_t first, uint32_t count) {
  int32_t rc = zemtaClientInitialize("zemta load client");
  if (rc != 0) {
    fprintf(stderr, "zemtaClientInitialize: %d\n", rc);
    return 1;
  }
  zemtaFlowEntry_t f;
  for (uint32_t i = first; i < first + count; ++i) {
    makeBenchFlow(table, client, i, &f);
    rc = zemtaFlowAdd(&f);
    if (rc != 0) {
      fprintf(stderr, "zemtaFlowAdd of flow %u: %d\n", i, rc);
      return 1;
    }
  }
  return 0;
}

// Rebuilds each flow with client number 0 and indices 0 to count-1, the same values the
// single-client "flows" run passes, so the deletes name the entries that run added.
int deleteFlows(uint32_t table, uint32_t count) {
  int32_t rc = zemtaClientInitialize("zemta load client");
  if (rc != 0) {
    fprintf(stderr, "zemtaClientInitialize: %d\n", rc);
    return 1;
  }
  zemtaFlowEntry_t f;
  for (uint32_t i = 0; i < count; ++i) {
    makeBenchFlow(table, 0, i, &f);
    if ((rc = zemtaFlowDelete(&f)) != 0) {
      fprintf(stderr, "zemtaFlowDelete of flow %u: %d\n", i, rc);
      return 1;
    }
  }
  return 0;
}

int addBridgeFlows(uint32_t count, uint16_t vlan, uint32_t groupId) {
  int32_t rc = zemtaClientInitialize("zemta load client");
  if (rc != 0) {
    fprintf(stderr, "zemtaClientInitialize: %d\n", rc);
    return 1;
  }
  zemtaFlowEntry_t f;
  for (uint32_t i = 0; i < count; ++i) {
    makeBridgeFlow(i, vlan, groupId, &f);
    if ((rc = zemtaFlowAdd(&f)) != 0) {
      fprintf(stderr, "zemtaFlowAdd of bridging flow %u: %d\n", i, rc);
      return 1;
    }
  }
  return 0;
}

// Each group gets VLAN i / 32 + 1 and port i % 32 + 1, so every 32 groups fill ports 1-32 on the
// next VLAN. For example, i = 33 gives VLAN 2, port 2, and no two groups share an id. Every
// bucket's index and output port are both b, counting from 1.
int addGroups(uint32_t n, uint32_t buckets) {
  int32_t rc = zemtaClientInitialize("zemta load client");
  if (rc != 0) {
    fprintf(stderr, "zemtaClientInitialize: %d\n", rc);
    return 1;
  }
  for (uint32_t i = 0; i < n; ++i) {
    zemtaGroupEntry_t g{};
    zemtaGroupTypeSet(&g.groupId, ZEMTA_GROUP_L2_INTERFACE);
    zemtaGroupVlanSet(&g.groupId, i / 32 + 1);
    zemtaGroupPortIdSet(&g.groupId, i % 32 + 1);
    if ((rc = zemtaGroupAdd(&g)) != 0) {
      fprintf(stderr, "zemtaGroupAdd of group %u: %d\n", i, rc);
      return 1;
    }
    for (uint32_t b = 1; b <= buckets; ++b) {
      zemtaGroupBucketEntry_t e{};
      e.groupId = g.groupId;
      e.bucketIndex = b;
      e.outputPort = b;
      // Odd bucket indices pop the VLAN tag and even ones do not.
      e.popVlanTag = b % 2;
      if ((rc = zemtaGroupBucketEntryAdd(&e)) != 0) {
        fprintf(stderr, "zemtaGroupBucketEntryAdd of group %u bucket %u: %d\n", i, b, rc);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "groups" is handled before the arg helper and parses its own arguments; BUCKETS defaults to 4.
  if (argc >= 3 && strcmp(argv[1], "groups") == 0) {
    uint32_t n = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
    uint32_t buckets = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 0)) : 4;
    if (addGroups(n, buckets) != 0) return 1;
    printf("added %u groups of %u buckets\n", n, buckets);
    return 0;
  }
  // Parses argv[i] with base 0, so a "0x" prefix is read as hex. It returns dflt when the argument
  // is absent.
  auto arg = [&](int i, uint32_t dflt) {
    return argc > i ? static_cast<uint32_t>(strtoul(argv[i], nullptr, 0)) : dflt;
  };
  if (argc >= 3 && strcmp(argv[1], "delete") == 0) {
    if (deleteFlows(arg(3, 50), arg(2, 0)) != 0) return 1;
    printf("deleted %u flows\n", arg(2, 0));
    return 0;
  }
  // Only exactly five arguments select bridge mode. The VLAN is cut to 16 bits, and the timing
  // covers registration and every add.
  if (argc == 5 && strcmp(argv[1], "bridge") == 0) {
    auto start = std::chrono::steady_clock::now();
    if (addBridgeFlows(arg(2, 0), static_cast<uint16_t>(arg(3, 1)), arg(4, 0)) != 0) return 1;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("added %u bridging flows in %.3f s\n", arg(2, 0), s);
    return 0;
  }
  if (argc < 3 || strcmp(argv[1], "flows") != 0) {
    fprintf(stderr,
            "usage: zemta_load flows N [TABLE] [CLIENTS] | delete N [TABLE] | bridge N VLAN GROUP |\n"
            "       groups N [BUCKETS]\n");
    return 2;
  }
  uint32_t n = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
  uint32_t table = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 0)) : 50;
  uint32_t clients = argc > 4 ? static_cast<uint32_t>(strtoul(argv[4], nullptr, 0)) : 1;
  // A client count of 0 is treated as 1.
  if (clients == 0) clients = 1;
  auto start = std::chrono::steady_clock::now();
  int failed = 0;
  if (clients == 1) {
    failed = addFlows(table, 0, 0, n);
  } else {
    for (uint32_t c = 0; c < clients; ++c) {
      // Each child adds n / clients flows under its own client number c + 1 and exits with
      // addFlows' status. With integer division, n = 10 and clients = 3 gives each child 3 flows.
      if (fork() == 0) _exit(addFlows(table, c + 1, 0, n / clients));
    }
    // Waits once per child. Any child that ended abnormally or with a nonzero status marks the
    // whole run failed.
    for (uint32_t c = 0; c < clients; ++c) {
      int st;
      wait(&st);
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) failed = 1;
    }
  }
  // The elapsed time spans the forks and the wait for the last child, so the rate covers all
  // clients running concurrently.
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return 1;
  printf("added %u flows from %u client(s) in %.3f s: %.0f flows/s\n", n, clients, s, n / s);
  return 0;
}
