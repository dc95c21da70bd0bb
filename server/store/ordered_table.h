// SPDX-License-Identifier: Apache-2.0
// The one ordered table behind every store: insert / erase / get / findNext
// with the Get/NextGet semantics the tools rely on (findNext works from a key
// that need not exist and returns the first key above it).
#pragma once

#include <cstddef>
#include <map>

#include "zemta_api.h"

namespace zemta {

template <typename Key, typename Record, typename Compare = std::less<Key>>
class OrderedTable {
 public:
  using Map = std::map<Key, Record, Compare>;

  // False (and nothing changed) if the key exists already.
  bool insert(const Key& key, const Record& rec) { return map_.emplace(key, rec).second; }
  bool erase(const Key& key) { return map_.erase(key) != 0; }
  Record* get(const Key& key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  const Record* get(const Key& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  bool contains(const Key& key) const { return map_.count(key) != 0; }
  // The first entry whose key is greater than `key`; nullptr at the end.
  const typename Map::value_type* findNext(const Key& key) const {
    auto it = map_.upper_bound(key);
    return it == map_.end() ? nullptr : &*it;
  }
  typename Map::value_type* findNext(const Key& key) {
    auto it = map_.upper_bound(key);
    return it == map_.end() ? nullptr : &*it;
  }
  // NextGet as the API answers it: the first key above `key` into *next, or
  // ZEMTA_E_NOT_FOUND at the end.
  int32_t nextKey(const Key& key, Key* next) const {
    const auto* e = findNext(key);
    if (!e) return ZEMTA_E_NOT_FOUND;
    *next = e->first;
    return ZEMTA_E_NONE;
  }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void clear() { map_.clear(); }
  typename Map::const_iterator begin() const { return map_.begin(); }
  typename Map::const_iterator end() const { return map_.end(); }
  typename Map::iterator begin() { return map_.begin(); }
  typename Map::iterator end() { return map_.end(); }

 private:
  Map map_;
};

}  // namespace zemta
