// SPDX-License-Identifier: Apache-2.0
#include <cstring>
#include <string>

#include "client.h"

using zemta::client::Payload;
using zemta::wire::Op;

ZEMTA_EXPORT int32_t zemtaComponentNameGet(uint32_t componentId, zemtaBuffDesc_t* name) {
  // An empty or missing buffer is refused, since even an empty name needs one byte for its NUL.
  if (name == nullptr || name->pstart == nullptr || name->size == 0) return ZEMTA_E_PARAM;
  // The reply must be one text field and nothing more. Example: a 10-character name into size 4
  // copies 3 and a NUL, sets size to 4 and returns ZEMTA_E_FULL; into size 16 it copies all 10,
  // sets size to 11 and returns ZEMTA_E_NONE.
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = zemta::client::callKey(Op::ComponentNameGet, componentId, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    std::string text;
    zemta::wire::Reader in(reply.data(), reply.size());
    if (!in.text(&text, zemta::wire::kMaxPayload) || !in.done()) return ZEMTA_E_PROTOCOL;
    // Never past the caller's size; a cut name still ends in a NUL.
    size_t n = text.size() < name->size ? text.size() : name->size - 1;
    memcpy(name->pstart, text.data(), n);
    name->pstart[n] = '\0';
    name->size = static_cast<uint32_t>(n + 1);
    return n < text.size() ? ZEMTA_E_FULL : ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaDebugComponentGet(uint32_t componentId) {
  // No ZEMTA_GUARD here: the result is a yes or no, so any failure, exception or malformed reply
  // reads as 0, disabled.
  try {
    Payload reply;
    if (zemta::client::callKey(Op::DebugComponentGet, componentId, &reply) != ZEMTA_E_NONE ||
        reply.size() != sizeof(uint32_t))
      return 0;
    uint32_t enabled;
    memcpy(&enabled, reply.data(), sizeof enabled);
    // Any nonzero word counts as enabled.
    return enabled ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ZEMTA_EXPORT int32_t zemtaDebugComponentSet(uint32_t componentId, uint32_t enable) {
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer w(&req);
    w.u32(componentId);
    w.u32(enable);
    return zemta::client::call(Op::DebugComponentSet, req, nullptr);
  })
}

// Returns the level; a failure comes back as its (negative) status, which no
// level can be.
ZEMTA_EXPORT int32_t zemtaDebugLvlGet(void) {
  // Example: a reply holding 3 returns 3; a failed call returns its status, e.g. ZEMTA_E_PROTOCOL
  // for a reply that is not four bytes.
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = zemta::client::call(Op::DebugLvlGet, Payload{}, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof(int32_t)) return ZEMTA_E_PROTOCOL;
    int32_t level;
    memcpy(&level, reply.data(), sizeof level);
    return level;
  })
}

ZEMTA_EXPORT int32_t zemtaDebugLvl(uint32_t level) {
  // The level goes out as the key of a keyed call; no reply is read.
  ZEMTA_GUARD(return zemta::client::callKey(Op::DebugLvl, level, nullptr);)
}

ZEMTA_EXPORT int32_t zemtaNeshCommand(zemtaBuffDesc_t command) {
  if (command.pstart == nullptr) return ZEMTA_E_PARAM;
  // strnlen stops at the first NUL or at size bytes, so an unterminated buffer is read no further
  // than size; a command longer than kMaxShellCommand is refused rather than cut.
  ZEMTA_GUARD({
    size_t len = strnlen(command.pstart, command.size);
    if (len > zemta::wire::kMaxShellCommand) return ZEMTA_E_PARAM;
    Payload req;
    zemta::wire::Writer(&req).text(std::string_view(command.pstart, len));
    return zemta::client::call(Op::NeshCommand, req, nullptr);
  })
}
