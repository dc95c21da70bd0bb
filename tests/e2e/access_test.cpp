// SPDX-License-Identifier: Apache-2.0
// Who may use the server: its socket is mode 0660, owned by the group given
// with --socket-group. A user outside that group is refused by the kernel,
// and the library says so with ZEMTA_E_DENIED rather than "no server". The
// server logs every registration with the client's uid and pid.
// Runs tools as other users, so it needs root: it makes a group and two
// users for that (once; they are left for later runs) and skips otherwise.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

constexpr const char* kGroup = "zemta-e2e";
constexpr const char* kInside = "zemta-e2e-in";    // a member of kGroup
constexpr const char* kOutside = "zemta-e2e-out";  // not a member
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Makes the group and the users if missing. Test processes may run this at
// the same time, so success is judged by what exists afterwards.
bool ensureUsers() {
  auto run = [](const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); };
  if (!getgrnam(kGroup)) run(std::string("groupadd --system ") + kGroup);
  for (const char* user : {kInside, kOutside})
    if (!getpwnam(user))
      run(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + user);
  run(std::string("usermod --append --groups ") + kGroup + " " + kInside);
  const group* g = getgrnam(kGroup);
  if (!g || !getpwnam(kInside) || !getpwnam(kOutside)) return false;
  for (char** m = g->gr_mem; *m; ++m)
    if (std::string(*m) == kInside) return true;
  return false;
}

class Access : public ServerTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run tools as other users";
    if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is missing";
    ASSERT_TRUE(ensureUsers()) << "could not make group " << kGroup << " and its users";
    // Other users must reach the socket and run the tool from here: the
    // build tree may sit where they cannot look.
    chmod(server.dir().c_str(), 0755);
    namespace fs = std::filesystem;
    fs::copy_file(toolPath("quessa"), server.dir() + "/quessa");
    fs::copy_file(fs::path(toolPath("quessa")).parent_path().parent_path() / "lib/libhalvex.so.1",
                  server.dir() + "/libhalvex.so.1");
  }

  // quessa list, run as `user` with that user's groups.
  Result quessaAs(const char* user) {
    return runProgram(kSetpriv,
                      {std::string("--reuid=") + user, std::string("--regid=") + user,
                       "--init-groups", "/usr/bin/env", "LD_LIBRARY_PATH=" + server.dir(),
                       // A sanitizer build's suppressions file may be out of
                       // this user's reach; leaks are checked in other tests.
                       "ASAN_OPTIONS=detect_leaks=0", server.dir() + "/quessa", "list"},
                      server.socket());
  }
};

TEST_F(Access, SocketIsGroupOwnedAndClosedToOthers) {
  ASSERT_TRUE(server.start("", {"--socket-group", kGroup}));
  struct stat st;
  ASSERT_EQ(stat(server.socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, getgrnam(kGroup)->gr_gid);
}

TEST_F(Access, UserOutsideTheGroupIsDeniedWithItsOwnStatus) {
  ASSERT_TRUE(server.start("", {"--socket-group", kGroup}));
  Result r = quessaAs(kOutside);
  EXPECT_EQ(r.status, ZEMTA_E_DENIED & 0xff) << r.err;
  EXPECT_EQ(r.out, "");
  // The library names the socket and the group that the user lacks.
  EXPECT_EQ(r.err, "libhalvex: cannot reach the ZEMTA RPC server at " + server.socket() +
                       ": Permission denied (the user is not in the socket's group \"" + kGroup +
                       "\")\n");
  EXPECT_EQ(server.log().find("registered"), std::string::npos);
}

TEST_F(Access, UserInsideTheGroupIsServedAndLoggedWithItsCredentials) {
  ASSERT_TRUE(server.start("", {"--socket-group", kGroup}));
  Result r = quessaAs(kInside);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\r\nCurrent debug level is 3.\r\n");
  std::string uid = std::to_string(getpwnam(kInside)->pw_uid);
  std::string log = server.log();
  EXPECT_NE(log.find("registered: \"zemta debug client\" (pid "), std::string::npos) << log;
  EXPECT_NE(log.find(", uid " + uid + ")"), std::string::npos) << log;
}

TEST_F(Access, WithoutAGroupOnlyTheServersOwnGroupGetsIn) {
  ASSERT_TRUE(server.start());
  struct stat st;
  ASSERT_EQ(stat(server.socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(quessaAs(kInside).status, ZEMTA_E_DENIED & 0xff);
}

// Needs no other user: a group that does not exist stops the server at once.
TEST(AccessGroup, UnknownGroupStopsTheServer) {
  Server server;
  EXPECT_FALSE(server.start("", {"--socket-group", "zemta-no-such-group"}));
  EXPECT_NE(server.log().find("unknown group: zemta-no-such-group"), std::string::npos)
      << server.log();
}

}  // namespace
}  // namespace zemta::test
