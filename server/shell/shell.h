// SPDX-License-Identifier: Apache-2.0
// The diagnostic shell: a line-oriented command interpreter inside the
// server. A line is split into words as a shell user expects (blanks,
// 'single' and "double" quotes, backslash escapes); the first word names the
// command. Output goes to the server's log, each line prefixed "shell: ".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "context/context.h"
#include "clients/client.h"

namespace zemta {

using ShellArgs = std::vector<std::string>;

class Shell {
 public:
  // Returns 0, or a non-zero status for an unknown command or a bad argument
  // (and then changes nothing).
  using Fn = int32_t (*)(Context& ctx, Shell& shell, const ShellArgs& args);

  struct Command {
    const char* name;
    const char* usage;  // arguments, e.g. "<port> up|down"
    const char* help;   // one line
    Fn fn;
  };

  Shell();
  void add(const Command& cmd) { commands_.push_back(cmd); }
  const std::vector<Command>& commands() const { return commands_; }
  int32_t run(Context& ctx, Client& caller, const std::string& line);
  // Runs a line with its output collected into *output (at most `limit`
  // bytes, lines ending in "\n") instead of the log.
  int32_t runCaptured(Context& ctx, Client& caller, const std::string& line, std::string* output,
                      size_t limit);
  // Writes one line of command output to the log.
  __attribute__((format(printf, 3, 4))) void out(Context& ctx, const char* fmt, ...);

  // Splits a command line; false on an unterminated quote.
  static bool split(const std::string& line, ShellArgs* words);

 private:
  int32_t execute(Context& ctx, const std::string& line);
  std::vector<Command> commands_;
  std::string* capture_ = nullptr;  // set only during runCaptured
  size_t captureLimit_ = 0;
};

// Each group of commands registers itself from its own file.
void addCoreShellCommands(Shell& shell);
void addEventShellCommands(Shell& shell);
void addShowShellCommands(Shell& shell);
void addFrameShellCommands(Shell& shell);
// "traffic VLAN MAC [packets]": hits the flows that match without a frame.
int32_t simulatedTraffic(Context& ctx, Shell& shell, const ShellArgs& args);

// Helpers for command arguments: a 32-bit number in decimal or 0x hex.
bool parseU32(const std::string& text, uint32_t* out);

}  // namespace zemta
