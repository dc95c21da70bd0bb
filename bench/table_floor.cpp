// SPDX-License-Identifier: Apache-2.0
// The floor a table dump (dremmil, veskar, brunith) is measured against: the
// tool's own code, built with its main renamed, over the API calls it makes
// answered from tables in this process (the server's stores, loaded from a
// state file), with no library, no socket and no second process. Prints, to
// standard error, the seconds the tool's run took (the load is not timed);
// the tool's output goes to standard output as usual.
//
//   TOOL_floor STATE [GROUPS BUCKETS] [-- TOOL ARGS...]
//
// GROUPS BUCKETS add L2 interface groups as `zemta_load groups` does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/faults.h"
#include "core/log.h"
#include "decode.h"
#include "state/state_file.h"
#include "store/tables.h"

// Defined by the tool's own source; main passes it the rebuilt argument list, and its return value
// becomes this program's exit code.
int toolMain(int argc, char** argv);

namespace {

// gDp is constructed with gClock, and objects at namespace scope in one file are initialised in
// declaration order, so gClock must stay declared above it.
zemta::ScaledClock gClock;
// Holds every table the exported functions below answer from; main loads it before toolMain runs,
// so each call the tool makes reads the loaded state.
zemta::Tables gDp(gClock);

// Copies the store's configuration and status out only when rc is ZEMTA_E_NONE, and only through
// non-null pointers; on any other code the caller's structs are left untouched and rc is returned
// unchanged.
template <typename C, typename S>
int32_t pair(int32_t rc, const C& c, const S& s, C* config, S* status) {
  if (rc != ZEMTA_E_NONE) return rc;
  if (config) *config = c;
  if (status) *status = s;
  return rc;
}

}  // namespace

// C linkage gives these definitions the names of the library's C API, so the tool's calls bind to
// them rather than to the client library.
#define FLOOR_EXPORT extern "C"

// Registration and local helpers.
FLOOR_EXPORT int32_t zemtaClientInitialize(const char*) { return ZEMTA_E_NONE; }
// Decoded from the id itself with no table lookup, so it always succeeds.
FLOOR_EXPORT int32_t zemtaPortTypeGet(uint32_t portId, uint32_t* type) {
  *type = zemta::portid::type(portId);
  return ZEMTA_E_NONE;
}
FLOOR_EXPORT int32_t zemtaPortIndexGet(uint32_t portId, uint32_t* index) {
  *index = zemta::portid::index(portId);
  return ZEMTA_E_NONE;
}

// Groups.
FLOOR_EXPORT int32_t zemtaGroupTypeSet(uint32_t* groupId, uint32_t type) {
  namespace g = zemta::groupid;
  *groupId = (*groupId & ~(g::kTypeMask << g::kTypeShift)) | (type << g::kTypeShift);
  return ZEMTA_E_NONE;
}
FLOOR_EXPORT int32_t zemtaGroupTypeGet(uint32_t groupId, uint32_t* type) {
  *type = zemta::groupid::type(groupId);
  return ZEMTA_E_NONE;
}
FLOOR_EXPORT int32_t zemtaGroupNextGet(uint32_t groupId, uint32_t* next) {
  // The store's walk order decides the order in which the tool lists groups.
  return gDp.groups.findNext(groupId, next);
}
FLOOR_EXPORT int32_t zemtaGroupStatsGet(uint32_t groupId, zemtaGroupStats_t* stats) {
  zemtaGroupStats_t s;
  // Filled into a local first, so the return code comes back even when stats is null.
  int32_t rc = gDp.groups.fillStats(groupId, &s);
  if (rc == ZEMTA_E_NONE && stats) *stats = s;
  return rc;
}
FLOOR_EXPORT int32_t zemtaGroupDecode(uint32_t groupId, char* buf, int32_t size) {
  return zemta::decodeGroup(groupId, buf, size);
}
FLOOR_EXPORT int32_t zemtaGroupBucketEntryFirstGet(uint32_t groupId, zemtaGroupBucketEntry_t* b) {
  return gDp.groups.firstBucket(groupId, b);
}
FLOOR_EXPORT int32_t zemtaGroupBucketEntryNextGet(uint32_t groupId, uint32_t index,
                                                  zemtaGroupBucketEntry_t* b) {
  return gDp.groups.nextBucket(groupId, index, b);
}
FLOOR_EXPORT int32_t zemtaGroupBucketEntryDecode(zemtaGroupBucketEntry_t* b, char* buf,
                                                 int32_t size) {
  return zemta::decodeBucket(*b, buf, size);
}

