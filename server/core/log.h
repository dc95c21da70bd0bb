// SPDX-License-Identifier: Apache-2.0
// The server's log on standard error, filtered by the debug level and the
// debug components. What an operator sees, by level (0..7, default 3):
//  - errors: always;
//  - general messages: when their severity is at most the level (warnings
//    from 1, notices from 2, info from 3, details from 5, traces at 7);
//  - a component's debug lines: only while that component is switched on,
//    and then its per-operation lines from level 1 (so level 0 keeps the log
//    to errors whatever is switched on) and its payload details (request
//    bytes, decoded entries) from level 6.
// At the default level, switching a component on shows its lines at once.
// When standard error is a service manager's journal (JOURNAL_STREAM names
// it), each line carries its priority as a "<N>" prefix instead of a time.
// Used only from the event loop, so it takes no locks.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zemta {

// Debug components, numbered from 1 without gaps (the numbering is part of
// the API: operators name components by these IDs). A state file may rename
// them or define fewer or more; a component the code names but the state
// file left out simply never logs.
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
  explicit Log(FILE* out = stderr);
  static constexpr int kDefaultLevel = 3;
  static constexpr int kDebugLineLevel = 1;    // lowest level showing component lines
  static constexpr int kDebugDetailLevel = 6;  // lowest level showing their details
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
  // A component's per-operation line (see the rule above).
  __attribute__((format(printf, 3, 4))) void debug(Component c, const char* fmt, ...);
  // A component's payload detail (see the rule above).
  __attribute__((format(printf, 3, 4))) void detail(Component c, const char* fmt, ...);
  // A line shown whatever the level (shell output, start and stop).
  __attribute__((format(printf, 3, 4))) void print(const char* tag, const char* fmt, ...);
  // Whether a debug() or detail() line of `c` would be shown; lets callers
  // skip building costly arguments.
  bool debugOn(Component c) const {
    return level_ >= kDebugLineLevel && componentEnabled(static_cast<uint32_t>(c));
  }
  bool detailOn(Component c) const {
    return level_ >= kDebugDetailLevel && componentEnabled(static_cast<uint32_t>(c));
  }

 private:
  // `priority` is a syslog priority, shown only when out_ is the journal.
  void write(int priority, const char* tag, const char* fmt, va_list ap);
  void componentLine(Component c, const char* fmt, va_list ap);
  FILE* out_;
  bool journal_;  // out_ is a service manager's journal stream
  int level_ = kDefaultLevel;
  std::vector<std::string> names_;
  std::vector<bool> enabled_;
};

// One kind of trouble that may come in floods (events dropped, connections
// refused): logged at once the first time, then at most once a second with
// how many happened since the last line, so a flood cannot fill the disk or
// hold the loop up writing.
class LogThrottle {
 public:
  LogThrottle(Log& log, Severity sev, const char* what) : log_(log), sev_(sev), what_(what) {}
  // `detail` describes this occurrence; it shows only when the line goes out.
  void note(const char* detail, uint64_t count = 1);
  uint64_t total() const { return total_; }

 private:
  Log& log_;
  Severity sev_;
  const char* what_;
  uint64_t total_ = 0;
  uint64_t unlogged_ = 0;
  uint64_t lastLineMs_ = 0;
  bool logged_ = false;
};

}  // namespace zemta
