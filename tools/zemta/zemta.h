// SPDX-License-Identifier: Apache-2.0
// zemta: one command to program, watch and save the switch. Each object's
// verbs live in their own file; they share the helpers below.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "frame_text.h"
#include "zemta_api.h"

namespace zemta::cli {

// Exit statuses (documented in zemta(8)).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a call failed, or some of the input was refused
constexpr int kExitUsage = 2;   // the command line or an input text is wrong

struct Options {
  bool json = false;
  std::string pcap;  // packet send: the capture file whose frames go
  bool quiet = false;  // -q: add, mod and load print nothing on success
};

using Args = std::vector<std::string>;

// "zemta: zemtaFlowAdd: the entry exists already (-6)" on standard error;
// returns kExitFailed.
int callFailed(std::string_view call, int32_t status, std::string_view context = {});
// "zemta: <message>" on standard error; returns kExitUsage.
int usage(std::string_view message);

// Output goes through one buffer, written in large pieces: a million flows
// print as fast as the dump tools print them.
class Out {
 public:
  ~Out() { flush(); }
  fmt::memory_buffer& buf() { return buf_; }
  void maybeFlush() {
    if (buf_.size() >= (1u << 16)) flush();
  }
  void flush() {
    if (buf_.size()) fwrite(buf_.data(), 1, buf_.size(), stdout);
    buf_.clear();
    fflush(stdout);
  }
  template <typename... T>
  void print(fmt::format_string<T...> f, T&&... args) {
    fmt::format_to(std::back_inserter(buf_), f, std::forward<T>(args)...);
    maybeFlush();
  }

 private:
  fmt::memory_buffer buf_;
};

// JSON string contents (quotes and control characters escaped).
std::string jsonEscape(std::string_view s);
using zemta::ip4Text;  // one text for addresses across the suite
using zemta::macText;

// Reads the lines of standard error's twin: standard input, or the words of
// the command line as one line when they are not "-".
bool readInput(const Args& args, size_t from, std::vector<std::string>* lines);

// The one table of objects and verbs (main.cpp): "unknown verb "flow x"
// (show, add, ...)" on standard error, kExitUsage; the verbs of an object.
int unknownVerb(std::string_view object, std::string_view verb);
std::vector<std::string> verbsOf(std::string_view object);
std::vector<std::string> objectNames();
// The tables of "oam" or "tunnel", and the words an add or mod of one takes
// (records.cpp); empty for other objects.
std::vector<std::string> tablesOf(std::string_view object);
std::vector<std::string> fieldWords(std::string_view object, std::string_view table);
// zemta complete WORDS...: the words that may follow (one per line).
int completeCommand(const Args& words);

// Object handlers: args[0] is the verb (show when absent).
int flowCommand(const Options& o, const Args& args);
int tableCommand(const Options& o, const Args& args);
int groupCommand(const Options& o, const Args& args);
int bucketCommand(const Options& o, const Args& args);
int portCommand(const Options& o, const Args& args);
int oamCommand(const Options& o, const Args& args);
int tunnelCommand(const Options& o, const Args& args);
int debugCommand(const Options& o, const Args& args);
int shellCommand(const Options& o, const Args& args);
int monitorCommand(const Options& o, const Args& args);
int traceCommand(const Options& o, const Args& args);
int stateCommand(const Options& o, const Args& args);
int packetCommand(const Options& o, const Args& args);
int vlanCommand(const Options& o, const Args& args);
// Registers by itself (again on each attempt while it waits), so main()
// hands over before registering.
int healthCommand(const Options& o, const Args& args, double waitSeconds);

// Shared by show and monitor.
void flowJson(fmt::memory_buffer& b, const zemtaFlowEntry_t& f, const zemtaFlowStats_t* stats);
std::string flowText(const zemtaFlowEntry_t& f);
// The supported flow table IDs, asked from the server.
std::vector<uint32_t> flowTables();

// OAM at work (oam.cpp): the state shown after a MEP's or remote MP's
// fields (empty for other tables), an OAM event as monitor prints it, and
// oam ping.
std::string oamStateText(const std::string& table, uint32_t key, bool json);
void printOamEvent(const Options& o, const zemtaOamEvent_t& ev);
int oamPing(const Args& args);

// Frames copied to the CPU (packets.cpp). bindPackets() reports a failure;
// rebindPackets() waits for the server after the channel was lost;
// printPackets() waits up to timeoutMs (negative: no limit) for a frame and
// prints it and every other one waiting: 0, or the failing status.
int32_t bindPackets();
int32_t rebindPackets();
int32_t printPackets(const Options& o, int32_t timeoutMs);

}  // namespace zemta::cli
