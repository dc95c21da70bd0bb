// SPDX-License-Identifier: Apache-2.0
// When registration fails, the library says why on standard error (the
// socket path and the reason), while each tool's standard output and exit
// status stay what they were.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "harness.h"
#include "wire.h"

namespace zemta::test {
namespace {

struct Tool {
  const char* name;
  std::vector<std::string> args;
  std::string out;  // standard output when registration fails with -20
};

const Tool kTools[] = {
    {"calvost", {}, ""},
    {"calvost", {"--help"}, ""},
    {"dremmil", {}, ""},
    {"veskar", {}, "Error from zemtaClientInitialize(). (rc == -20)"},
    {"brunith", {}, "Error from zemtaClientInitialize(). (rc == -20)"},
    {"ostrak", {"0"}, ""},
    {"pirnel", {"list"}, ""},
    {"quessa", {"list"}, ""},
    {"taldrin", {"help"}, ""},
};

// The library's line; a sanitizer build may add its own report after it.
std::string firstLine(const std::string& err) { return err.substr(0, err.find('\n') + 1); }

TEST(InitMessage, NoServerNamesTheSocketAndTheReason) {
  Server server;  // not started: its socket does not exist
  const std::string line = "libhalvex: cannot reach the ZEMTA RPC server at " + server.socket() +
                           ": No such file or directory (is zemtad running? ZEMTA_SOCKET selects "
                           "another socket)\n";
  for (const Tool& t : kTools) {
    Result r = server.tool(t.name, t.args);
    EXPECT_EQ(firstLine(r.err), line) << t.name;
    EXPECT_EQ(r.err.find("libhalvex", 1), std::string::npos) << t.name << ": one line only";
    EXPECT_EQ(r.out, t.out) << t.name;
    EXPECT_EQ(r.status, 236) << t.name;
  }
}

TEST(InitMessage, SocketWithoutAListenerIsRefused) {
  Server server;  // not started; a socket file that nobody listens on
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, server.socket().c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
  Result r = server.tool("quessa", {"list"});
  EXPECT_EQ(firstLine(r.err), "libhalvex: cannot reach the ZEMTA RPC server at " + server.socket() +
                       ": Connection refused (is zemtad running? ZEMTA_SOCKET selects another "
                       "socket)\n");
  EXPECT_EQ(r.status, 236);
  unlink(server.socket().c_str());
}

// A server that takes the connection but refuses the registration itself
// (here: one that answers every request with -14, as a full server would).
TEST(InitMessage, RefusedRegistrationNamesTheClientAndTheStatus) {
  Server server;
  int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, server.socket().c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  std::thread refuser([listener] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    wire::Header h;
    if (recv(fd, &h, sizeof h, MSG_TRUNC) >= static_cast<ssize_t>(sizeof h)) {
      h.status = -14;
      h.length = 0;
      send(fd, &h, sizeof h, MSG_NOSIGNAL);
    }
    close(fd);
  });
  Result r = server.tool("calvost", {"--list"});
  refuser.join();
  close(listener);
  unlink(server.socket().c_str());
  EXPECT_EQ(firstLine(r.err), "libhalvex: the ZEMTA RPC server at " + server.socket() +
                       " did not register \"zemta calvost client\": a client or server limit "
                       "was reached (rc = -14)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 242);
}

TEST(InitMessage, NothingIsWrittenWhenRegistrationWorks) {
  Server server;
  ASSERT_TRUE(server.start());
  for (const Tool& t : kTools) {
    if (std::string(t.name) == "ostrak") continue;  // waits for events
    Result r = server.tool(t.name, t.args);
    EXPECT_EQ(r.err.find("libhalvex"), std::string::npos) << t.name;
  }
  server.stop();
}

}  // namespace
}  // namespace zemta::test
