// SPDX-License-Identifier: Apache-2.0
// Frames sent from a client, end to end on a real zemtad with virtual ports
// (what a port sends is counted there): out of a port as they are, and into
// the pipeline as if they had arrived; the call's statuses; zemta packet
// send from hex and from a capture file; and trace agreeing with the
// pipeline on where a frame goes. No root needed.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

// Port 1's frames are copied to the CPU; VLAN 100 frames in at port 1 go
// to port 2, VLAN 200 ones to port 3, others nowhere. Port 4 starts down.
// Every zemtaPacketSend out of port 7 fails (a fault rule).
constexpr const char* kState = R"({
  "ports": [{"port": 1}, {"port": 2}, {"port": 3}, {"port": 4, "up": false}, {"port": 7}],
  "flows": [
    {"table": 0, "inPort": 1, "gotoTable": 10, "actions": [{"type": "copyToCpu"}]},
    {"table": 10, "vlanId": "0x1064", "actions": [{"type": "output", "port": 2}]},
    {"table": 10, "vlanId": "0x10c8", "actions": [{"type": "output", "port": 3}]}],
  "faults": [{"call": "zemtaPacketSend", "key": 7, "status": -13}]})";

// A tagged frame of `len` bytes to 02:00:00:00:00:02, VLAN `vlan`, an
// EtherType of local experiments, and a counting payload.
std::vector<uint8_t> frameOf(uint32_t len, uint16_t vlan) {
  std::vector<uint8_t> f = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01,
                            0x81, 0x00, static_cast<uint8_t>(vlan >> 8), static_cast<uint8_t>(vlan),
                            0x88, 0xb5};
  for (uint32_t i = static_cast<uint32_t>(f.size()); i < len; ++i) f.push_back(static_cast<uint8_t>(i));
  f.resize(len);
  return f;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

class PacketSendTest : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start(kState)) << server.log();
    setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
    ASSERT_EQ(zemtaClientInitialize("zemta packet send test"), ZEMTA_E_NONE);
  }
  void TearDown() override {
    unsetenv("ZEMTA_SOCKET");
    ServerTest::TearDown();
  }
  zemtaPortInfo_t port(uint32_t p) {
    zemtaPortInfo_t info{};
    EXPECT_EQ(zemtaPortInfoGet(p, &info), ZEMTA_E_NONE) << p;
    return info;
  }
  uint64_t lookups(uint32_t table) {
    zemtaFlowTableInfo_t info{};
    EXPECT_EQ(zemtaFlowTableInfoGet(table, &info), ZEMTA_E_NONE);
    return info.lookupCount;
  }
  Result zemta(const std::vector<std::string>& args) { return server.tool("zemta", args); }
};

// Every refusal, in both modes; a refused call sends nothing and counts
// nothing at the port.
TEST_F(PacketSendTest, StatusesOfARefusedSend) {
  std::vector<uint8_t> ok = frameOf(64, 100);
  EXPECT_EQ(zemtaPacketSend(2, 0, ok.data(), 64), ZEMTA_E_NOT_BOUND);
  EXPECT_EQ(zemtaPacketSend(2, ZEMTA_PACKET_SEND_PIPELINE, ok.data(), 64), ZEMTA_E_NOT_BOUND);
  ASSERT_EQ(zemtaClientPktSockBind(), ZEMTA_E_NONE);
  std::vector<uint8_t> runt = frameOf(13, 100), jumbo = frameOf(ZEMTA_PACKET_SEND_MAX_BYTES + 1, 100);
  struct Case {
    const char* what;
    uint32_t port;
    uint32_t flags;
    const std::vector<uint8_t>* frame;
    int32_t status;
  } cases[] = {
      {"no such port", 99, 0, &ok, ZEMTA_E_NOT_FOUND},
      {"link down", 4, 0, &ok, ZEMTA_E_PORT_DOWN},
      {"shorter than a header", 2, 0, &runt, ZEMTA_E_FRAME_SIZE},
      {"longer than any port takes", 2, 0, &jumbo, ZEMTA_E_FRAME_SIZE},
      {"unknown flag", 2, 0x2, &ok, ZEMTA_E_PARAM},
      {"fault rule", 7, 0, &ok, ZEMTA_E_TIMEOUT},
  };
  for (uint32_t flags : {0u, ZEMTA_PACKET_SEND_PIPELINE}) {
    for (const Case& c : cases) {
      uint64_t tx = c.port == 99 ? 0 : port(c.port).txPackets;
      uint64_t rx = c.port == 99 ? 0 : port(c.port).rxPackets;
      EXPECT_EQ(zemtaPacketSend(c.port, c.flags | flags, c.frame->data(),
                                static_cast<uint32_t>(c.frame->size())),
                c.status)
          << c.what << ", flags " << flags;
      if (c.port != 99) {
        EXPECT_EQ(port(c.port).txPackets, tx) << c.what;
        EXPECT_EQ(port(c.port).rxPackets, rx) << c.what;
      }
    }
  }
  EXPECT_EQ(zemtaPacketSend(2, 0, nullptr, 64), ZEMTA_E_PARAM);
  // A batch with one bad frame sends none of its frames.
  std::vector<zemtaBuffDesc_t> batch = {{64, reinterpret_cast<char*>(ok.data())},
                                        {13, reinterpret_cast<char*>(runt.data())}};
  uint32_t sent = 99;
  uint64_t before = port(2).txPackets;
  EXPECT_EQ(zemtaPacketSendBatch(2, 0, batch.data(), 2, &sent), ZEMTA_E_FRAME_SIZE);
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(port(2).txPackets, before);
}

