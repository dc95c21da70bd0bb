// SPDX-License-Identifier: Apache-2.0
#include "wire.h"

#include <array>

namespace zemta::wire {
namespace {

struct OpInfo {
  Op op;
  const char* name;
};

constexpr OpInfo kOps[] = {
#define ZEMTA_WIRE_INFO(name, code, api) {Op::name, api},
    ZEMTA_WIRE_OPS(ZEMTA_WIRE_INFO)
#undef ZEMTA_WIRE_INFO
};

// Indexed by code: the server names the operation of every call it logs.
constexpr std::array<const char*, kMaxOp> kNames = [] {
  std::array<const char*, kMaxOp> names{};
  for (const auto& info : kOps) names[static_cast<uint16_t>(info.op)] = info.name;
  return names;
}();

}  // namespace

const char* opName(uint16_t op) { return op < kNames.size() ? kNames[op] : nullptr; }

bool opFromName(std::string_view name, Op* op) {
  for (const auto& info : kOps) {
    if (name == info.name) {
      *op = info.op;
      return true;
    }
  }
  return false;
}

}  // namespace zemta::wire
