// SPDX-License-Identifier: Apache-2.0
#include "client.h"

// Maps each ZEMTA_E_* status to a fixed English phrase for messages such as the one
// reportInitFailure prints. The result is always a string literal, so a caller may keep the
// pointer as long as it likes and must not free it.
ZEMTA_EXPORT const char* zemtaStatusText(int32_t status) {
  switch (status) {
    case ZEMTA_E_NONE: return "success";
    case ZEMTA_E_INTERNAL: return "internal failure of library or server";
    case ZEMTA_E_PARAM: return "a parameter is malformed or out of range";
    case ZEMTA_E_MEMORY: return "out of memory or another resource";
    case ZEMTA_E_UNAVAIL: return "not supported";
    case ZEMTA_E_NOT_FOUND: return "no such entry";
    case ZEMTA_E_EXISTS: return "the entry exists already";
    case ZEMTA_E_TABLE_FULL: return "the table is full";
    case ZEMTA_E_IN_USE: return "the entry is still referenced";
    case ZEMTA_E_DEPENDENCY: return "the entry names an entry that does not exist";
    case ZEMTA_E_PROTOCOL: return "malformed request or reply";
    case ZEMTA_E_NOT_REGISTERED: return "the client is not registered";
    case ZEMTA_E_DENIED: return "permission denied by the server's socket";
    case ZEMTA_E_TIMEOUT: return "timed out";
    case ZEMTA_E_LIMIT: return "a client or server limit was reached";
    case ZEMTA_E_PRIVILEGE: return "zemtad lacks a capability it needs";
    case ZEMTA_E_RPC: return "the server does not answer";
    case ZEMTA_E_FULL: return "the text did not fit and was cut";
    case ZEMTA_E_EMPTY: return "no event pending";
    case ZEMTA_E_NOT_BOUND: return "the channel is not bound";
    case ZEMTA_E_PORT_DOWN: return "the port's link is down";
    case ZEMTA_E_FRAME_SIZE: return "the frame is too short or too long";
  }
  // A status that no case names, such as a negative or newer code, gets this text instead of
  // nullptr, so a caller can print the result without checking it first.
  return "unknown status";
}