// OAM and tunnels.
// A table's Get (configuration and status) and NextGet, from store calls.
#define FLOOR_PAIR(api, getCall, nextCall, Config, Status)                          \
  FLOOR_EXPORT int32_t api##Get(uint32_t key, Config* config, Status* status) {      \
    Config c{};                                                                      \
    Status s{};                                                                      \
    return pair(getCall, c, s, config, status);                                      \
  }                                                                                  \
  FLOOR_EXPORT int32_t api##NextGet(uint32_t key, uint32_t* next) { return nextCall; }

// Each expansion defines a Get and a NextGet; the getCall and nextCall text refers to key, c, s
// and next, the names the macro body declares.
FLOOR_PAIR(zemtaOamMeg, gDp.oam.getMeg(key, &c, &s), gDp.oam.nextMeg(key, next),
           zemtaOamMegConfig_t, zemtaOamMegStatus_t)
FLOOR_PAIR(zemtaOamMep, gDp.oam.getMep(key, &c, &s), gDp.oam.nextMep(key, next),
           zemtaOamMepConfig_t, zemtaOamMepStatus_t)
FLOOR_PAIR(zemtaOamMip, gDp.oam.getMip(key, &c, &s), gDp.oam.nextMip(key, next),
           zemtaOamMipConfig_t, zemtaOamMipStatus_t)
FLOOR_PAIR(zemtaOamMLPGroup, gDp.oam.getMlpGroup(key, &c, &s), gDp.oam.nextMlpGroup(key, next),
           zemtaOamMlpGroupConfig_t, zemtaOamMlpGroupStatus_t)
FLOOR_PAIR(zemtaTunnelTenant, gDp.tunnels.getTenant(key, &c, &s),
           gDp.tunnels.nextTenant(key, next), zemtaTunnelTenantConfig_t,
           zemtaTunnelTenantStatus_t)
FLOOR_PAIR(zemtaTunnelPort, gDp.tunnels.getPort(key, &c, &s), gDp.tunnels.nextPort(key, next),
           zemtaTunnelPortConfig_t, zemtaTunnelPortStatus_t)
FLOOR_PAIR(zemtaTunnelNextHop, gDp.tunnels.getNextHop(key, &c, &s),
           gDp.tunnels.nextNextHop(key, next), zemtaTunnelNextHopConfig_t,
           zemtaTunnelNextHopStatus_t)
FLOOR_PAIR(zemtaTunnelEcmpNextHopGroup, gDp.tunnels.getEcmpGroup(key, &c, &s),
           gDp.tunnels.nextEcmpGroup(key, next), zemtaTunnelEcmpGroupConfig_t,
           zemtaTunnelEcmpGroupStatus_t)

