// SPDX-License-Identifier: Apache-2.0
// A u32-keyed table of entries that other entries name (OAM and tunnel
// tables): each entry is its configuration as given plus the count of
// references held on it, and an entry still referenced cannot be removed.
// The stores hold and release references as they add and remove the
// entries that name others, so each count equals the references held.
#pragma once

#include <cstdint>

#include "store/ordered_table.h"
#include "zemta_api.h"

namespace zemta {

template <typename Config>
struct RefEntry {
  using ConfigType = Config;
  Config config{};
  uint32_t refCount = 0;
};

// Entry is a RefEntry<Config>, or a struct built on one that adds what the
// entry owns (a port's tenants, a group's members).
template <typename Entry>
class RefTable : public OrderedTable<uint32_t, Entry> {
 public:
  using Config = typename Entry::ConfigType;

  // ZEMTA_E_EXISTS for a key in use.
  int32_t add(uint32_t key, const Config& config) {
    Entry e;
    e.config = config;
    return this->insert(key, e) ? ZEMTA_E_NONE : ZEMTA_E_EXISTS;
  }
  // ZEMTA_E_NOT_FOUND for a missing key, ZEMTA_E_IN_USE while referenced;
  // `beforeErase` (if given) drops the references the entry itself held.
  template <typename F = void (*)(const Entry&)>
  int32_t remove(uint32_t key, F beforeErase = [](const Entry&) {}) {
    const Entry* e = this->get(key);
    if (!e) return ZEMTA_E_NOT_FOUND;
    if (e->refCount != 0) return ZEMTA_E_IN_USE;
    beforeErase(*e);
    this->erase(key);
    return ZEMTA_E_NONE;
  }
  // A new configuration for an existing entry, keeping the references held
  // on it; ZEMTA_E_NOT_FOUND for a missing key.
  int32_t replace(uint32_t key, const Config& config) {
    Entry* e = this->get(key);
    if (!e) return ZEMTA_E_NOT_FOUND;
    e->config = config;
    return ZEMTA_E_NONE;
  }
  // Callers check that the entry exists before they hold a reference on it.
  void hold(uint32_t key) {
    if (Entry* e = this->get(key)) ++e->refCount;
  }
  void release(uint32_t key) {
    if (Entry* e = this->get(key); e && e->refCount > 0) --e->refCount;
  }
  // The configuration into *config (if not null); the entry, or nullptr.
  const Entry* read(uint32_t key, Config* config) const {
    const Entry* e = this->get(key);
    if (e && config) *config = e->config;
    return e;
  }
};

}  // namespace zemta
