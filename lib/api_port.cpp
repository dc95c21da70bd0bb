// SPDX-License-Identifier: Apache-2.0
// Ports added, deleted and bound at run time. Add and delete bring back the
// server's verdict with its reason as data.
#include <cstring>

#include "client.h"

using zemta::client::Payload;
using zemta::wire::Op;

namespace {

int32_t verdict(Op op, const Payload& req, zemtaBuffDesc_t* reason) {
  Payload reply;
  int32_t rc = zemta::client::call(op, req, &reply);
  if (rc != ZEMTA_E_NONE) return rc;
  zemta::wire::Reader in(reply.data(), reply.size());
  int32_t status = in.i32();
  std::string why;
  if (!in.text(&why, zemta::wire::kMaxPayload) || !in.done()) return ZEMTA_E_PROTOCOL;
  if (status != ZEMTA_E_NONE && reason && reason->pstart && reason->size)
    zemta::client::fillBuffer(why, reason);
  return status;
}

}  // namespace

ZEMTA_EXPORT int32_t zemtaPortAdd(uint32_t portNum, uint32_t kind, const char* name,
                                  zemtaBuffDesc_t* reason) {
  ZEMTA_GUARD({
    // Longer than any interface name can be: the server says why it is refused.
    size_t len = name ? strnlen(name, 256) : 0;
    Payload req;
    zemta::wire::Writer w(&req);
    w.u32(portNum);
    w.u32(kind);
    w.text(std::string_view(name ? name : "", len));
    return verdict(Op::PortAdd, req, reason);
  })
}

ZEMTA_EXPORT int32_t zemtaPortDelete(uint32_t portNum, zemtaBuffDesc_t* reason) {
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer(&req).u32(portNum);
    return verdict(Op::PortDelete, req, reason);
  })
}

ZEMTA_EXPORT int32_t zemtaPortBindingGet(uint32_t portNum, zemtaPortBinding_t* binding) {
  if (binding == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    int32_t rc = zemta::client::getRecords(Op::PortBindingGet, portNum, binding, sizeof *binding,
                                           nullptr, 0);
    if (rc == ZEMTA_E_NONE) binding->name[ZEMTA_PORT_NAME_MAX - 1] = '\0';
    return rc;
  })
}
