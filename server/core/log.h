// SPDX-License-Identifier: Apache-2.0
// The server's log on standard error. General messages are filtered by the
// debug level; each component's debug messages appear only while that
// component is switched on.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace zemta {

// Debug components, numbered from 1 without gaps (the numbering is part of
// the API: operators name components by these IDs).
enum class Component : uint32_t {
  Rpc = 1,
  Flow,
  Group,
  Oam,
  Tunnel,
  Event,
  Shell,
  State,
};
constexpr uint32_t kComponentCount = 8;

// Severity of a general message; shown when severity <= the debug level.
enum class Severity : int { Error = 0, Warning = 1, Notice = 2, Info = 3, Detail = 5, Trace = 7 };

class Log {
 public:
  Log();
  static constexpr int kDefaultLevel = 3;
  static constexpr size_t kMaxComponentName = 63;
  static constexpr size_t kMaxComponents = 64;

  int level() const { return level_; }
  bool setLevel(int level);  // false when outside the documented range

  uint32_t componentCount() const { return static_cast<uint32_t>(names_.size()); }
  const std::string* componentName(uint32_t id) const;  // nullptr if unknown
  bool setComponentName(uint32_t id, std::string name);
  // Replaces the set of components (IDs 1..names.size()).
  void setComponents(std::vector<std::string> names, std::vector<bool> enabled);
  bool componentEnabled(uint32_t id) const;
  bool setComponentEnabled(uint32_t id, bool on);  // false if unknown

  __attribute__((format(printf, 3, 4))) void msg(Severity sev, const char* fmt, ...);
  // Debug line of a component: shown only while the component is on.
  __attribute__((format(printf, 3, 4))) void debug(Component c, const char* fmt, ...);
  // A line shown whatever the level (shell output, start and stop).
  __attribute__((format(printf, 3, 4))) void print(const char* tag, const char* fmt, ...);
  bool debugOn(Component c) const { return componentEnabled(static_cast<uint32_t>(c)); }

 private:
  void write(const char* tag, const char* fmt, va_list ap);
  int level_ = kDefaultLevel;
  std::vector<std::string> names_;
  std::vector<bool> enabled_;
};

}  // namespace zemta
