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
// After a refusal for a missing entry (ZEMTA_E_DEPENDENCY): a line
// "zemta: <context>: group 0x00640001 does not exist" naming what the
// entry names that is not there, found by asking for each; nothing when
// the status is another or everything named is there.
void sayMissing(int32_t status, std::string_view context, const zemtaFlowEntry_t& flow);
void sayMissingOfGroup(int32_t status, std::string_view context, uint32_t groupId);
void sayMissing(int32_t status, std::string_view context, const zemtaGroupBucketEntry_t& bucket);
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
// the command line as one line when they are not "-". Input past the limits
// below throws std::runtime_error naming the line and the limit, so that
// no input (</dev/zero, yes) can grow the program without bound.
bool readInput(const Args& args, size_t from, std::vector<std::string>* lines);
// The longest input line, newline excluded, and the most input read in all
// (the state text's own limit).
constexpr size_t kMaxInputLine = 64 * 1024;
constexpr size_t kMaxInputText = 64u << 20;
// One line of standard input into *line (newline dropped); false at the
// end. `number` is the line's number, for the error of a line too long.
bool readLine(FILE* in, size_t number, std::string* line);
// A whole file ("-": standard input) of at most kMaxInputText bytes; throws
// std::runtime_error with the path and the system's reason or the limit.
std::string readText(const std::string& path);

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

// A port binding's kind as zemta port and monitor name it (control.cpp).
const char* bindingKind(uint32_t kind);

// OAM at work (oam.cpp): oam mep|rmp status, an OAM event as monitor
// prints it, and oam ping.
int oamStatus(const Options& o, const Args& args);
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
