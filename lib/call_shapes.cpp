// SPDX-License-Identifier: Apache-2.0
// Shapes of call shared by many API shims, and the decode fault rules.
#include <cstring>

#include "client_state.h"

namespace zemta::client {

int32_t callKey(wire::Op op, uint32_t key, Payload* reply) {
  Payload req;
  wire::Writer(&req).u32(key);
  return call(op, req, reply);
}

// The reply must be exactly the two records back to back, a first then b. A null pointer only
// skips its copy, so the size check still applies.
int32_t getRecords(wire::Op op, uint32_t key, void* a, size_t aLen, void* b, size_t bLen) {
  Payload reply;
  int32_t rc = callKey(op, key, &reply);
  if (rc != ZEMTA_E_NONE) return rc;
  if (reply.size() != aLen + bLen) return ZEMTA_E_PROTOCOL;
  if (a) memcpy(a, reply.data(), aLen);
  if (b) memcpy(b, reply.data() + aLen, bLen);
  return ZEMTA_E_NONE;
}

// The request carries owner then key, and the reply must be exactly one u32. The null check comes
// first, so a bad pointer sends nothing.
int32_t nextSubKey(wire::Op op, uint32_t owner, uint32_t key, uint32_t* next) {
  if (next == nullptr) return ZEMTA_E_PARAM;
  Payload req, reply;
  wire::Writer w(&req);
  w.u32(owner);
  w.u32(key);
  int32_t rc = call(op, req, &reply);
  if (rc != ZEMTA_E_NONE) return rc;
  if (reply.size() != sizeof *next) return ZEMTA_E_PROTOCOL;
  memcpy(next, reply.data(), sizeof *next);
  return ZEMTA_E_NONE;
}

int32_t fillBuffer(const std::string& text, zemtaBuffDesc_t* buf) {
  if (buf == nullptr || buf->pstart == nullptr || buf->size == 0) return ZEMTA_E_PARAM;
  // The copy always leaves room for the terminator. For a 10-character text and size 4, n is 3,
  // "abc" is written, size becomes 10 and FULL is returned. A text exactly as long as size is also
  // cut by one.
  size_t n = text.size() < buf->size ? text.size() : buf->size - 1;
  memcpy(buf->pstart, text.data(), n);
  buf->pstart[n] = '\0';
  buf->size = static_cast<uint32_t>(text.size() > 0xffffffffu ? 0xffffffffu : text.size());
  return n < text.size() ? ZEMTA_E_FULL : ZEMTA_E_NONE;
}

// The first rule in list order whose op matches wins. Bit 1 of match also requires key, bit 2 also
// requires subKey. It takes the library lock, so callers must not hold it.
bool findDecodeFault(wire::Op op, uint32_t key, uint32_t subKey, wire::DecodeFault* out) {
  State& s = state();
  std::lock_guard lock(s.mu);
  for (const auto& f : s.decodeFaults) {
    if (f.op != static_cast<uint16_t>(op)) continue;
    if ((f.match & 1) && f.key != key) continue;
    if ((f.match & 2) && f.subKey != subKey) continue;
    *out = f;
    return true;
  }
  return false;
}

int32_t applyDecodeFault(const wire::DecodeFault& f, char* buf, int32_t size) {
  if (f.status == ZEMTA_E_FULL) {
    size_t len = strnlen(buf, static_cast<size_t>(size));
    // With no cutAt the text keeps half its length: 9 characters keep 4. A cutAt at or past the
    // end cuts nothing.
    size_t keep = f.cutAt ? f.cutAt : len / 2;
    if (keep < len) buf[keep] = '\0';
  } else if (f.status != ZEMTA_E_NONE) {
    buf[0] = '\0';
  }
  return f.status;
}

}  // namespace zemta::client
