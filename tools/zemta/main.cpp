// SPDX-License-Identifier: Apache-2.0
// zemta [OPTIONS] OBJECT [VERB] [ARGS]: the command line, and the table of
// objects. Every object's verbs are in its own file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "actions.h"
#include "zemta.h"

namespace zemta::cli {

// Flushes stdout first, so that lines already printed come out before the error when both streams
// go to one terminal or file. The context, when given, leads the message. It returns kExitFailed
// so a caller can write return callFailed(...).
int callFailed(std::string_view call, int32_t status, std::string_view context) {
  fflush(stdout);
  if (context.empty())
    fmt::print(stderr, "zemta: {}: {} ({})\n", call, zemtaStatusText(status), status);
  else
    fmt::print(stderr, "zemta: {}: {}: {} ({})\n", context, call, zemtaStatusText(status), status);
  return kExitFailed;
}

namespace {

// A group counts as present unless the stats call answers ZEMTA_E_NOT_FOUND; any other failure,
// such as a lost server, counts as present, so the hint stays silent rather than blame a group.
bool groupThere(uint32_t id) {
  zemtaGroupStats_t st;
  return zemtaGroupStatsGet(id, &st) != ZEMTA_E_NOT_FOUND;
}

// Numbers with nothing above bit 15 are looked up as ports, larger ones as tunnel ports: 3 >> 16
// is 0, so zemtaPortInfoGet; 0x10001 >> 16 is 1, so zemtaTunnelPortGet. As with groups, only
// ZEMTA_E_NOT_FOUND means absent.
bool portThere(uint32_t port) {
  if (port >> 16 == 0) {
    zemtaPortInfo_t info;
    return zemtaPortInfoGet(port, &info) != ZEMTA_E_NOT_FOUND;
  }
  zemtaTunnelPortConfig_t config;
  zemtaTunnelPortStatus_t status;
  return zemtaTunnelPortGet(port, &config, &status) != ZEMTA_E_NOT_FOUND;
}

void sayWhat(std::string_view context, const std::string& what) {
  if (context.empty())
    fmt::print(stderr, "zemta: {}\n", what);
  else
    fmt::print(stderr, "zemta: {}: {}\n", context, what);
}

// Group IDs print as eight hex digits, the form in which their type bits show.
std::string groupMissing(uint32_t id) { return fmt::format("group 0x{:08x} does not exist", id); }
std::string portMissing(uint32_t port) { return fmt::format("port {} does not exist", port); }

}  // namespace

// Only a ZEMTA_E_DEPENDENCY failure is explained. The group is checked first, when the valid flag
// is set or the ID is nonzero, then each output action's port; only the first missing thing is
// printed.
void sayMissing(int32_t status, std::string_view context, const zemtaFlowEntry_t& f) {
  if (status != ZEMTA_E_DEPENDENCY) return;
  if (((f.flags & ZEMTA_FLOW_FLAG_GROUP_VALID) || f.groupId) && !groupThere(f.groupId))
    return sayWhat(context, groupMissing(f.groupId) + " (groups go in before the flows that use them)");
  // Bounded by ZEMTA_FLOW_MAX_ACTIONS too, so an actionCount larger than the array never reads
  // past it.
  for (uint32_t i = 0; i < f.actionCount && i < ZEMTA_FLOW_MAX_ACTIONS; ++i)
    if (f.actions[i].type == ZEMTA_ACTION_OUTPUT && !portThere(f.actions[i].arg32))
      return sayWhat(context, portMissing(f.actions[i].arg32));
}

// The top four bits of a group ID give its type; for an L2 interface group the low 16 bits are the
// port, e.g. 0x0abc0005 & 0xffff is port 5.
void sayMissingOfGroup(int32_t status, std::string_view context, uint32_t groupId) {
  if (status != ZEMTA_E_DEPENDENCY) return;
  // An L2 interface group's ID carries its port.
  if (groupId >> 28 == ZEMTA_GROUP_L2_INTERFACE && !portThere(groupId & 0xffff))
    sayWhat(context, portMissing(groupId & 0xffff));
}

// Checks the bucket's own group, then its reference group, then its output port, and reports the
// first one missing; a zero reference group or output port means none is set and is not checked.
void sayMissing(int32_t status, std::string_view context, const zemtaGroupBucketEntry_t& b) {
  if (status != ZEMTA_E_DEPENDENCY) return;
  if (!groupThere(b.groupId)) return sayWhat(context, groupMissing(b.groupId));
  if (b.referenceGroupId && !groupThere(b.referenceGroupId))
    return sayWhat(context, groupMissing(b.referenceGroupId));
  if (b.outputPort && !portThere(b.outputPort)) return sayWhat(context, portMissing(b.outputPort));
}

// Flushes stdout so earlier output stays ahead of the message, and returns kExitUsage for the
// caller to return.
int usage(std::string_view message) {
  fflush(stdout);
  fmt::print(stderr, "zemta: {}\n", message);
  return kExitUsage;
}

std::string jsonEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += c;
    }
  }
  return out;
}

