// SPDX-License-Identifier: Apache-2.0
#include "core/log.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zemta_api.h"

namespace zemta {
namespace {

// Priorities of the "<N>" line prefix that a service manager's journal reads.
constexpr int kPrioError = 3, kPrioWarning = 4, kPrioNotice = 5, kPrioInfo = 6, kPrioDebug = 7;

// Whether `out` is the journal's stream: a service manager that connects a
// service's output to its journal names that stream in JOURNAL_STREAM as
// "<device>:<inode>". Output redirected elsewhere by the service keeps the
// plain format.
bool isJournalStream(FILE* out) {
  const char* stream = getenv("JOURNAL_STREAM");
  if (!stream || !out) return false;
  unsigned long long dev = 0, ino = 0;
  int used = 0;
  if (sscanf(stream, "%llu:%llu%n", &dev, &ino, &used) != 2 || stream[used] != '\0') return false;
  int fd = fileno(out);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  return st.st_dev == dev && st.st_ino == ino;
}

int tagPriority(const char* tag) {
  if (strcmp(tag, "error") == 0) return kPrioError;
  if (strcmp(tag, "warning") == 0) return kPrioWarning;
  if (strcmp(tag, "notice") == 0) return kPrioNotice;
  return kPrioInfo;
}

// Client names, shell words and table names reach the log through its
// arguments. A control character among them could end the line and forge the
// next one (under the journal even with a "<N>" priority of its choosing), so
// each is written as \xNN: one log line per message, whatever a client sent.
void appendEscaped(char* line, size_t used, size_t size, const char* text) {
  static const char kHex[] = "0123456789abcdef";
  if (used >= size) used = size - 1;
  for (const char* p = text; *p && used + 1 < size; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f) {
      line[used++] = static_cast<char>(c);
      continue;
    }
    if (used + 5 >= size) break;
    line[used++] = '\\';
    line[used++] = 'x';
    line[used++] = kHex[c >> 4];
    line[used++] = kHex[c & 15];
  }
  line[used] = '\0';
}

}  // namespace

Log::Log(FILE* out)
    : out_(out),
      journal_(isJournalStream(out)),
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

void Log::write(int priority, const char* tag, const char* fmt, va_list ap) {
  char line[1024];
  int n;
  if (journal_) {
    // The journal stamps each line itself and takes its priority from the prefix.
    n = snprintf(line, sizeof line, "<%d>%s: ", priority, tag);
  } else {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    localtime_r(&ts.tv_sec, &t);
    n = snprintf(line, sizeof line, "%02d:%02d:%02d.%03ld zemtad %s: ", t.tm_hour, t.tm_min,
                 t.tm_sec, ts.tv_nsec / 1000000, tag);
  }
  if (n < 0) return;
  char body[1024];
  vsnprintf(body, sizeof body, fmt, ap);
  appendEscaped(line, static_cast<size_t>(n), sizeof line, body);
  fprintf(out_, "%s\n", line);
}

void Log::msg(Severity sev, const char* fmt, ...) {
  if (static_cast<int>(sev) > level_ && sev != Severity::Error) return;
  static const char* const kTags[] = {"error", "warning", "notice", "info",
                                      "info",  "detail",  "detail", "trace"};
  static const int kPriorities[] = {kPrioError, kPrioWarning, kPrioNotice, kPrioInfo,
                                    kPrioInfo,  kPrioDebug,   kPrioDebug,  kPrioDebug};
  va_list ap;
  va_start(ap, fmt);
  write(kPriorities[static_cast<int>(sev)], kTags[static_cast<int>(sev)], fmt, ap);
  va_end(ap);
}

void Log::print(const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write(tagPriority(tag), tag, fmt, ap);
  va_end(ap);
}

void Log::componentLine(Component c, const char* fmt, va_list ap) {
  std::string tag = "debug[" + names_[static_cast<uint32_t>(c) - 1] + "]";
  write(kPrioDebug, tag.c_str(), fmt, ap);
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

void LogThrottle::note(const char* detail, uint64_t count) {
  total_ += count;
  unlogged_ += count;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  if (logged_ && now - lastLineMs_ < 1000) return;
  log_.msg(sev_, "%s: %llu since the last report, %llu in all (last: %s)", what_,
           static_cast<unsigned long long>(unlogged_), static_cast<unsigned long long>(total_),
           detail);
  unlogged_ = 0;
  lastLineMs_ = now;
  logged_ = true;
}

}  // namespace zemta