FLOOR_EXPORT int32_t zemtaOamRemoteMpGet(uint32_t key, zemtaOamRemoteMpConfig_t* config) {
  // Like pair but with configuration only: config is written just on success and only when
  // non-null.
  zemtaOamRemoteMpConfig_t c{};
  int32_t rc = gDp.oam.getRemoteMp(key, &c);
  if (rc == ZEMTA_E_NONE && config) *config = c;
  return rc;
}
FLOOR_EXPORT int32_t zemtaOamRemoteMpNextGet(uint32_t key, uint32_t* next) {
  return gDp.oam.nextRemoteMp(key, next);
}
FLOOR_EXPORT int32_t zemtaOamMepProtectionGet(uint32_t mlpIndex, uint32_t lmepId) {
  // Membership comes back as the return code alone, with no struct filled.
  return gDp.oam.getMlpMember(mlpIndex, lmepId);
}
FLOOR_EXPORT int32_t zemtaOamMepProtectionNextGet(uint32_t mlpIndex, uint32_t lmepId,
                                                  uint32_t* next) {
  return gDp.oam.nextMlpMember(mlpIndex, lmepId, next);
}
FLOOR_EXPORT int32_t zemtaTunnelPortTenantNextGet(uint32_t portId, uint32_t tenantId,
                                                  uint32_t* next) {
  return gDp.tunnels.nextPortTenant(portId, tenantId, next);
}
FLOOR_EXPORT int32_t zemtaTunnelEcmpNextHopGroupMemberNextGet(uint32_t groupId, uint32_t memberId,
                                                              uint32_t* next) {
  return gDp.tunnels.nextEcmpMember(groupId, memberId, next);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: TOOL_floor STATE [GROUPS BUCKETS] [-- TOOL ARGS...]\n");
    return 2;
  }
  // The whole state file is read into memory before anything is loaded; a file that fails to open
  // leaves in false, which the check below reports.
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  zemta::Log log(stderr);
  zemta::FaultRules faults;
  std::string err;
  // The defaults go in first, so the state file is applied on top of the default tables.
  gDp.defineDefaults();  // as zemtad starts
  if (!in || !zemta::loadStateText(text.str(), argv[1], gDp, log, faults, &err)) {
    fprintf(stderr, "TOOL_floor: %s: %s\n", argv[1], err.c_str());
    return 1;
  }
  int rest = 2;
  // Extra group arguments count only when at least two words follow STATE and the first is not
  // "--".
  if (argc >= 4 && strcmp(argv[2], "--") != 0) {
    // The groups of `zemta_load groups N BUCKETS`.
    uint32_t n = static_cast<uint32_t>(atoi(argv[2])), buckets = static_cast<uint32_t>(atoi(argv[3]));
    for (uint32_t i = 0; i < n; ++i) {
      // Thirty-two groups per upper value: i = 0 gives (1 << 16) | 1, i = 31 gives (1 << 16) | 32,
      // i = 32 gives (2 << 16) | 1.
      uint32_t id = ((i / 32 + 1) << 16) | (i % 32 + 1);
      // Any failed add ends the run with 1 and prints nothing.
      if (gDp.groups.add(id, gDp.ports) != ZEMTA_E_NONE) return 1;
      for (uint32_t b = 1; b <= buckets; ++b) {
        zemtaGroupBucketEntry_t e{};
        e.groupId = id;
        e.bucketIndex = b;
        e.outputPort = b;
        // Alternates 1, 0, 1 across buckets 1, 2, 3.
        e.popVlanTag = b % 2;
        if (gDp.groups.addBucket(e, gDp.ports) != ZEMTA_E_NONE) return 1;
      }
    }
    rest = 4;
  }
  std::vector<char*> args = {argv[0]};
  for (int i = rest; i < argc; ++i)
    if (i > rest || strcmp(argv[i], "--") != 0) args.push_back(argv[i]);
  // The null entry ends argv as C expects, so the count passed below leaves it out.
  args.push_back(nullptr);
  // Timing starts after the load and the group setup, so only the tool's own run is measured.
  auto start = std::chrono::steady_clock::now();
  int rc = toolMain(static_cast<int>(args.size()) - 1, args.data());
  // Flushed inside the timed span, so output the tool left in the stdout buffer is counted too.
  fflush(stdout);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fprintf(stderr, "%.4f\n", s);
  return rc;
}
