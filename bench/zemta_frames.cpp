// SPDX-License-Identifier: Apache-2.0
// Frame generator and capture helper for the forwarding tests and
// benchmarks, on the same packet rings as zemtad's ports.
//   zemta_frames send IFACE COUNT [rate=FPS] [vary=sport|ipsrc|dst:N|idst:N] [field=value]...
//   zemta_frames capture IFACE SECONDS [dst=MAC]
//   zemta_frames reflect IFACE1 IFACE2 SECONDS
//   zemta_frames reflect-plain IFACE1 IFACE2 SECONDS
// send: COUNT frames built from the fields (see zemtad's trace command),
// optionally varying the UDP source port or the IPv4 source per frame, or
// drawing its destination (idst: a VXLAN frame's inner one) at random from
// the N bridging flows' MACs
// (flowgen.h), paced to rate frames a second (0: as fast as the ring takes
// them); prints "sent N". capture: counts frames for SECONDS (only those to
// dst if given) and prints "frames N bytes B", the largest gap between two
// frames ("gap MS ms": a forwarding pause, when frames come at a known
// rate) and one line per distinct VLAN stack and length ("vlan 100 len 64:
// N"). SIGINT or SIGTERM ends a send, a capture or a reflector early, with its report. reflect: the forwarding floor, every frame
// from one interface out of the other and back, printing frames a second;
// reflect-plain does the same with recvmmsg/sendmmsg, without rings.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dataplane/frame_builder.h"
#include "dataplane/port_io.h"
#include "flowgen.h"

namespace {

using namespace zemta::dp;

// SIGINT or SIGTERM ends a send, a capture or a reflector early, with its
// report.
volatile sig_atomic_t stopped = 0;
void stop(int) { stopped = 1; }

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::unique_ptr<PortIo> openPort(const char* name) {
  std::string err;
  auto p = openInterfacePort(name, &err);
  if (!p) {
    fprintf(stderr, "zemta_frames: %s\n", err.c_str());
    exit(1);
  }
  return p;
}

int sendFrames(const char* ifName, unsigned long count, const std::vector<std::string>& words) {
  FrameShape shape;
  std::vector<std::string> fields;
  double rate = 0;
  std::string vary;
  for (const auto& w : words) {
    if (w.rfind("rate=", 0) == 0) rate = atof(w.c_str() + 5);
    else if (w.rfind("vary=", 0) == 0) vary = w.substr(5);
    else fields.push_back(w);
  }
  std::string err;
  if (!parseFrameShape(fields, &shape, &err)) {
    fprintf(stderr, "zemta_frames: %s (fields: %s)\n", err.c_str(), kFrameShapeHelp);
    return 2;
  }
  auto port = openPort(ifName);
  std::vector<uint8_t> frame = buildFrame(shape);
  // Destinations drawn from the bridging flows: the MAC is patched in place,
  // fast enough to keep ahead of the switch.
  uint32_t flows = vary.rfind("dst:", 0) == 0 ? static_cast<uint32_t>(strtoul(vary.c_str() + 4, nullptr, 0)) : 0;
  // The inner destination sits behind the outer headers and the VXLAN one.
  size_t macAt = 0;
  if (vary.rfind("idst:", 0) == 0) {
    flows = static_cast<uint32_t>(strtoul(vary.c_str() + 5, nullptr, 0));
    macAt = 14 + 4u * shape.tagCount + 20 + 8 + 8;
  }
  uint64_t rnd = 0x9e3779b97f4a7c15ull;
  double start = now();
  unsigned long sent = 0, batch = 0;
  while (sent < count && !stopped) {
    if (flows) {
      rnd ^= rnd << 13;
      rnd ^= rnd >> 7;
      rnd ^= rnd << 17;
      benchMac(static_cast<uint32_t>(rnd % flows), frame.data() + macAt);
    } else if (!vary.empty()) {
      FrameShape s = shape;
      if (vary == "sport") s.srcPort = static_cast<uint16_t>(shape.srcPort + sent);
      else s.srcIp = shape.srcIp + static_cast<uint32_t>(sent);
      frame = buildFrame(s);
    }
    Packet pkt;
    parsePacket(frame.data(), static_cast<uint32_t>(frame.size()), 0, &pkt);
    if (!port->send(pkt, false)) {
      port->flush();
      continue;
    }
    ++sent;
    if (++batch == 64) {
      port->flush();
      batch = 0;
    }
    if (rate > 0)
      while (now() - start < static_cast<double>(sent) / rate) {
      }
  }
  port->flush();
  printf("sent %lu\n", sent);
  return 0;
}

struct Counter final : FrameHandler {
  uint64_t frames = 0, bytes = 0;
  bool filter = false;
  uint8_t dst[6]{};
  std::map<std::string, uint64_t> kinds;
  void frame(uint8_t* data, uint32_t len) override {
    Packet p;
    if (!parsePacket(data, len, 0, &p)) return;
    if (filter && memcmp(p.dst, dst, 6) != 0) return;
    ++frames;
    bytes += len;
    std::string k = p.tagCount ? "vlan" : "untagged";
    for (uint8_t i = 0; i < p.tagCount; ++i) k += " " + std::to_string(p.tags[i].tci & 0x0fff);
    k += " len " + std::to_string(len);
    if (p.ipv4) k += " ttl " + std::to_string(p.data[p.payloadOffset + 8]);
    ++kinds[k];
  }
  void badFrame(uint32_t) override {}
};

int capture(const char* ifName, double seconds, const std::vector<std::string>& words) {
  Counter c;
  for (const auto& w : words) {
    FrameShape s;
    std::string err;
    if (w.rfind("dst=", 0) != 0 || !parseFrameShape({w}, &s, &err)) {
      fprintf(stderr, "zemta_frames: capture takes only dst=MAC\n");
      return 2;
    }
    c.filter = true;
    memcpy(c.dst, s.dst, 6);
  }
  auto port = openPort(ifName);
  // Ready once the ring is bound: the caller may start sending now.
  printf("capturing\n");
  fflush(stdout);
  double end = now() + seconds, last = 0, gap = 0;
  // Frames are timed as each batch is read: a batch comes at most every
  // poll, so gaps are seen to well under a millisecond while frames flow.
  for (double t = now(); t < end && !stopped; t = now()) {
    pollfd pfd{port->fd(), POLLIN, 0};
    poll(&pfd, 1, 1);
    uint64_t before = c.frames;
    port->receive(1024, c);
    if (c.frames == before) continue;
    t = now();
    if (last > 0 && t - last > gap) gap = t - last;
    last = t;
  }
  printf("frames %llu bytes %llu\n", static_cast<unsigned long long>(c.frames),
         static_cast<unsigned long long>(c.bytes));
  printf("gap %.1f ms\n", gap * 1e3);
  for (const auto& [k, n] : c.kinds) printf("%s: %llu\n", k.c_str(), static_cast<unsigned long long>(n));
  return 0;
}

struct Mirror final : FrameHandler {
  PortIo* out = nullptr;
  uint64_t frames = 0;
  void frame(uint8_t* data, uint32_t len) override {
    Packet p;
    if (parsePacket(data, len, 0, &p) && out->send(p, false)) ++frames;
  }
  void badFrame(uint32_t) override {}
};

int reflect(const char* a, const char* b, double seconds) {
  auto pa = openPort(a), pb = openPort(b);
  Mirror ab, ba;
  ab.out = pb.get();
  ba.out = pa.get();
  double start = now(), end = start + seconds, busy = 0;
  // Waits as zemtad's loop does: after frames came, polls for 50 us before
  // sleeping, since the next ones are usually that close behind.
  for (double t = start; t < end && !stopped; t = now()) {
    pollfd pfd[2] = {{pa->fd(), POLLIN, 0}, {pb->fd(), POLLIN, 0}};
    poll(pfd, 2, t - busy < 50e-6 ? 0 : 20);
    size_t n = pa->receive(256, ab);
    pb->flush();
    n += pb->receive(256, ba);
    pa->flush();
    if (n) busy = t;
  }
  printf("reflected %llu frames in %.1f s: %.0f frames/s\n",
         static_cast<unsigned long long>(ab.frames + ba.frames), seconds,
         static_cast<double>(ab.frames + ba.frames) / seconds);
  return 0;
}

// The plain way, for comparison: one AF_PACKET socket per interface and
// recvmmsg/sendmmsg in batches of 64, a copy in and out of each frame.
int plainSocket(const char* name) {
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
  int one = 1;
  setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ALL);
  sll.sll_ifindex = static_cast<int>(if_nametoindex(name));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    fprintf(stderr, "zemta_frames: %s: %s\n", name, strerror(errno));
    exit(1);
  }
  return fd;
}

