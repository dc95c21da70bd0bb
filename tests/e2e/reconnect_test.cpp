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

}  // namespace
}  // namespace zemta::test
