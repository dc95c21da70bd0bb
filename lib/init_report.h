// SPDX-License-Identifier: Apache-2.0
// The one line the library writes itself: when zemtaClientInitialize fails.
// The tools' standard output is fixed and most of them print nothing then,
// so without it a user would not learn why; it goes to standard error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zemta::client {

// `connected`: the socket accepted the connection and the registration
// itself failed; otherwise `err` is the system's reason for the connection
// (0 if none).
void reportInitFailure(const char* path, const char* name, int32_t rc, int err, bool connected);
void reportBadName(size_t maxLength);

}  // namespace zemta::client
