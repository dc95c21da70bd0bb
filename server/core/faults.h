// SPDX-License-Identifier: Apache-2.0
// Fault rules: make a named API call fail with a chosen status, for one key
// (the first word of the request: a table ID, group ID, OAM or tunnel key) or
// for every key, so that each error path of each tool can be exercised.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "wire.h"

namespace zemta {

class Log;

struct FaultRule {
  wire::Op op{};
  std::optional<uint32_t> key;
  std::optional<uint32_t> subKey;  // second request word (bucket index, member)
  int32_t status = ZEMTA_E_INTERNAL;
  uint32_t skip = 0;   // let this many matching calls through first
  uint32_t times = 0;  // then fail this many (0 = every one)
  uint32_t cutAt = 0;  // decode rules: characters kept with ZEMTA_E_FULL
  uint32_t seen = 0;
};

class FaultRules {
 public:
  void add(const FaultRule& rule) { rules_.push_back(rule); }
  // The status a call must fail with, if a rule says so. Counts the call.
  std::optional<int32_t> check(wire::Op op, const uint8_t* payload, size_t len);
  // The rules the library applies itself (decode calls), in wire form.
  std::vector<wire::DecodeFault> decodeFaults() const;
  bool empty() const { return rules_.empty(); }
  const std::vector<FaultRule>& rules() const { return rules_; }
  // Lists the rules in force, one warning each, so nobody mistakes an
  // injected failure for a real one.
  void logRules(Log& log) const;
  bool covers(wire::Op op) const {
    for (const auto& r : rules_)
      if (r.op == op) return true;
    return false;
  }

 private:
  std::vector<FaultRule> rules_;
};

bool isDecodeOp(wire::Op op);

}  // namespace zemta
