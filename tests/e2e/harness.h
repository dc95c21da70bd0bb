// SPDX-License-Identifier: Apache-2.0
// End-to-end harness: a real zemtad per test on its own socket in its own
// temporary folder, seeded from a small state file, and the real tool
// binaries run as processes with their output captured byte for byte.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zemta::test {

struct Result {
  std::string out;  // standard output, exact bytes
  std::string err;  // standard error
  int status = -1;  // exit status (0..255), or 128 + signal
};

// Runs a program with ZEMTA_SOCKET pointing at `socket` (if not empty).
Result runProgram(const std::string& path, const std::vector<std::string>& args,
               const std::string& socket, int timeoutSec = 30);
std::string toolPath(const std::string& tool);
std::string examplePath(const std::string& file);

class Server {
 public:
  Server();
  ~Server();
  // Starts zemtad with the state text (empty: no state file) and extra options;
  // returns once the socket accepts connections.
  bool start(const std::string& stateJson = "", const std::vector<std::string>& extra = {});
  void stop();         // SIGTERM and wait
  void kill9();        // SIGKILL and wait
  bool running() const { return pid_ > 0; }
  const std::string& socket() const { return socket_; }
  const std::string& dir() const { return dir_; }
  std::string log() const;  // what the server wrote to standard error so far

  // Runs a tool against this server.
  Result tool(const std::string& name, const std::vector<std::string>& args = {},
           int timeoutSec = 30) const {
    return runProgram(toolPath(name), args, socket_, timeoutSec);
  }
  // Runs one diagnostic shell command through taldrin; its exit status.
  int shell(const std::string& command) const;

 private:
  std::string dir_, socket_, logPath_;
  pid_t pid_ = -1;
};

// A fixture with one server per test.
class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override { server.stop(); }
  Server server;
};

}  // namespace zemta::test
