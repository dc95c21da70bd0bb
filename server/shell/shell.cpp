// SPDX-License-Identifier: Apache-2.0
#include "shell/shell.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zemta {

// Registration order is both the order help lists commands and the order execute searches them, so
// the first command registered under a name wins.
Shell::Shell() {
  addCoreShellCommands(*this);
  addEventShellCommands(*this);
  addShowShellCommands(*this);
  addFrameShellCommands(*this);
}

bool Shell::split(const std::string& line, ShellArgs* words) {
  words->clear();
  std::string cur;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < line.size() &&
                 (line[i + 1] == '"' || line[i + 1] == '\\')) {
        cur += line[++i];
      } else {
        cur += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      cur += line[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (inWord) words->push_back(std::move(cur));
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  // An open quote at the end fails the whole line. Words already pushed stay in *words, but
  // execute does not use them.
  if (quote) return false;
  if (inWord) words->push_back(std::move(cur));
  return true;
}

void Shell::out(Context& ctx, const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts any line longer than 511 characters.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // While runCaptured is active, output goes to the string instead of the log.
  if (capture_) {
    // room is 0 once the capture holds captureLimit_ bytes, so later lines add nothing. A line
    // that crosses the limit is cut partway and loses its newline.
    size_t room = captureLimit_ > capture_->size() ? captureLimit_ - capture_->size() : 0;
    capture_->append(std::string(line).append("\n"), 0, room);
    return;
  }
  ctx.log.print("shell", "%s", line);
}

int32_t Shell::run(Context& ctx, Client& caller, const std::string& line) {
  ctx.log.debug(Component::Shell, "client %u (%s) runs \"%s\"", caller.id, caller.name.c_str(),
                line.c_str());
  int32_t rc = execute(ctx, line);
  ctx.log.debug(Component::Shell, "\"%s\" -> %d", line.c_str(), rc);
  return rc;
}

int32_t Shell::runCaptured(Context& ctx, Client& caller, const std::string& line,
                          std::string* output, size_t limit) {
  output->clear();
  // Set only around this one run, then cleared, so output from later plain run calls goes to the
  // log again.
  capture_ = output;
  captureLimit_ = limit;
  int32_t rc = run(ctx, caller, line);
  capture_ = nullptr;
  return rc;
}

int32_t Shell::execute(Context& ctx, const std::string& line) {
  ShellArgs words;
  if (!split(line, &words)) {
    out(ctx, "unterminated quote in \"%s\"", line.c_str());
    return ZEMTA_E_PARAM;
  }
  if (words.empty()) return ZEMTA_E_NONE;  // an empty line does nothing, as in any shell
  for (const auto& cmd : commands_) {
    // Names match exactly and case-sensitively. The handler gets the whole word list, so args[0]
    // is the command name.
    if (words[0] == cmd.name) return cmd.fn(ctx, *this, words);
  }
  out(ctx, "unknown command \"%s\"; try \"help\"", words[0].c_str());
  return ZEMTA_E_NOT_FOUND;
}

bool parseU32(const std::string& text, uint32_t* out) {
  // A sign is refused up front because strtoull accepts a leading minus and wraps the value. Base
  // 0 takes decimal, 0x hex and leading-zero octal: "010" reads as 8.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  // *end must be the terminator, so trailing text such as "5x" fails. errno catches values beyond
  // unsigned long long, and the explicit bound catches those beyond 32 bits.
  if (errno != 0 || *end != '\0' || v > 0xffffffffull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

namespace {

int32_t help(Context& ctx, Shell& shell, const ShellArgs& args) {
  // More than one argument returns a parameter error without printing anything.
  if (args.size() > 2) return ZEMTA_E_PARAM;
  for (const auto& cmd : shell.commands()) {
    // With a name given, only that command is printed, and the loop stops at the first match.
    if (args.size() == 2 && args[1] != cmd.name) continue;
    shell.out(ctx, "%-10s %-24s %s", cmd.name, cmd.usage, cmd.help);
    if (args.size() == 2) return ZEMTA_E_NONE;
  }
  if (args.size() == 2) {
    shell.out(ctx, "no command \"%s\"", args[1].c_str());
    return ZEMTA_E_NOT_FOUND;
  }
  return ZEMTA_E_NONE;
}

// Only reads or flips the tables' ready flag. Any other argument is a parameter error without a
// message.
int32_t dataplane(Context& ctx, Shell& shell, const ShellArgs& args) {
  if (args.size() == 1) {
    shell.out(ctx, "data plane is %s", ctx.tables.ready ? "up" : "down");
    return ZEMTA_E_NONE;
  }
  if (args.size() != 2 || (args[1] != "up" && args[1] != "down")) return ZEMTA_E_PARAM;
  ctx.tables.ready = args[1] == "up";
  shell.out(ctx, "data plane %s", ctx.tables.ready ? "up" : "down");
  return ZEMTA_E_NONE;
}

}  // namespace

void addCoreShellCommands(Shell& shell) {
  shell.add({"help", "[command]", "list the commands, or show one", help});
  shell.add({"dataplane", "[up|down]", "show, or take the data plane up or down", dataplane});
}

}  // namespace zemta
