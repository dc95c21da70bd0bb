// SPDX-License-Identifier: Apache-2.0
// The debug calls of the client library against a real server: what the
// tools cannot show, such as a cut component name and the buffer bytes
// around it.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

// Each test gets a server at debug level 4 with components alpha, beta (enabled) and gamma, which
// the tests address as IDs 1, 2 and 3, and a registered client in this process.
class DebugApi : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start(R"({"debug": {"level": 4, "components": [
        {"name": "alpha"}, {"name": "beta", "enabled": true}, {"name": "gamma"}]}})"));
    // The client library finds the server through ZEMTA_SOCKET, so it must be set before
    // zemtaClientInitialize; 1 overwrites any earlier value.
    setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
    ASSERT_EQ(zemtaClientInitialize("zemta debug api test"), ZEMTA_E_NONE);
  }
  void TearDown() override {
    // Unset before the base teardown so the variable does not outlast this fixture's server.
    unsetenv("ZEMTA_SOCKET");
    ServerTest::TearDown();
  }
};

TEST_F(DebugApi, ComponentNameNeverPassesTheCallersSize) {
  // A Row gives the size handed to the call, the status expected back and the string expected in
  // the buffer.
  struct Row {
    uint32_t size;
    int32_t rc;
    std::string name;  // what the buffer holds before its NUL
  };
  // Size 6 just fits "alpha" and its NUL; size 5 cuts it to "alph" with ZEMTA_E_FULL, and size 1
  // leaves only the NUL.
  const Row rows[] = {
      {100, ZEMTA_E_NONE, "alpha"}, {6, ZEMTA_E_NONE, "alpha"}, {5, ZEMTA_E_FULL, "alph"},
      {2, ZEMTA_E_FULL, "a"},       {1, ZEMTA_E_FULL, ""},
  };
  for (const Row& row : rows) {
    char buf[120];
    // Every byte starts as '#', so any byte written outside the expected string and its NUL shows
    // up below.
    memset(buf, '#', sizeof buf);
    zemtaBuffDesc_t desc{};
    desc.size = row.size;
    // pstart is 10 bytes into buf, leaving 10 guard bytes before it and the rest after.
    desc.pstart = buf + 10;  // guard bytes on both sides
    EXPECT_EQ(zemtaComponentNameGet(1, &desc), row.rc) << row.size;
    EXPECT_EQ(std::string(desc.pstart), row.name) << row.size;
    // size comes back as the bytes written including the NUL: with size 100 it becomes 6, with
    // size 5 it becomes 5.
    EXPECT_EQ(desc.size, row.name.size() + 1) << row.size;
    EXPECT_EQ(std::string(buf, 10), std::string(10, '#')) << row.size;
    // Every byte after the NUL must still be '#', so the call writes no more than its result.
    for (size_t i = 10 + row.name.size() + 1; i < sizeof buf; ++i)
      ASSERT_EQ(buf[i], '#') << "size " << row.size << " byte " << i;
  }
  char buf[8];
  zemtaBuffDesc_t empty{};
  empty.size = 0;
  empty.pstart = buf;
  // A zero-size buffer and a null descriptor are both refused with ZEMTA_E_PARAM.
  EXPECT_EQ(zemtaComponentNameGet(1, &empty), ZEMTA_E_PARAM);
  EXPECT_EQ(zemtaComponentNameGet(1, nullptr), ZEMTA_E_PARAM);
}

