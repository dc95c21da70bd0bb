// SPDX-License-Identifier: Apache-2.0
// The client library across a server restart, in this process: it
// reconnects, registers again and binds its event channel again, and says
// so when the bind fails instead of leaving the program waiting on events
// that never come.
#include <cstdlib>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

class Reconnect : public ServerTest {
 protected:
  void TearDown() override {
    unsetenv("ZEMTA_SOCKET");
    ServerTest::TearDown();
  }
};

TEST_F(Reconnect, AFailedRebindFailsTheCallThatReconnected) {
  ASSERT_TRUE(server.start());
  setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
  ASSERT_EQ(zemtaClientInitialize("zemta reconnect test"), ZEMTA_E_NONE);
  ASSERT_EQ(zemtaClientEventSockBind(), ZEMTA_E_NONE);
  server.stop();
  // The new server refuses event channels.
  ASSERT_TRUE(server.start(R"({"faults": [{"call": "zemtaClientEventSockBind", "status": -7}]})"));
  EXPECT_EQ(zemtaFlowTableSupported(50), ZEMTA_E_RPC);  // the lost connection
  EXPECT_EQ(zemtaFlowTableSupported(50), -7);           // reconnected, but not rebound
  EXPECT_EQ(zemtaFlowTableSupported(50), -7);           // tried again, still refused
  server.stop();
  ASSERT_TRUE(server.start());
  // The failed attempt left no connection: this call reconnects at once.
  EXPECT_EQ(zemtaFlowTableSupported(50), ZEMTA_E_NONE);  // rebound this time
  timeval tv{0, 100000};
  EXPECT_EQ(zemtaEventReceive(&tv), ZEMTA_E_TIMEOUT);  // the channel is there again
}

// A client that asked for table-change events keeps getting them from the
// restarted server without asking again.
TEST_F(Reconnect, TableEventsFollowTheClientAcrossARestart) {
  ASSERT_TRUE(server.start());
  setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
  ASSERT_EQ(zemtaClientInitialize("zemta reconnect test"), ZEMTA_E_NONE);
  ASSERT_EQ(zemtaClientEventSockBind(), ZEMTA_E_NONE);
  ASSERT_EQ(zemtaTableEventSubscribe(1), ZEMTA_E_NONE);
  server.stop();
  ASSERT_TRUE(server.start());
  EXPECT_EQ(zemtaFlowTableSupported(50), ZEMTA_E_RPC);   // the lost connection
  EXPECT_EQ(zemtaFlowTableSupported(50), ZEMTA_E_NONE);  // reconnected and subscribed
  ASSERT_EQ(server.tool("zemta", {"port", "add", "40"}).status, 0);
  timeval tv{5, 0};
  ASSERT_EQ(zemtaEventReceive(&tv), ZEMTA_E_NONE);
  zemtaTableEvent_t ev{};
  ASSERT_EQ(zemtaTableEventNextGet(&ev), ZEMTA_E_NONE);
  EXPECT_EQ(ev.change, ZEMTA_CHANGE_ADD);
  EXPECT_EQ(ev.object, static_cast<uint32_t>(ZEMTA_OBJECT_PORT));
  EXPECT_EQ(ev.key, 40u);
  // Stopped, they stay stopped across the next restart.
  ASSERT_EQ(zemtaTableEventSubscribe(0), ZEMTA_E_NONE);
  server.stop();
  ASSERT_TRUE(server.start());
  EXPECT_EQ(zemtaFlowTableSupported(50), ZEMTA_E_RPC);
  EXPECT_EQ(zemtaFlowTableSupported(50), ZEMTA_E_NONE);
  ASSERT_EQ(server.tool("zemta", {"port", "add", "40"}).status, 0);
  timeval brief{0, 300000};
  zemtaEventReceive(&brief);
  EXPECT_EQ(zemtaTableEventNextGet(&ev), ZEMTA_E_EMPTY);
}

}  // namespace
}  // namespace zemta::test
