// SPDX-License-Identifier: Apache-2.0
// One-line texts of flows, groups and buckets. Shared by the library (the
// decode calls) and the server (its diagnostic shell).
#pragma once

#include <cstdint>

#include "zemta_api.h"

namespace zemta {

// Each writes a NUL-terminated text into buf (for size > 0) and returns 0,
// ZEMTA_E_FULL when the text was cut to fit, or ZEMTA_E_PARAM for no buffer.
int32_t decodeFlow(const zemtaFlowEntry_t& flow, char* buf, int32_t size);
int32_t decodeGroup(uint32_t groupId, char* buf, int32_t size);
int32_t decodeBucket(const zemtaGroupBucketEntry_t& bucket, char* buf, int32_t size);

const char* groupTypeName(uint32_t type);  // nullptr for an unknown type

// Bounds on the texts, NUL included, with every value at its widest: a flow
// without its actions (every match field and flag set: 573 characters), each
// action with its separator (an unknown one: 35), a group and a bucket. A
// buffer this large never cuts; smaller ones cost a copy.
constexpr size_t kFlowTextBase = 600;
constexpr size_t kFlowTextPerAction = 36;
constexpr size_t kGroupTextMax = 64;
constexpr size_t kBucketTextMax = 160;

// Group ID fields, shared by the library's setters and the server's checks.
namespace groupid {
constexpr uint32_t kTypeShift = 28;
constexpr uint32_t kTypeMask = 0xfu;
constexpr uint32_t kVlanShift = 16;
constexpr uint32_t kVlanMask = 0xfffu;
constexpr uint32_t kPortMask = 0xffffu;
constexpr uint32_t kIndexMask = 0x0fffffffu;
constexpr uint32_t type(uint32_t id) { return id >> kTypeShift; }
constexpr uint32_t vlan(uint32_t id) { return (id >> kVlanShift) & kVlanMask; }
constexpr uint32_t port(uint32_t id) { return id & kPortMask; }
constexpr uint32_t index(uint32_t id) { return id & kIndexMask; }
}  // namespace groupid

// Tunnel port IDs: type in bits 16-31, index in bits 0-15.
namespace portid {
constexpr uint32_t type(uint32_t id) { return id >> 16; }
constexpr uint32_t index(uint32_t id) { return id & 0xffffu; }
constexpr uint32_t make(uint32_t type, uint32_t index) { return (type << 16) | (index & 0xffffu); }
}  // namespace portid

}  // namespace zemta
