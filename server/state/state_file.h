// SPDX-License-Identifier: Apache-2.0
// The state file: a JSON document (comments allowed) that seeds the switch.
// A file is loaded whole or not at all: any error refuses it, naming the
// file, the JSON path and the reason. It is the only code that reads JSON.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/faults.h"
#include "core/log.h"
#include "state/state_reader.h"
#include "store/tables.h"

namespace zemta {

constexpr size_t kMaxStateFileBytes = 64u << 20;
// State text held for clients between their calls, both ways (unfinished
// applies, saves not read to their end), all clients together: a full load
// beside a full save. Past it a new piece or snapshot is refused with
// ZEMTA_E_LIMIT until others finish or disconnect.
constexpr size_t kMaxStateHeld = 2 * kMaxStateFileBytes;

// Loads into a data plane that holds only its defaults. On failure *err
// holds the reason, and the caller must discard `tables`. What is accepted but
// likely not meant (a VLAN match without the tag bit) goes to `warnings`,
// or to the log as warnings when that is null.
bool loadStateFile(const std::string& path, Tables& tables, Log& log, FaultRules& faults,
                   std::string* err, std::vector<std::string>* warnings = nullptr);
bool loadStateText(const std::string& text, const std::string& name, Tables& tables, Log& log,
                   FaultRules& faults, std::string* err,
                   std::vector<std::string>* warnings = nullptr);

// The running tables (ports, flow tables, flows, groups, OAM, tunnels) as a
// state file that loadStateText reads back to the same tables.
std::string saveStateText(const Tables& tables);
// Replaces the running tables with a state text's, whole or not at all
// (ZEMTA_E_PARAM and *err then). Debug and fault settings in the text are
// checked but not applied. `beforeSwap`, when given, runs once the text has
// loaded, with the ports it lists, before anything running changes: the
// data path makes the file's bindings there, and a status other than 0
// (with *err) refuses the whole text.
int32_t applyStateText(
    const std::string& text, Tables& tables, const Clock& clock, std::string* err,
    const std::function<int32_t(const std::map<uint32_t, PortRecord>&, std::string*)>& beforeSwap = {});

// Text for a store status in an error message ("already exists", ...).
const char* statusText(int32_t status);
// A group ID as the man pages and dremmil print it: "0x00640001".
std::string hexGroupId(uint32_t id);

}  // namespace zemta
