// SPDX-License-Identifier: Apache-2.0
// The ports of the state file.
#include "state/state_file.h"

namespace zemta {

bool loadPorts(const Json& j, StateReader& r, Tables& tables) {
  if (!r.array(j, "$.ports")) return false;
  tables.ports.ports().clear();  // the file lists the switch's ports in full
  for (size_t i = 0; i < j.size(); ++i) {
    std::string path = StateReader::at("$.ports", i);
    uint32_t port = 0;
    bool up = true, required = false;
    std::string ifName, tapName;
    // Interface names are at most 15 characters (IFNAMSIZ less the NUL).
    if (!r.object(j[i], path, {"port", "up", "interface", "tap", "required"}) ||
        !r.u32(j[i], path, "port", &port, 0xffff, true) || !r.boolean(j[i], path, "up", &up) ||
        !r.boolean(j[i], path, "required", &required) ||
        !r.string(j[i], path, "interface", &ifName, 15) || !r.string(j[i], path, "tap", &tapName, 15))
      return false;
    if (port == 0) return r.fail(StateReader::at(path, "port"), "port numbers start at 1");
    if (tables.ports.exists(port)) return r.fail(StateReader::at(path, "port"), "listed twice");
    if (!ifName.empty() && !tapName.empty())
      return r.fail(StateReader::at(path, "tap"), "a port is bound to an interface or a TAP device, not both");
    // zemtad creates a TAP device itself; only an interface can be missing.
    if (required && ifName.empty())
      return r.fail(StateReader::at(path, "required"), "only a port bound to an interface can require it");
    const std::string& name = ifName.empty() ? tapName : ifName;
    for (const auto& [other, rec] : tables.ports.ports())
      if (!name.empty() && rec.ifName == name)
        return r.fail(StateReader::at(path, ifName.empty() ? "tap" : "interface"),
                      "\"" + name + "\" is bound to port " + std::to_string(other) + " already");
    PortRecord& rec = tables.ports.define(port, up);
    rec.ifName = name;
    rec.required = required;
    rec.binding = !ifName.empty() ? PortBinding::Interface
                  : !tapName.empty() ? PortBinding::Tap : PortBinding::Virtual;
  }
  return true;
}

}  // namespace zemta
