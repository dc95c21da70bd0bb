// SPDX-License-Identifier: Apache-2.0
// zemtad as a service: validating a state file before a start, and taking
// its listening socket from a service manager (socket activation), driven by
// systemd-socket-activate, which hands the socket over as a manager does.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace zemta::test {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zemta-svc-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string write(const std::string& name, const std::string& text) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Result checkState(const std::vector<std::string>& args) {
  return runProgram(toolPath("zemtad"), args, "");
}

TEST(ZemtadCheckStateTest, Zemtad_CheckStateAcceptsTheDemoSwitch) {
  std::string demo = examplePath("demo.json");
  Result r = checkState({"--check-state", demo});
  EXPECT_EQ(r.out, demo + ": valid\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(ZemtadCheckStateTest, Zemtad_CheckStateNamesTheFileAndJsonPath) {
  TempDir dir;
  struct Row {
    const char* name;
    const char* text;     // nullptr: the file does not exist
    const char* message;  // after "zemtad: state file refused: <file>: "
  };
  const Row rows[] = {
      {"range", R"({"flows": [{"table": 50, "vlanId": 99999}]})",
       "$.flows[0].vlanId: out of range (at most 8191)"},
      {"key", R"({"ports": [{"port": 1}], "bogus": 1})", "$.bogus: unknown key"},
      {"json", R"({"ports": [)",
       "line 1, column 12: not valid JSON: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"missing", nullptr, "cannot open: No such file or directory"},
      {"twice", R"({"flows": [{"table": 50, "priority": 1, "priority": 2}]})",
       "$.flows[0].priority: key given twice in one object"},
  };
  for (const Row& row : rows) {
    std::string path = dir.path() + "/" + row.name + ".json";
    if (row.text) dir.write(std::string(row.name) + ".json", row.text);
    Result r = checkState({"--check-state", path});
    EXPECT_EQ(r.out, "") << row.name;
    // The same prefix as a refused --state.
    EXPECT_EQ(r.err, "zemtad: state file refused: " + path + ": " + row.message + "\n")
        << row.name;
    EXPECT_EQ(r.status, 1) << row.name;
  }
  // A FIFO is refused at once, without waiting for a writer.
  std::string fifo = dir.path() + "/fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Result r = runProgram(toolPath("zemtad"), {"--check-state", fifo}, "", 10);
  EXPECT_EQ(r.err, "zemtad: state file refused: " + fifo + ": is a FIFO, not a state file\n");
  EXPECT_EQ(r.status, 1);
}

// A VLAN match without the tag bit is accepted, with a warning from
// --check-state and in the log of a server that loads it.
TEST(ZemtadCheckStateTest, Zemtad_VlanMatchWithoutTagBitIsWarnedAbout) {
  TempDir dir;
  std::string path = dir.write("vlan.json", R"({"flows": [{"table": 50, "vlanId": 10}]})");
  const std::string warning =
      path + ": $.flows[0].vlanId: 0x000a lacks the tag bit 0x1000 and matches no tagged frame; "
             "VLAN 10 tagged is \"vlan\": 10 or \"vlanId\": \"0x100a\"";
  Result r = checkState({"--check-state", path});
  EXPECT_EQ(r.out, path + ": valid\n");
  EXPECT_EQ(r.err, "zemtad: warning: " + warning + "\n");
  EXPECT_EQ(r.status, 0);

  Server server;
  ASSERT_TRUE(server.start(readFile(path)));
  std::string log = server.log();
  EXPECT_NE(log.find("zemtad warning: state file: " + server.dir() + "/state.json: $.flows[0].vlanId: "
                     "0x000a lacks the tag bit"),
            std::string::npos)
      << log;
  server.stop();
}

TEST(ZemtadCheckStateTest, Zemtad_CheckStateWithoutFileIsAnOptionError) {
  Result r = checkState({"--check-state"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage: zemtad"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 2);
}

// systemd-socket-activate from PATH, or empty.
std::string findActivator() {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    std::string p = d + "/systemd-socket-activate";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// systemd-socket-activate listening on `socket` until the first connection
// comes, then turning into zemtad with the socket handed over.
class Activator {
 public:
  Activator(const TempDir& dir, bool seqpacket, const std::vector<std::string>& zemtadArgs)
      : socket_(dir.path() + "/zemtad.sock"), log_(dir.path() + "/zemtad.log") {
    std::string activator = findActivator(), zemtad = toolPath("zemtad");
    std::vector<std::string> args = {activator, "--listen=" + socket_};
    if (seqpacket) args.push_back("--seqpacket");
    args.push_back(zemtad);
    args.insert(args.end(), zemtadArgs.begin(), zemtadArgs.end());
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      unsetenv("ZEMTA_SOCKET");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Activator() { stop(SIGKILL); }

  // Waits until the socket is there; the server itself is not started yet.
  bool listening() const {
    struct stat st;
    for (int i = 0; i < 500; ++i) {
      if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for the process to end (after `sig`, if not 0); its exit status.
  int stop(int sig) {
    if (pid_ <= 0) return -1;
    if (sig) kill(pid_, sig);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  const std::string& socket() const { return socket_; }
  std::string log() const { return readFile(log_); }

 private:
  std::string socket_, log_;
  pid_t pid_ = -1;
};

class ZemtadActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ZEMTA_HAVE_SYSTEMD
    GTEST_SKIP() << "zemtad is built without socket activation (no libsystemd)";
#endif
    if (findActivator().empty()) GTEST_SKIP() << "systemd-socket-activate is not installed";
  }
  TempDir dir_;
};

TEST_F(ZemtadActivationTest, Zemtad_ServesTheSocketHandedOver) {
  std::string state = dir_.write(
      "state.json",
      R"({"flowTables": [{"id": 10, "name": "VLAN", "capacity": 16},
                         {"id": 50, "name": "Bridging", "capacity": 64}]})");
  Activator a(dir_, true, {"--state", state});
  ASSERT_TRUE(a.listening()) << a.log();

  Result r = runProgram(toolPath("calvost"), {"--list"}, a.socket());
  EXPECT_EQ(r.out,
            "Valid flow table IDs:\r\n"
            "  10 - VLAN\r\n"
            "  50 - Bridging\r\n"
            "\r\n");
  EXPECT_EQ(r.status, 0);
  // The same server answers the next client.
  r = runProgram(toolPath("quessa"), {"list"}, a.socket());
  EXPECT_EQ(r.out, "\r\nCurrent debug level is 3.\r\n");

  EXPECT_EQ(a.stop(SIGTERM), 0);
  std::string log = a.log();
  EXPECT_NE(log.find("listening on " + a.socket() + " (socket activation)"), std::string::npos)
      << log;
  // The socket file belongs to the manager, which may hand it over again.
  struct stat st;
  EXPECT_EQ(stat(a.socket().c_str(), &st), 0);
}

TEST_F(ZemtadActivationTest, Zemtad_RefusesAStreamSocket) {
  Activator a(dir_, false, {});
  ASSERT_TRUE(a.listening()) << a.log();
  // The first connection makes the activator start the server.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, a.socket().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(a.stop(0), 1);
  close(fd);
  EXPECT_NE(a.log().find("zemtad: socket activation: not a listening AF_UNIX SOCK_SEQPACKET "
                         "socket (the socket unit needs ListenSequentialPacket=)"),
            std::string::npos)
      << a.log();
}

}  // namespace
}  // namespace zemta::test