// Returns false only when end of input comes before any byte, so a last line without a newline is
// still returned and an empty line gives true with an empty string. The newline is dropped; number
// serves only the error message.
bool readLine(FILE* in, size_t number, std::string* line) {
  line->clear();
  int c = getc_unlocked(in);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = getc_unlocked(in)) {
    // Checked before each append, so a line of exactly kMaxInputLine bytes is accepted and the
    // throw comes on the byte after it.
    if (line->size() == kMaxInputLine) {
      line->clear();
      throw std::runtime_error(fmt::format(
          "line {} of standard input is longer than {} bytes, the most a line may hold", number,
          kMaxInputLine));
    }
    line->push_back(static_cast<char>(c));
  }
  return true;
}

// The path "-" reads standard input, which is never closed; any other path is opened with
// O_CLOEXEC and closed on every way out, error or not. Reads go in 64 KiB chunks and retry on
// EINTR.
std::string readText(const std::string& path) {
  bool stdinput = path == "-";
  int fd = stdinput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string name = stdinput ? "standard input" : path;
  if (fd < 0) throw std::runtime_error(fmt::format("cannot open {}: {}", name, strerror(errno)));
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may change it.
      int why = errno;
      if (!stdinput) close(fd);
      throw std::runtime_error(fmt::format("cannot read {}: {}", name, strerror(why)));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // Checked after each append, so the text can hold up to one chunk more than the limit before
    // the throw.
    if (text.size() > kMaxInputText) {
      if (!stdinput) close(fd);
      throw std::runtime_error(fmt::format("{} is longer than {} bytes, the most a state text may hold",
                                           name, kMaxInputText));
    }
  }
  if (!stdinput) close(fd);
  return text;
}

// A lone "-" at position from reads every line of standard input; otherwise the words from
// position from on are joined by single spaces into one line. Example:
// {"flow","add","table=1","output=3"} with from 2 gives the one line "table=1 output=3". False
// means no words at all.
bool readInput(const Args& args, size_t from, std::vector<std::string>* lines) {
  lines->clear();
  if (args.size() == from + 1 && args[from] == "-") {
    std::string line;
    size_t total = 0;
    for (size_t n = 1; readLine(stdin, n, &line); ++n) {
      // The +1 counts the newline readLine dropped, so total follows the bytes as read.
      total += line.size() + 1;
      if (total > kMaxInputText)
        throw std::runtime_error(fmt::format("standard input is longer than {} bytes at line {}, the most zemta reads",
                                             kMaxInputText, n));
      lines->push_back(std::move(line));
    }
    return true;
  }
  if (args.size() <= from) return false;
  std::string line;
  for (size_t i = from; i < args.size(); ++i) {
    if (i > from) line += ' ';
    line += args[i];
  }
  lines->push_back(std::move(line));
  return true;
}

namespace {

// An entry whose fn is null is dispatched by main apart from the others, as health is.
struct Object {
  const char* name;
  int (*fn)(const Options&, const Args&);
  const char* verbs;
};

// The order here is the order of the help listing and of objectNames. In verbs, words starting
// with a lowercase letter are verbs, '|' joins alternatives, and other words only describe
// arguments in the help.
const Object kObjects[] = {
    {"flow", flowCommand, "show add mod del stats flush"},
    {"table", tableCommand, "show set"},
    {"group", groupCommand, "show add mod del"},
    {"bucket", bucketCommand, "show add mod del"},
    {"port", portCommand, "show add del"},
    {"oam", oamCommand, "show add mod del status"},
    {"tunnel", tunnelCommand, "show add mod del"},
    {"debug", debugCommand, "show set level"},
    {"shell", shellCommand, "WORDS..."},
    {"trace", traceCommand, "PORT FIELD=VALUE..."},
    {"monitor", monitorCommand, "flows|groups|ports|packets|oam|all"},
    {"state", stateCommand, "save load"},
    {"vlan", vlanCommand, "show set"},
    {"packet", packetCommand, "send PORT [pipeline] HEX... | send PORT [pipeline] --pcap FILE"},
    {"health", nullptr, "[--wait SECONDS]"},  // registers by itself: healthCommand
};

// "output:PORT setVlan:N ... copyToCpu ...", from the one list of actions.
std::string actionList() {
  // Two spaces lead the list and one space parts the items; an action with an argKey shows it
  // after a colon.
  std::string s;
  for (const auto& a : kActionNames) {
    s += s.empty() ? "  " : " ";
    s += a.name;
    if (a.argKey) s += fmt::format(":{}", a.argKey);
  }
  return s;
}

// One line per object, its name padded to eight columns, then the tables tablesOf gives it joined
// by '|', then its verbs string.
std::string objectList() {
  std::string s;
  for (const auto& o : kObjects) {
    auto tables = tablesOf(o.name);
    std::string lead = tables.empty() ? "" : fmt::format("{} ", fmt::join(tables, "|"));
    s += fmt::format("  {:<8} {}{}\n", o.name, lead, o.verbs);
  }
  return s;
}

}  // namespace

