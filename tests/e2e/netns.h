// SPDX-License-Identifier: Apache-2.0
// Network namespaces for the tests that send real frames: a switch
// namespace and host namespaces named after the test process, so that two
// runs never meet, and taken down again with everything in them. Nothing
// here touches an interface the test did not create.
#pragma once

#include <string>
#include <vector>

namespace zemta::test {

// Runs a shell command line; its standard output (and error with 2>&1),
// and its exit status when asked.
std::string shellOutput(const std::string& cmd, int* status = nullptr);
// Runs a shell command line with its output thrown away; its exit status.
int shellStatus(const std::string& cmd);

class Namespaces {
 public:
  // Why these tests cannot run here ("needs root: ..."), or "" when they can.
  static std::string unavailable();

  Namespaces() = default;
  Namespaces(const Namespaces&) = delete;
  Namespaces& operator=(const Namespaces&) = delete;
  ~Namespaces() { destroy(); }

  // "<prefix><pid>-sw" and "<prefix><pid>-h1".."-hN", each with lo up and
  // IPv6 off (no router solicitations or MLD: frame counts stay exact).
  bool create(const std::string& prefix, int hosts);
  void destroy();

  const std::string& sw() const { return sw_; }
  std::string host(int i) const { return tag_ + "-h" + std::to_string(i); }
  // A veth from `swIf` in the switch's namespace to `hostIf` in host i's,
  // both up; the host's end gets `mac` when given.
  bool wire(const std::string& swIf, int host, const std::string& hostIf = "eth0",
            const std::string& mac = "");
  // Runs a command line inside host i's namespace; its exit status.
  int inHost(int i, const std::string& cmd) const;

 private:
  std::string tag_, sw_;
  std::vector<std::string> made_;
};

}  // namespace zemta::test
