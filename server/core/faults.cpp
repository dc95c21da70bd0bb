// SPDX-License-Identifier: Apache-2.0
#include "core/faults.h"

#include <cstring>
#include <string>

#include "core/log.h"

namespace zemta {

bool isDecodeOp(wire::Op op) {
  return op == wire::Op::FlowEntryDecode || op == wire::Op::GroupDecode ||
         op == wire::Op::GroupBucketEntryDecode;
}

// Rules are tried in the order added: the first rule that matches and is within its skip/times
// window decides the status, and rules after it neither count nor fail this call.
std::optional<int32_t> FaultRules::check(wire::Op op, const uint8_t* payload, size_t len) {
  uint32_t words[2] = {0, 0};
  // Only the first two 32-bit words are read. For example, len 6 gives have 1, so a rule with a
  // subKey passes the request by even though words[1] stays 0.
  size_t have = len / 4 < 2 ? len / 4 : 2;
  if (have) memcpy(words, payload, have * 4);  // an empty request may have no buffer at all
  for (auto& r : rules_) {
    if (r.op != op) continue;
    if (r.key && (have < 1 || words[0] != *r.key)) continue;
    if (r.subKey && (have < 2 || words[1] != *r.subKey)) continue;
    // seen counts every matching call, whether let through or failed. With skip 2 and times 1,
    // calls 0 and 1 pass, call 2 fails, and call 3 onward pass again.
    uint32_t n = r.seen++;
    if (n < r.skip) continue;
    if (r.times != 0 && n - r.skip >= r.times) continue;
    return r.status;
  }
  return std::nullopt;
}

std::vector<wire::DecodeFault> FaultRules::decodeFaults() const {
  std::vector<wire::DecodeFault> out;
  for (const auto& r : rules_) {
    if (!isDecodeOp(r.op)) continue;
    wire::DecodeFault f{};
    f.op = static_cast<uint16_t>(r.op);
    // Bit 1 marks a set key and bit 2 a set subKey; without them, a zero from value_or could not
    // be told from no key.
    f.match = static_cast<uint16_t>((r.key ? 1 : 0) | (r.subKey ? 2 : 0));
    f.key = r.key.value_or(0);
    f.subKey = r.subKey.value_or(0);
    f.status = r.status;
    f.cutAt = r.cutAt;
    out.push_back(f);
  }
  return out;
}

void FaultRules::logRules(Log& log) const {
  for (const auto& r : rules_) {
    std::string key = r.key ? std::to_string(*r.key) : "any";
    if (r.subKey) key += "/" + std::to_string(*r.subKey);
    const char* name = wire::opName(static_cast<uint16_t>(r.op));
    log.msg(Severity::Warning, "fault rule in force: %s (key %s) fails with %d, after %u calls, %u times%s",
            name ? name : "?", key.c_str(), r.status, r.skip, r.times, r.times ? "" : " (always)");
  }
}

}  // namespace zemta
