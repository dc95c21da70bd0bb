// SPDX-License-Identifier: Apache-2.0
// A record that record_fields.h describes, read from and written to the
// state file by its description: the loader and the saver use the names
// zemta prints, and a field added to the description is loaded and saved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record_fields.h"
#include "state/state_reader.h"

namespace zemta {

// Every key an entry of `r` may hold: its key, the fields' names and
// aliases, the member list, and `extra`.
std::vector<std::string_view> recordKeys(const records::Record& r,
                                         std::initializer_list<std::string_view> extra = {});

// Fills `rec` (zeroed, or with what the caller set first) from the object
// `j` at `path`: defaults for what is left out, refusals for what is
// missing or does not apply.
bool readRecord(const Json& j, const std::string& path, StateReader& reader,
                const records::Record& r, uint8_t* rec);

// The record's fields as JSON members of `out`, in description order.
void writeRecord(const records::Record& r, const uint8_t* rec, Json& out);

// The state file's "oam" and "tunnels" sections of the running tables.
class OamStore;
class TunnelStore;
Json saveOam(const OamStore& oam);
Json saveTunnels(const TunnelStore& tunnels);

}  // namespace zemta
