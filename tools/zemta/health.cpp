// SPDX-License-Identifier: Apache-2.0
// zemta health: the readiness check a container engine or a script runs.
// Ready means the server answers, its data plane is up, every port bound
// to an interface has that interface, and (under CLAB_INTFS=N, as a lab
// engine sets it) eth1 to ethN exist in this namespace. Each attempt
// registers anew, so a server that was not there yet is found when it
// comes.
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "parse.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

struct Health {
  int32_t status = ZEMTA_E_NONE;  // of the call that failed, if one did
  std::string call;               // the call that failed
  std::vector<std::string> missing;
  uint32_t boundPorts = 0;
  bool ready() const { return status == ZEMTA_E_NONE && missing.empty(); }
};

// The library explains a failed registration on standard error; while a
// wait goes on that would repeat every attempt, so only the last one speaks.
class QuietStderr {
 public:
  explicit QuietStderr(bool quiet) {
    if (!quiet) return;
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

Health check(uint32_t labInterfaces, bool quiet) {
  Health h;
  {
    QuietStderr q(quiet);
    h.status = zemtaClientInitialize("zemta client");
  }
  if (h.status != ZEMTA_E_NONE) {
    h.call = "zemtaClientInitialize";
    return h;
  }
  uint32_t port = 0;
  int32_t rc;
  while ((rc = zemtaPortNextGet(port, &port)) == ZEMTA_E_NONE) {
    zemtaPortBinding_t b{};
    rc = zemtaPortBindingGet(port, &b);
    if (rc != ZEMTA_E_NONE) {
      h.status = rc;
      h.call = "zemtaPortBindingGet";
      return h;
    }
    if (b.kind == ZEMTA_PORT_BINDING_VIRTUAL) continue;
    ++h.boundPorts;
    if (!(b.flags & ZEMTA_PORT_BINDING_ATTACHED))
      h.missing.push_back(fmt::format("port {} ({})", port, b.name));
  }
  // The end of the walk is NOT_FOUND; a data plane that is not ready yet
  // answers the walk as a server that does not answer.
  if (rc != ZEMTA_E_NOT_FOUND) {
    h.status = rc;
    h.call = "zemtaPortNextGet";
    return h;
  }
  for (uint32_t i = 1; i <= labInterfaces; ++i) {
    std::string name = fmt::format("eth{}", i);
    if (if_nametoindex(name.c_str()) == 0)
      h.missing.push_back(fmt::format("interface {} (CLAB_INTFS={})", name, labInterfaces));
  }
  return h;
}

int report(const Options& o, const Health& h) {
  if (o.json) {
    std::string missing;
    for (const std::string& m : h.missing) missing += fmt::format("{}\"{}\"", missing.empty() ? "" : ",", jsonEscape(m));
    fmt::print("{{\"ready\":{},\"status\":{},\"boundPorts\":{},\"missing\":[{}]}}\n", h.ready(), h.status,
               h.boundPorts, missing);
    fflush(stdout);
  }
  if (h.ready()) {
    if (!o.json) fmt::print("ready: {} bound port{}\n", h.boundPorts, h.boundPorts == 1 ? "" : "s");
    return kExitOk;
  }
  if (h.status != ZEMTA_E_NONE) {
    if (h.call == "zemtaClientInitialize" || o.json) return kExitFailed;  // the library said why
    callFailed(h.call, h.status, "health: not ready");
    return kExitFailed;
  }
  std::string list;
  for (const std::string& m : h.missing) list += (list.empty() ? "" : ", ") + m;
  if (!o.json) fmt::print(stderr, "zemta: health: not ready: waiting for {}\n", list);
  return kExitFailed;
}

}  // namespace

int healthCommand(const Options& o, const Args& args, double waitSeconds) {
  if (!args.empty()) return usage("health takes no arguments (health [--wait SECONDS])");
  uint32_t labInterfaces = 0;
  if (const char* n = getenv("CLAB_INTFS"); n && *n) {
    uint64_t v;
    if (!parseNumber(n, 4096, &v)) return usage(fmt::format("CLAB_INTFS=\"{}\" is not a count of interfaces", n));
    labInterfaces = static_cast<uint32_t>(v);
  }
  // One registration per attempt: no call ring to set up for it.
  setenv("ZEMTA_CALL_RING", "0", 1);
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(waitSeconds));
  for (;;) {
    bool last = Clock::now() >= deadline;
    Health h = check(labInterfaces, !last);
    if (h.ready() || last) return report(o, h);
    auto pause = std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - Clock::now());
    if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
  }
}

}  // namespace zemta::cli