// Splits the verbs string on spaces, keeps words whose first byte is a-z and splits those on '|'.
// Example: "flows|groups|ports|packets|oam|all" gives six verbs, "PORT FIELD=VALUE..." none. An
// unknown object gives an empty list; a verb written twice is kept twice.
std::vector<std::string> verbsOf(std::string_view object) {
  std::vector<std::string> verbs;
  for (const auto& o : kObjects) {
    if (object != o.name) continue;
    std::string_view v = o.verbs;
    // Words in capitals or brackets are what the object takes, not verbs.
    while (!v.empty()) {
      size_t sp = v.find(' ');
      std::string_view w = v.substr(0, sp);
      if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') {
        size_t bar = 0;
        while (bar != std::string_view::npos) {
          size_t next = w.find('|', bar);
          // With next at npos the substring runs to the end of the word.
          verbs.emplace_back(w.substr(bar, next == std::string_view::npos ? next : next - bar));
          bar = next == std::string_view::npos ? next : next + 1;
        }
      }
      v = sp == std::string_view::npos ? std::string_view() : v.substr(sp + 1);
    }
  }
  return verbs;
}

// Lists the object's verbs in the message and returns kExitUsage.
int unknownVerb(std::string_view object, std::string_view verb) {
  return usage(fmt::format("unknown verb \"{} {}\" ({})", object, verb, fmt::join(verbsOf(object), ", ")));
}

std::vector<std::string> objectNames() {
  std::vector<std::string> names;
  for (const auto& o : kObjects) names.emplace_back(o.name);
  return names;
}
}  // namespace zemta::cli

// Parses the options, answers completion without a server, finds the object, sets the socket, then
// runs health or initializes the client and hands the words after the object name to its function.
int main(int argc, char** argv) {
  using namespace zemta::cli;
  CLI::App app{"Program, watch and save the ZEMTA switch.", "zemta"};
  app.footer("Objects and their verbs (show is the default):\n" + objectList() +
             "\nFlow actions (actions=output:3,setVlan:7 or output=3):\n" + actionList() +
             "\n\nSee zemta(8) for the forms of flows, groups and buckets.");
  Options o;
  std::string socket;
  Args words;
  app.add_flag("-j,--json", o.json, "print JSON (show and monitor)");
  app.add_option("--pcap", o.pcap, "packet send: send every frame of this capture file");
  app.add_flag("-q,--quiet", o.quiet, "print nothing on success (add, mod, load)");
  app.add_option("-s,--socket", socket, "the server's socket (default: $ZEMTA_SOCKET, else " ZEMTA_DEFAULT_SOCKET ")");
  app.set_version_flag("-V,--version", "zemta " ZEMTA_VERSION);  // CMake's project version
  double wait = 0;
  app.add_option("-w,--wait", wait, "health: wait up to SECONDS for the switch to be ready")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("words", words, "OBJECT [VERB] [ARGS]...");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // app.exit prints the help or version and gives its own exit code; a parse error is printed
    // the same way but always ends with kExitUsage.
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  if (words.empty()) {
    // With no words the help goes to stderr and the exit is a usage one, not a success.
    fmt::print(stderr, "{}", app.help());
    return kExitUsage;
  }
  // Completion needs no server: it knows the words, not the tables.
  if (words[0] == "complete") return completeCommand(Args(words.begin() + 1, words.end()));
  const Object* object = nullptr;
  for (const auto& obj : kObjects)
    if (words[0] == obj.name) object = &obj;
  if (!object) return usage(fmt::format("unknown object \"{}\"; objects:\n{}", words[0], objectList()));
  // Setting ZEMTA_SOCKET before health or zemtaClientInitialize runs makes --socket override the
  // environment's value.
  if (!socket.empty()) setenv("ZEMTA_SOCKET", socket.c_str(), 1);
  bool health = object->fn == nullptr;
  // count sees --wait even when given as 0, so any --wait outside health is refused.
  if (app.count("--wait") && !health) return usage("--wait goes with health only");
  if (health) return healthCommand(o, Args(words.begin() + 1, words.end()), wait);
  // The client is initialized only after the arguments are checked, so usage errors need no
  // server.
  int32_t rc = zemtaClientInitialize("zemta client");
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaClientInitialize", rc);
  Args rest(words.begin() + 1, words.end());
  try {
    return object->fn(o, rest);
  } catch (const std::exception& e) {
    return usage(e.what());
  }
}
