// SPDX-License-Identifier: Apache-2.0
// End-to-end harness: a real zemtad per test on its own socket in its own
// temporary folder, seeded from a small state file, and the real tool
// binaries run as processes with their output captured byte for byte.
#pragma once

#include <sys/types.h>

#include <chrono>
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
// dremmil's group durations count server seconds, the one volatile field of
// its output: written as 0.
std::string zeroDurations(const std::string& out);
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
  pid_t pid() const { return pid_; }
  const std::string& socket() const { return socket_; }
  // Listens on `path` instead of the socket in its own folder (set before start).
  void setSocket(const std::string& path) { socket_ = path; }
  const std::string& dir() const { return dir_; }
  std::string log() const;  // what the server wrote to standard error so far

  // Runs a tool against this server.
  Result tool(const std::string& name, const std::vector<std::string>& args = {},
           int timeoutSec = 30) const {
    return runProgram(toolPath(name), args, socket_, timeoutSec);
  }
  // Runs one diagnostic shell command through taldrin; its exit status.
  int shell(const std::string& command) const;
  // Starts the next zemtad inside this named network namespace.
  void setNetns(const std::string& name) { netns_ = name; }

 private:
  std::string dir_, socket_, logPath_, netns_;
  pid_t pid_ = -1;
};

// A tool running in the background against `socket`. Its standard output
// is read only when the test asks, so a tool that prints a lot blocks on the
// full pipe in the middle of its work until then; its standard error is kept
// and, like a foreground tool's, fails the test if it holds a sanitizer
// report, even when the tool is killed. Killed if still running when
// destroyed. `tool` is a tool's name, or a path to any program.
class Background {
 public:
  Background(const std::string& socket, const std::string& tool,
             const std::vector<std::string>& args);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }

  // Reads until at least `bytes` have come, or until `text` is in the
  // output; false if that did not happen in time.
  bool readAtLeast(size_t bytes, int timeoutMs);
  bool waitFor(const std::string& text, int timeoutMs);
  // Reads to the end and reaps the tool; status -1 if it did not end within
  // `timeoutSec` (it is killed then). `err` holds its standard error.
  Result finish(int timeoutSec);

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  bool readSome(Deadline deadline);
  std::string checkErr();  // standard error so far; a sanitizer report fails the test

  std::string path_;
  pid_t pid_ = -1;
  int fd_ = -1;
  int errFd_ = -1;
  bool reported_ = false;
  std::string out_;
};

// A fixture with one server per test.
class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override { server.stop(); }
  Server server;
};

}  // namespace zemta::test
