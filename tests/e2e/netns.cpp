// SPDX-License-Identifier: Apache-2.0
#include "netns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace zemta::test {

// Reads everything the command writes to standard output (standard error is not captured) and sets
// `*status` to its exit code, or to -1 when popen fails or the shell ended by a signal.
std::string shellOutput(const std::string& cmd, int* status) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int st = pclose(f);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

int shellStatus(const std::string& cmd) {
  int st = 0;
  // Only the exit status is kept. A shell killed by a signal gives -1, which callers treat as
  // failure just like any nonzero status.
  shellOutput(cmd + " >/dev/null 2>&1", &st);
  return st;
}

std::string Namespaces::unavailable() {
  if (geteuid() != 0) return "needs root: creates network namespaces and veth pairs";
  if (shellStatus("ip netns list") != 0) return "needs the ip command (iproute2) with network namespaces";
  return "";
}

bool Namespaces::create(const std::string& prefix, int hosts) {
  // Names come from the prefix plus the pid modulo 100000. For example, "zl" with pid 123456 gives
  // "zl23456", and its switch namespace is "zl23456-sw".
  tag_ = prefix + std::to_string(getpid() % 100000);
  sw_ = tag_ + "-sw";
  std::vector<std::string> names{sw_};
  for (int i = 1; i <= hosts; ++i) names.push_back(host(i));
  for (const std::string& ns : names) {
    // One left by a run that was killed would make the add fail.
    shellStatus("ip netns del " + ns);
    // A namespace is recorded only once it has been added. If a later add fails, destroy() still
    // removes the ones already made.
    if (shellStatus("ip netns add " + ns) != 0) return false;
    made_.push_back(ns);
    shellStatus("ip netns exec " + ns +
                " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    shellStatus("ip -n " + ns + " link set lo up");
  }
  return true;
}

void Namespaces::destroy() {
  // Clearing the list makes a second destroy() do nothing.
  for (const std::string& ns : made_) shellStatus("ip netns del " + ns);
  made_.clear();
}

bool Namespaces::wire(const std::string& swIf, int h, const std::string& hostIf, const std::string& mac) {
  if (shellStatus("ip link add " + swIf + " netns " + sw_ + " type veth peer name " + hostIf + " netns " +
                  host(h)) != 0)
    return false;
  // An empty `mac` keeps the address the kernel gave the veth end.
  if (!mac.empty() && shellStatus("ip -n " + host(h) + " link set " + hostIf + " address " + mac) != 0)
    return false;
  return shellStatus("ip -n " + sw_ + " link set " + swIf + " up") == 0 &&
         shellStatus("ip -n " + host(h) + " link set " + hostIf + " up") == 0;
}

int Namespaces::inHost(int i, const std::string& cmd) const {
  return shellStatus("ip netns exec " + host(i) + " " + cmd);
}

}  // namespace zemta::test
