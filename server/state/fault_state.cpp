// SPDX-License-Identifier: Apache-2.0
// Fault rules of the state file.
#include "state/state_file.h"

namespace zemta {
namespace {

// Every registration reply carries the decode rules and must fit in one
// message; thousands of rules would lock every client out.
constexpr size_t kMaxFaultRules = 1024;

}  // namespace

bool loadFaults(const Json& j, StateReader& r, FaultRules& faults) {
  if (!r.array(j, "$.faults")) return false;
  if (j.size() > kMaxFaultRules)
    return r.fail("$.faults", "more than " + std::to_string(kMaxFaultRules) + " rules");
  for (size_t i = 0; i < j.size(); ++i) {
    std::string path = StateReader::at("$.faults", i);
    const Json& f = j[i];
    if (!r.object(f, path, {"call", "key", "table", "group", "subKey", "bucket", "status", "skip",
                            "times", "cutAt"}))
      return false;
    std::string call;
    FaultRule rule;
    if (!r.string(f, path, "call", &call, 64, true)) return false;
    // An unknown call name is refused with the same message as Register, EventNotify and PacketIn,
    // which a rule may never fail.
    if (!wire::opFromName(call, &rule.op) || rule.op == wire::Op::Register ||
        rule.op == wire::Op::EventNotify || rule.op == wire::Op::PacketIn)
      return r.fail(StateReader::at(path, "call"), "no API call \"" + call + "\" can be failed");
    int keys = 0;
    // key, table and group all fill rule.key; each one present overwrites it and is counted, so a
    // rule giving two of them is refused after the loop.
    for (const char* k : {"key", "table", "group"}) {
      if (!f.contains(k)) continue;
      uint32_t v = 0;
      if (!r.u32(f, path, k, &v)) return false;
      rule.key = v;
      ++keys;
    }
    if (keys > 1) return r.fail(path, "give only one of key, table and group");
    if (f.contains("subKey") && f.contains("bucket"))
      return r.fail(path, "give only one of subKey and bucket");
    // subKey and bucket both fill rule.subKey; the check above leaves at most one of them present.
    for (const char* k : {"subKey", "bucket"}) {
      if (!f.contains(k)) continue;
      uint32_t v = 0;
      if (!r.u32(f, path, k, &v)) return false;
      rule.subKey = v;
    }
    // status is required and must be negative (INT32_MIN to -1); skip, times and cutAt are
    // optional.
    if (!r.i32(f, path, "status", &rule.status, INT32_MIN, -1, true) ||
        !r.u32(f, path, "skip", &rule.skip) || !r.u32(f, path, "times", &rule.times) ||
        !r.u32(f, path, "cutAt", &rule.cutAt))
      return false;
    // For decode operations a nonzero skip or times is refused, while a zero value passes the same
    // as an absent one.
    if (isDecodeOp(rule.op) && (rule.skip || rule.times))
      return r.fail(path, "decode rules take no skip or times");
    faults.add(rule);
  }
  return true;
}

}  // namespace zemta