// Out of a port, no table sees the frame; into the pipeline, it is counted
// as received, the tables send it on and its copy to the CPU comes back.
TEST_F(PacketSendTest, OutOfAPortAndIntoThePipeline) {
  ASSERT_EQ(zemtaClientPktSockBind(), ZEMTA_E_NONE);
  std::vector<uint8_t> f = frameOf(77, 100);
  uint64_t table0 = lookups(0);
  zemtaPortInfo_t p2 = port(2);
  ASSERT_EQ(zemtaPacketSend(2, 0, f.data(), 77), ZEMTA_E_NONE);
  EXPECT_EQ(port(2).txPackets, p2.txPackets + 1);
  EXPECT_EQ(port(2).txBytes, p2.txBytes + 77);
  EXPECT_EQ(lookups(0), table0);

  zemtaPortInfo_t p1 = port(1);
  p2 = port(2);
  ASSERT_EQ(zemtaPacketSend(1, ZEMTA_PACKET_SEND_PIPELINE, f.data(), 77), ZEMTA_E_NONE);
  EXPECT_EQ(port(1).rxPackets, p1.rxPackets + 1);
  EXPECT_EQ(port(1).txPackets, p1.txPackets);
  EXPECT_EQ(port(2).txPackets, p2.txPackets + 1);
  EXPECT_EQ(lookups(0), table0 + 1);
  zemtaPacketIn_t in{};
  uint8_t buf[ZEMTA_PACKET_IN_MAX_BYTES];
  zemtaBuffDesc_t d{sizeof buf, reinterpret_cast<char*>(buf)};
  ASSERT_EQ(zemtaPacketReceive(&in, &d, 2000), ZEMTA_E_NONE);
  EXPECT_EQ(in.portNum, 1u);
  EXPECT_EQ(in.reason, ZEMTA_PACKET_IN_ACTION);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + d.size), f);
}

// Many small frames in one call each of a few: all of them leave, in
// calls that the library cuts to the message size.
TEST_F(PacketSendTest, BatchesLeaveWhole) {
  ASSERT_EQ(zemtaClientPktSockBind(), ZEMTA_E_NONE);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<zemtaBuffDesc_t> batch;
  for (uint32_t i = 0; i < 5000; ++i) frames.push_back(frameOf(64 + i % 200, 100));
  for (auto& f : frames) batch.push_back({static_cast<uint32_t>(f.size()), reinterpret_cast<char*>(f.data())});
  zemtaPortInfo_t p3 = port(3);
  uint32_t sent = 0;
  ASSERT_EQ(zemtaPacketSendBatch(3, 0, batch.data(), static_cast<uint32_t>(batch.size()), &sent), ZEMTA_E_NONE);
  EXPECT_EQ(sent, 5000u);
  EXPECT_EQ(port(3).txPackets, p3.txPackets + 5000);
  uint64_t bytes = 0;
  for (auto& f : frames) bytes += f.size();
  EXPECT_EQ(port(3).txBytes, p3.txBytes + bytes);
}

