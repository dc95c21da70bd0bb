// SPDX-License-Identifier: Apache-2.0
// zemta [OPTIONS] OBJECT [VERB] [ARGS]: the command line, and the table of
// objects. Every object's verbs are in its own file.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "zemta.h"

namespace zemta::cli {

int callFailed(std::string_view call, int32_t status, std::string_view context) {
  fflush(stdout);
  if (context.empty())
    fmt::print(stderr, "zemta: {}: {} ({})\n", call, zemtaStatusText(status), status);
  else
    fmt::print(stderr, "zemta: {}: {}: {} ({})\n", context, call, zemtaStatusText(status), status);
  return kExitFailed;
}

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

bool readInput(const Args& args, size_t from, std::vector<std::string>* lines) {
  lines->clear();
  if (args.size() == from + 1 && args[from] == "-") {
    std::string line;
    while (std::getline(std::cin, line)) lines->push_back(std::move(line));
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

struct Object {
  const char* name;
  int (*fn)(const Options&, const Args&);
  const char* verbs;
};

const Object kObjects[] = {
    {"flow", flowCommand, "show add mod del stats flush"},
    {"table", tableCommand, "show"},
    {"group", groupCommand, "show add mod del"},
    {"bucket", bucketCommand, "show add mod del"},
    {"port", portCommand, "show add del"},
    {"oam", oamCommand, "meg|mep|mip|rmp|mlp show add mod del; ping LMEP_ID MAC"},
    {"tunnel", tunnelCommand, "tenant|port|nexthop|ecmp show add mod del"},
    {"debug", debugCommand, "show set level"},
    {"shell", shellCommand, "WORDS..."},
    {"trace", traceCommand, "PORT FIELD=VALUE..."},
    {"monitor", monitorCommand, "flows|groups|ports|packets|oam|all"},
    {"state", stateCommand, "save load"},
};

std::string objectList() {
  std::string s;
  for (const auto& o : kObjects) s += fmt::format("  {:<8} {}\n", o.name, o.verbs);
  return s;
}

}  // namespace
}  // namespace zemta::cli

int main(int argc, char** argv) {
  using namespace zemta::cli;
  CLI::App app{"Program, watch and save the ZEMTA switch.", "zemta"};
  app.footer("Objects and their verbs (show is the default):\n" + objectList() +
             "\nSee zemta(8) for the forms of flows, groups and buckets.");
  Options o;
  std::string socket;
  Args words;
  app.add_flag("-j,--json", o.json, "print JSON (show and monitor)");
  app.add_option("-s,--socket", socket, "the server's socket (default: $ZEMTA_SOCKET, else " ZEMTA_DEFAULT_SOCKET ")");
  app.set_version_flag("-V,--version", "zemta 1.0");
  app.add_option("words", words, "OBJECT [VERB] [ARGS]...");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  if (words.empty()) {
    fmt::print(stderr, "{}", app.help());
    return kExitUsage;
  }
  const Object* object = nullptr;
  for (const auto& obj : kObjects)
    if (words[0] == obj.name) object = &obj;
  if (!object) return usage(fmt::format("unknown object \"{}\"; objects:\n{}", words[0], objectList()));
  if (!socket.empty()) setenv("ZEMTA_SOCKET", socket.c_str(), 1);
  int32_t rc = zemtaClientInitialize("zemta client");
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaClientInitialize", rc);
  Args rest(words.begin() + 1, words.end());
  try {
    return object->fn(o, rest);
  } catch (const std::exception& e) {
    return usage(e.what());
  }
}