int reflectPlain(const char* a, const char* b, double seconds) {
  constexpr int kBatch = 64;
  int fds[2] = {plainSocket(a), plainSocket(b)};
  static uint8_t bufs[kBatch][2048];
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  uint64_t moved = 0;
  double end = now() + seconds, busy = 0;
  for (double t = now(); t < end && !stopped; t = now()) {
    pollfd pfd[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    poll(pfd, 2, t - busy < 50e-6 ? 0 : 20);
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = {bufs[i], sizeof bufs[i]};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      int n = recvmmsg(fds[side], msgs, kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) continue;
      busy = t;
      for (int i = 0; i < n; ++i) iov[i].iov_len = msgs[i].msg_len;
      int sent = sendmmsg(fds[1 - side], msgs, static_cast<unsigned>(n), MSG_DONTWAIT);
      if (sent > 0) moved += static_cast<uint64_t>(sent);
    }
  }
  printf("reflected %llu frames in %.1f s: %.0f frames/s\n", static_cast<unsigned long long>(moved),
         seconds, static_cast<double>(moved) / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction sa {};
  sa.sa_handler = stop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (argc >= 4 && !strcmp(argv[1], "send"))
    return sendFrames(argv[2], strtoul(argv[3], nullptr, 0), {argv + 4, argv + argc});
  if (argc >= 4 && !strcmp(argv[1], "capture"))
    return capture(argv[2], atof(argv[3]), {argv + 4, argv + argc});
  if (argc == 5 && !strcmp(argv[1], "reflect")) return reflect(argv[2], argv[3], atof(argv[4]));
  if (argc == 5 && !strcmp(argv[1], "reflect-plain"))
    return reflectPlain(argv[2], argv[3], atof(argv[4]));
  fprintf(stderr,
          "usage: zemta_frames send IFACE COUNT [rate=FPS] [vary=sport|ipsrc|dst:N|idst:N] [field=value]...\n"
          "       zemta_frames capture IFACE SECONDS [dst=MAC]\n"
          "       zemta_frames reflect|reflect-plain IFACE1 IFACE2 SECONDS\n");
  return 2;
}
