// SPDX-License-Identifier: Apache-2.0
#include "wire.h"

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

}  // namespace

const char* opName(uint16_t op) {
  for (const auto& info : kOps)
    if (static_cast<uint16_t>(info.op) == op) return info.name;
  return nullptr;
}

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
