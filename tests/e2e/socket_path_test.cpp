// SPDX-License-Identifier: Apache-2.0
// What zemtad does with the path it is told to listen on: it replaces only a
// socket left by a server that died, and on stopping removes only its own.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "harness.h"

namespace zemta::test {
namespace {

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// A socket bound at `path`; listening with `backlog` unless it is negative.
int boundSocket(const std::string& path, int type, int backlog) {
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un a = addressOf(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (backlog >= 0 && listen(fd, backlog) != 0) return -1;
  return fd;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class SocketPathTest : public ServerTest {
 protected:
  std::string path() const { return server.dir() + "/path"; }
  Result zemtad() const { return runProgram(toolPath("zemtad"), {"--socket", path()}, ""); }
};

// Each case puts something that is not a dead server's socket at the path;
// zemtad must refuse to start and leave it exactly as it was.
TEST_F(SocketPathTest, Zemtad_LeavesAnythingButAStaleSocketAlone) {
  struct Case {
    const char* name;
    std::function<int(const std::string& path, const std::string& dir)> make;  // fd to keep, or -1
    const char* message;
  };
  const Case cases[] = {
      {"regular file (a state file given to --socket)",
       [](const std::string& p, const std::string&) {
         std::ofstream(p) << "{\"ports\": []}";
         return -1;
       },
       "not a socket"},
      {"symlink to a file",
       [](const std::string& p, const std::string& d) {
         std::ofstream(d + "/target") << "keep me";
         return symlink((d + "/target").c_str(), p.c_str()) == 0 ? -1 : -2;
       },
       "not a socket"},
      {"another program's live stream socket",
       [](const std::string& p, const std::string&) { return boundSocket(p, SOCK_STREAM, 8); },
       "in use"},
      {"a live server whose backlog is full",
       [](const std::string& p, const std::string&) {
         int fd = boundSocket(p, SOCK_SEQPACKET, 0);
         // Fill the backlog: connections nobody accepts.
         sockaddr_un a = addressOf(p);
         for (int i = 0; i < 4; ++i) {
           int c = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
           if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
             close(c);
             break;
           }
         }
         return fd;
       },
       "in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path().c_str());
    int keep = c.make(path(), server.dir());
    ASSERT_NE(keep, -2);
    struct stat before{};
    ASSERT_EQ(lstat(path().c_str(), &before), 0);
    std::string content = S_ISREG(before.st_mode) ? readFile(path()) : "";
    Result r = zemtad();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    struct stat after{};
    ASSERT_EQ(lstat(path().c_str(), &after), 0) << "the path was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(readFile(path()), content);
    }
    if (S_ISLNK(before.st_mode)) {
      EXPECT_EQ(readFile(server.dir() + "/target"), "keep me");
    }
    if (keep >= 0) close(keep);
  }
}

TEST_F(SocketPathTest, Zemtad_ReplacesTheSocketOfADeadServer) {
  int fd = boundSocket(path(), SOCK_SEQPACKET, 4);
  ASSERT_GE(fd, 0);
  close(fd);  // nobody listens there any more: connections are refused
  server.setSocket(path());
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.tool("quessa", {"list"}).status, 0);
}

// Start A, remove its socket, start B on the same path, stop A: B's socket
// must survive A's shutdown.
TEST_F(SocketPathTest, Zemtad_RemovesOnlyItsOwnSocketOnStop) {
  Server a, b;
  a.setSocket(path());
  b.setSocket(path());
  ASSERT_TRUE(a.start());
  ASSERT_EQ(unlink(path().c_str()), 0);
  ASSERT_TRUE(b.start());
  a.stop();
  struct stat st{};
  ASSERT_EQ(lstat(path().c_str(), &st), 0) << "the first server removed the second's socket";
  EXPECT_EQ(b.tool("quessa", {"list"}).status, 0);
  b.stop();
  EXPECT_NE(lstat(path().c_str(), &st), 0) << "the second server left its socket behind";
}

}  // namespace
}  // namespace zemta::test
