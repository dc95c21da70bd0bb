// SPDX-License-Identifier: Apache-2.0
// The OAM tables: MEG, MEP, MIP, remote MP, MLP groups and their members.
// Used only from the event loop, so it takes no locks.
#pragma once

#include "store/ordered_table.h"
#include "zemta_api.h"

namespace zemta {

class OamStore {
 public:
};

}  // namespace zemta
