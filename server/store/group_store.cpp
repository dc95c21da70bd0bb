// SPDX-License-Identifier: Apache-2.0
#include "store/group_store.h"

namespace zemta {

void GroupStore::addRef(uint32_t groupId) {
  if (GroupRecord* g = groups_.get(groupId)) ++g->refCount;
}

void GroupStore::release(uint32_t groupId) {
  if (GroupRecord* g = groups_.get(groupId); g && g->refCount > 0) --g->refCount;
}

}  // namespace zemta
