// SPDX-License-Identifier: Apache-2.0
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "zemta_api.h"

namespace zemta {

Log::Log(FILE* out)
    : out_(out),
      names_{"rpc", "flow", "group", "oam", "tunnel", "event", "shell", "state"},
      enabled_(kComponentCount, false) {}

bool Log::setLevel(int level) {
  if (level < ZEMTA_DEBUG_LEVEL_MIN || level > ZEMTA_DEBUG_LEVEL_MAX) return false;
  level_ = level;
  return true;
}

const std::string* Log::componentName(uint32_t id) const {
  if (id == 0 || id > names_.size()) return nullptr;
  return &names_[id - 1];
}

bool Log::setComponentName(uint32_t id, std::string name) {
  if (id == 0 || id > names_.size()) return false;
  names_[id - 1] = std::move(name);
  return true;
}

void Log::setComponents(std::vector<std::string> names, std::vector<bool> enabled) {
  names_ = std::move(names);
  enabled_ = std::move(enabled);
  enabled_.resize(names_.size(), false);
}

bool Log::componentEnabled(uint32_t id) const {
  return id != 0 && id <= enabled_.size() && enabled_[id - 1];
}

bool Log::setComponentEnabled(uint32_t id, bool on) {
  if (id == 0 || id > enabled_.size()) return false;
  enabled_[id - 1] = on;
  return true;
}

void Log::write(const char* tag, const char* fmt, va_list ap) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  char line[1024];
  int n = snprintf(line, sizeof line, "%02d:%02d:%02d.%03ld zemtad %s: ", t.tm_hour, t.tm_min,
                   t.tm_sec, ts.tv_nsec / 1000000, tag);
  if (n < 0) return;
  vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
  fprintf(out_, "%s\n", line);
}

void Log::msg(Severity sev, const char* fmt, ...) {
  if (static_cast<int>(sev) > level_ && sev != Severity::Error) return;
  static const char* const kTags[] = {"error", "warning", "notice", "info",
                                      "info",  "detail",  "detail", "trace"};
  va_list ap;
  va_start(ap, fmt);
  write(kTags[static_cast<int>(sev)], fmt, ap);
  va_end(ap);
}

void Log::print(const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write(tag, fmt, ap);
  va_end(ap);
}

void Log::componentLine(Component c, const char* fmt, va_list ap) {
  std::string tag = "debug[" + names_[static_cast<uint32_t>(c) - 1] + "]";
  write(tag.c_str(), fmt, ap);
}

void Log::debug(Component c, const char* fmt, ...) {
  if (!debugOn(c)) return;
  va_list ap;
  va_start(ap, fmt);
  componentLine(c, fmt, ap);
  va_end(ap);
}

void Log::detail(Component c, const char* fmt, ...) {
  if (!detailOn(c)) return;
  va_list ap;
  va_start(ap, fmt);
  componentLine(c, fmt, ap);
  va_end(ap);
}

}  // namespace zemta