TEST_F(DebugApi, UnknownComponentsAreRefused) {
  // 0, 4 and the largest value are not components of this server.
  for (uint32_t id : {0u, 4u, 0xffffffffu}) {
    char buf[100];
    zemtaBuffDesc_t desc{};
    desc.size = sizeof buf;
    desc.pstart = buf;
    EXPECT_EQ(zemtaComponentNameGet(id, &desc), ZEMTA_E_NOT_FOUND) << id;
    // For an unknown ID the getter reports 0 (disabled) rather than an error status.
    EXPECT_EQ(zemtaDebugComponentGet(id), 0) << id;
    EXPECT_EQ(zemtaDebugComponentSet(id, 1), ZEMTA_E_NOT_FOUND) << id;
    EXPECT_EQ(zemtaDebugComponentSet(id, 0), ZEMTA_E_NOT_FOUND) << id;
  }
  EXPECT_EQ(zemtaDebugComponentGet(1), 0);
  // beta starts enabled from the server state, alpha disabled.
  EXPECT_NE(zemtaDebugComponentGet(2), 0);
  EXPECT_EQ(zemtaDebugComponentSet(1, 7), ZEMTA_E_NONE);  // any non-zero enables
  EXPECT_NE(zemtaDebugComponentGet(1), 0);
  EXPECT_EQ(zemtaDebugComponentSet(2, 0), ZEMTA_E_NONE);
  EXPECT_EQ(zemtaDebugComponentGet(2), 0);
}

TEST_F(DebugApi, LevelStaysInItsDocumentedRange) {
  // The starting level 4 comes from the server state in SetUp.
  EXPECT_EQ(zemtaDebugLvlGet(), 4);
  // Every level from MIN to MAX inclusive is accepted and read back unchanged.
  for (uint32_t level = ZEMTA_DEBUG_LEVEL_MIN; level <= ZEMTA_DEBUG_LEVEL_MAX; ++level) {
    EXPECT_EQ(zemtaDebugLvl(level), ZEMTA_E_NONE) << level;
    EXPECT_EQ(zemtaDebugLvlGet(), static_cast<int32_t>(level));
  }
  // Out-of-range levels are refused and leave the level at MAX, the last value the loop above set.
  for (uint32_t bad : {8u, 100u, 0x80000000u, 0xffffffffu}) {
    EXPECT_EQ(zemtaDebugLvl(bad), ZEMTA_E_PARAM) << bad;
    EXPECT_EQ(zemtaDebugLvlGet(), ZEMTA_DEBUG_LEVEL_MAX) << bad;
  }
}

// Every named status has its own text, also before registration; anything
// else says it is unknown instead of returning NULL.
TEST(StatusText, EveryStatusHasItsOwnText) {
  const int32_t named[] = {ZEMTA_E_NONE,     ZEMTA_E_INTERNAL,   ZEMTA_E_PARAM,
                           ZEMTA_E_MEMORY,   ZEMTA_E_UNAVAIL,    ZEMTA_E_NOT_FOUND,
                           ZEMTA_E_EXISTS,   ZEMTA_E_TABLE_FULL, ZEMTA_E_IN_USE,
                           ZEMTA_E_DEPENDENCY, ZEMTA_E_PROTOCOL, ZEMTA_E_NOT_REGISTERED,
                           ZEMTA_E_DENIED,   ZEMTA_E_TIMEOUT,    ZEMTA_E_LIMIT,
                           ZEMTA_E_PRIVILEGE, ZEMTA_E_RPC,       ZEMTA_E_FULL,
                           ZEMTA_E_EMPTY,    ZEMTA_E_NOT_BOUND,  ZEMTA_E_PORT_DOWN,
                           ZEMTA_E_FRAME_SIZE};
  // seen holds each text once, so insert fails if two statuses share a text.
  std::set<std::string> seen;
  for (int32_t rc : named) {
    const char* text = zemtaStatusText(rc);
    ASSERT_NE(text, nullptr) << rc;
    EXPECT_STRNE(text, "unknown status") << rc;
    EXPECT_TRUE(seen.insert(text).second) << rc << ": " << text;
  }
  EXPECT_STREQ(zemtaStatusText(ZEMTA_E_RPC), "the server does not answer");
  // Values without a name, including both ends of the int32 range, get "unknown status"; the test
  // has no fixture, so no client is registered.
  for (int32_t rc : {1, -16, -21, INT32_MIN, INT32_MAX})
    EXPECT_STREQ(zemtaStatusText(rc), "unknown status") << rc;
}

}  // namespace
}  // namespace zemta::test