// A minimal capture file: the classic header, then a record per frame; the
// last one cut short by the capture.
void writePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(1);  // Ethernet
  for (size_t i = 0; i < frames.size(); ++i) {
    bool cut = i + 1 == frames.size();
    uint32_t caplen = static_cast<uint32_t>(frames[i].size()) - (cut ? 10 : 0);
    u32(1);
    u32(0);
    u32(caplen);
    u32(static_cast<uint32_t>(frames[i].size()));
    out.write(reinterpret_cast<const char*>(frames[i].data()), caplen);
  }
}

TEST_F(PacketSendTest, ZemtaSendsHexAndCaptures) {
  std::vector<uint8_t> f = frameOf(64, 200);
  zemtaPortInfo_t p3 = port(3);
  Result r = zemta({"packet", "send", "3", hex(f)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 frame sent out of port 3\n");
  EXPECT_EQ(port(3).txPackets, p3.txPackets + 1);
  // With separators, into the pipeline at port 1: VLAN 200 goes to port 3.
  std::string spaced;
  for (size_t i = 0; i < f.size(); ++i) spaced += (i ? ":" : "") + hex({f[i]});
  r = zemta({"packet", "send", "1", "pipeline", spaced});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 frame sent into the pipeline at port 1\n");
  EXPECT_EQ(port(3).txPackets, p3.txPackets + 2);

  std::string pcap = server.dir() + "/frames.pcap";
  writePcap(pcap, {frameOf(60, 100), frameOf(100, 100), frameOf(1500, 100), frameOf(80, 100)});
  zemtaPortInfo_t p2 = port(2);
  r = zemta({"--pcap", pcap, "packet", "send", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 frames sent out of port 2 (1 cut short by the capture left out)\n");
  EXPECT_EQ(port(2).txPackets, p2.txPackets + 3);
  EXPECT_EQ(port(2).txBytes, p2.txBytes + 60 + 100 + 1500);

  struct Bad {
    std::vector<std::string> args;
    int status;
    const char* says;
  } bad[] = {
      {{"packet", "send", "2", "0x0g"}, 2, "is not hex"},
      {{"packet", "send", "2", "abc"}, 2, "odd number"},
      {{"packet", "send", "2"}, 2, "no frame given"},
      {{"packet", "send", "two", hex(f)}, 2, "give a port"},
      {{"packet", "show"}, 2, "unknown verb"},
      {{"--pcap", server.dir() + "/none.pcap", "packet", "send", "2"}, 2, "none.pcap"},
      {{"--pcap", pcap, "packet", "send", "2", hex(f)}, 2, "not both"},
      {{"packet", "send", "4", hex(f)}, 1, "zemtaPacketSend: the port's link is down (-27)"},
      {{"packet", "send", "2", "0102"}, 1, "zemtaPacketSend: the frame is too short or too long (-28)"},
  };
  for (const Bad& b : bad) {
    r = zemta(b.args);
    EXPECT_EQ(r.status, b.status) << b.says << ": " << r.err;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }
}

// trace and a frame sent into the pipeline agree on where it goes.
TEST_F(PacketSendTest, TraceAgreesWithThePipeline) {
  ASSERT_EQ(zemtaClientPktSockBind(), ZEMTA_E_NONE);
  for (uint16_t vlan : {100, 200, 300}) {
    std::vector<uint8_t> f = frameOf(90, vlan);
    Result t = zemta({"trace", "1", "frame=" + hex(f)});
    ASSERT_EQ(t.status, 0) << t.err;
    std::vector<uint64_t> before;
    for (uint32_t p = 1; p <= 3; ++p) before.push_back(port(p).txPackets);
    ASSERT_EQ(zemtaPacketSend(1, ZEMTA_PACKET_SEND_PIPELINE, f.data(), 90), ZEMTA_E_NONE);
    for (uint32_t p = 1; p <= 3; ++p) {
      bool traced = t.out.find("output: port " + std::to_string(p)) != std::string::npos;
      EXPECT_EQ(port(p).txPackets - before[p - 1], traced ? 1u : 0u)
          << "VLAN " << vlan << ", port " << p << "\n" << t.out;
    }
  }
}

}  // namespace
}  // namespace zemta::test
