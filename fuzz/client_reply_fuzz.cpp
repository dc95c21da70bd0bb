// SPDX-License-Identifier: Apache-2.0
// The client library's handling of what the server sends: a fake server on a
// real socket answers every request with bytes the fuzzer chose, while the
// library's public calls run as a tool would call them. Whatever comes back,
// a call must return a status (never crash, hang or write past the caller's
// records and buffers), and decode texts must stay NUL-terminated.
//
// Input: [call count u8][calls: count bytes of call selector and argument]
// then reply chunks [kind u8][status i8][length u16 LE][bytes]. Each request
// the fake server receives takes the next chunk; when none is left it hangs
// up. kind bit 0: the bytes are the whole datagram (header included) rather
// than a payload behind a matching header; bit 1: send it with a wrong
// sequence number first (a stale reply), then take the next chunk too; bit 2:
// send it on the event channel as a notification and take the next chunk;
// bit 3: send it on the packet channel as a frame copied to the CPU (bytes
// behind a PacketIn header unless bit 0) and take the next chunk.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"
#include "zemta_api.h"

namespace {

using zemta::wire::Header;

struct Chunk {
  uint8_t kind;
  int32_t status;
  std::vector<uint8_t> bytes;
};

// The fake server: one thread, every connection, one chunk per request.
class FakeServer {
 public:
  void start(const std::string& path) {
    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0 || listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listenFd_, 64) != 0) {
      perror("fake server");
      abort();
    }
    std::thread([this] { serve(); }).detach();
  }

  // Hands the chunks of one input over once every connection of the
  // previous input is dropped.
  void load(std::vector<Chunk> chunks) {
    std::unique_lock lock(mu_);
    hangUp_ = true;
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    cv_.wait(lock, [this] { return !hangUp_; });
    chunks_ = std::move(chunks);
    next_ = 0;
  }

 private:
  void serve() {
    std::vector<int> conns;
    std::vector<uint8_t> buf(sizeof(Header) + zemta::wire::kMaxPayload + 64);
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (hangUp_) {
          for (int fd : conns) close(fd);
          conns.clear();
          eventFd_ = -1;
          pktFd_ = -1;
          hangUp_ = false;
          cv_.notify_all();
        }
      }
      std::vector<pollfd> p{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
      for (int fd : conns) p.push_back({fd, POLLIN, 0});
      if (poll(p.data(), p.size(), -1) <= 0) continue;
      if (p[0].revents & POLLIN) {
        uint64_t n;
        (void)!read(wakeFd_, &n, sizeof n);
        continue;
      }
      if (p[1].revents & POLLIN) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) conns.push_back(fd);
      }
      for (size_t i = 2; i < p.size(); ++i) {
        if (!p[i].revents) continue;
        int fd = p[i].fd;
        ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < static_cast<ssize_t>(sizeof(Header))) {
          if (n == 0 || (n < 0 && errno != EAGAIN)) {
            close(fd);
            std::erase(conns, fd);
          }
          continue;
        }
        Header h;
        memcpy(&h, buf.data(), sizeof h);
        if (h.op == static_cast<uint16_t>(zemta::wire::Op::EventBind)) eventFd_ = fd;
        if (h.op == static_cast<uint16_t>(zemta::wire::Op::PktBind)) pktFd_ = fd;
        if (!answer(fd, h)) {
          close(fd);
          std::erase(conns, fd);
          if (eventFd_ == fd) eventFd_ = -1;
          if (pktFd_ == fd) pktFd_ = -1;
        }
        break;  // the list changed; poll again
      }
    }
  }

  // Sends chunks until one counts as the reply to `req`; false to hang up.
  bool answer(int fd, const Header& req) {
    for (;;) {
      Chunk c;
      {
        std::lock_guard lock(mu_);
        if (next_ >= chunks_.size()) return false;
        c = chunks_[next_++];
      }
      std::vector<uint8_t> msg;
      if (c.kind & 1) {
        msg = c.bytes;
      } else {
        Header h{zemta::wire::kVersion, req.op, req.seq, c.status,
                 static_cast<uint32_t>(c.bytes.size())};
        if (c.kind & 2) h.seq = req.seq + 1;
        if (c.kind & 4) h = Header{zemta::wire::kVersion,
                                   static_cast<uint16_t>(zemta::wire::Op::EventNotify), 0, 0,
                                   static_cast<uint32_t>(c.bytes.size())};
        if (c.kind & 8) h = Header{zemta::wire::kVersion,
                                   static_cast<uint16_t>(zemta::wire::Op::PacketIn), 0, 0,
                                   static_cast<uint32_t>(c.bytes.size())};
        msg.resize(sizeof h + c.bytes.size());
        memcpy(msg.data(), &h, sizeof h);
        if (!c.bytes.empty()) memcpy(msg.data() + sizeof h, c.bytes.data(), c.bytes.size());
      }
      if (c.kind & 4) {
        if (eventFd_ >= 0) (void)send(eventFd_, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        continue;
      }
      if (c.kind & 8) {
        if (pktFd_ >= 0) (void)send(pktFd_, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        continue;
      }
      if (send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) return false;
      // The library skips a well-formed reply with another sequence number
      // and waits on: send it another chunk.
      Header h{};
      if (msg.size() >= sizeof h) memcpy(&h, msg.data(), sizeof h);
      bool stale = msg.size() >= sizeof h && h.version == zemta::wire::kVersion &&
                   h.length == msg.size() - sizeof h && h.seq != req.seq;
      if (!stale) return true;
    }
  }

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int eventFd_ = -1;  // used by the server thread only
  int pktFd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Chunk> chunks_;
  size_t next_ = 0;
  bool hangUp_ = false;
};

FakeServer* gServer;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "client reply fuzz: %s\n", what);
    abort();
  }
}

// A buffer of exactly `size` bytes, so that a write past it is caught.
struct Text {
  explicit Text(int32_t n) : size(n), p(new char[static_cast<size_t>(n)]) { memset(p, 'x', size); }
  ~Text() { delete[] p; }
  bool terminated() const { return memchr(p, '\0', static_cast<size_t>(size)) != nullptr; }
  int32_t size;
  char* p;
};

template <typename T>
T* fresh() {
  return new T{};  // on the heap, exactly sized, for the same reason
}

void decodeChecks(uint8_t arg) {
  int32_t size = 1 + arg % 64;
  {
    zemtaFlowEntry_t* f = fresh<zemtaFlowEntry_t>();
    f->tableId = arg % 4 == 0 ? 50 : arg;
    Text t(size);
    int32_t rc = zemtaFlowEntryDecode(f, t.p, t.size);
    check(rc > 0 || t.terminated(), "flow decode text not terminated");
    delete f;
  }
  {
    Text t(size);
    int32_t rc = zemtaGroupDecode(arg, t.p, t.size);
    check(rc > 0 || t.terminated(), "group decode text not terminated");
  }
  {
    zemtaGroupBucketEntry_t* b = fresh<zemtaGroupBucketEntry_t>();
    b->groupId = arg;
    b->bucketIndex = arg & 3;
    Text t(size);
    int32_t rc = zemtaGroupBucketEntryDecode(b, t.p, t.size);
    check(rc > 0 || t.terminated(), "bucket decode text not terminated");
    delete b;
  }
}

// One library call, chosen by `sel`, with `arg` for its key or size.
void runCall(uint8_t sel, uint8_t arg) {
  switch (sel % 24) {
    case 0: zemtaFlowTableSupported(arg); break;
    case 1: {
      const char* name = zemtaFlowTableNameGet(arg);
      check(name != nullptr, "null table name");
      (void)strlen(name);
      break;
    }
    case 2: {
      auto* info = fresh<zemtaFlowTableInfo_t>();
      zemtaFlowTableInfoGet(arg, info);
      delete info;
      break;
    }
    case 3: {
      auto* f = fresh<zemtaFlowEntry_t>();
      zemtaFlowEntryInit(arg, f);
      zemtaFlowAdd(f);
      zemtaFlowDelete(f);
      delete f;
      break;
    }
    case 4: {
      // A walk of a few steps, so read-ahead batches are served too.
      auto* f = fresh<zemtaFlowEntry_t>();
      f->tableId = arg;
      for (int i = 0; i < 1 + arg % 8; ++i)
        if (zemtaFlowNextGet(f, f) != 0) break;
      delete f;
      break;
    }
    case 5: {
      auto* f = fresh<zemtaFlowEntry_t>();
      auto* st = fresh<zemtaFlowStats_t>();
      zemtaFlowStatsGet(f, arg & 1 ? st : nullptr);
      delete st;
      delete f;
      break;
    }
    case 6: decodeChecks(arg); break;
    case 7: {
      auto* g = fresh<zemtaGroupEntry_t>();
      g->groupId = arg;
      zemtaGroupAdd(g);
      zemtaGroupDelete(arg);
      delete g;
      break;
    }
    case 8: {
      uint32_t next = 0;
      zemtaGroupNextGet(arg, &next);
      auto* st = fresh<zemtaGroupStats_t>();
      zemtaGroupStatsGet(arg, st);
      delete st;
      break;
    }
    case 9: {
      auto* b = fresh<zemtaGroupBucketEntry_t>();
      zemtaGroupBucketEntryAdd(b);
      zemtaGroupBucketEntryFirstGet(arg, b);
      zemtaGroupBucketEntryNextGet(arg, b->bucketIndex, b);
      delete b;
      break;
    }
    case 10: {
      auto* c = fresh<zemtaOamMegConfig_t>();
      auto* s = fresh<zemtaOamMegStatus_t>();
      zemtaOamMegGet(arg, arg & 1 ? c : nullptr, arg & 2 ? s : nullptr);
      uint32_t next;
      zemtaOamMegNextGet(arg, &next);
      delete c;
      delete s;
      break;
    }
    case 11: {
      auto* c = fresh<zemtaOamMepConfig_t>();
      auto* s = fresh<zemtaOamMepStatus_t>();
      zemtaOamMepGet(arg, c, s);
      uint32_t next;
      zemtaOamMepNextGet(arg, &next);
      delete c;
      delete s;
      break;
    }
    case 12: {
      auto* c = fresh<zemtaOamMipConfig_t>();
      auto* s = fresh<zemtaOamMipStatus_t>();
      zemtaOamMipGet(arg, c, s);
      auto* r = fresh<zemtaOamRemoteMpConfig_t>();
      zemtaOamRemoteMpGet(arg, r);
      uint32_t next;
      zemtaOamMipNextGet(arg, &next);
      zemtaOamRemoteMpNextGet(arg, &next);
      delete c;
      delete s;
      delete r;
      break;
    }
    case 13: {
      auto* c = fresh<zemtaOamMlpGroupConfig_t>();
      auto* s = fresh<zemtaOamMlpGroupStatus_t>();
      zemtaOamMLPGroupGet(arg, c, s);
      uint32_t next;
      zemtaOamMLPGroupNextGet(arg, &next);
      zemtaOamMepProtectionGet(arg, 1);
      zemtaOamMepProtectionNextGet(arg, 0, &next);
      delete c;
      delete s;
      break;
    }
    case 14: {
      auto* c = fresh<zemtaTunnelTenantConfig_t>();
      auto* s = fresh<zemtaTunnelTenantStatus_t>();
      zemtaTunnelTenantGet(arg, c, s);
      uint32_t next;
      zemtaTunnelTenantNextGet(arg, &next);
      delete c;
      delete s;
      break;
    }
    case 15: {
      auto* c = fresh<zemtaTunnelPortConfig_t>();
      auto* s = fresh<zemtaTunnelPortStatus_t>();
      zemtaTunnelPortGet(arg, c, s);
      uint32_t next;
      zemtaTunnelPortNextGet(arg, &next);
      zemtaTunnelPortTenantNextGet(arg, 0, &next);
      delete c;
      delete s;
      break;
    }
    case 16: {
      auto* c = fresh<zemtaTunnelNextHopConfig_t>();
      auto* s = fresh<zemtaTunnelNextHopStatus_t>();
      zemtaTunnelNextHopGet(arg, c, s);
      auto* ec = fresh<zemtaTunnelEcmpGroupConfig_t>();
      auto* es = fresh<zemtaTunnelEcmpGroupStatus_t>();
      zemtaTunnelEcmpNextHopGroupGet(arg, ec, es);
      uint32_t next;
      zemtaTunnelNextHopNextGet(arg, &next);
      zemtaTunnelEcmpNextHopGroupNextGet(arg, &next);
      zemtaTunnelEcmpNextHopGroupMemberNextGet(arg, 0, &next);
      delete c;
      delete s;
      delete ec;
      delete es;
      break;
    }
    case 17: {
      Text t(1 + arg % 40);
      zemtaBuffDesc_t d{static_cast<uint32_t>(t.size), t.p};
      int32_t rc = zemtaComponentNameGet(arg % 10, &d);
      check(d.size <= static_cast<uint32_t>(t.size), "name size grew past the buffer");
      check(rc != 0 || t.terminated(), "component name not terminated");
      break;
    }
    case 18:
      zemtaDebugComponentGet(arg);
      zemtaDebugComponentSet(arg, arg & 1);
      break;
    case 19:
      zemtaDebugLvlGet();
      zemtaDebugLvl(arg % 9);
      break;
    case 20: {
      char cmd[] = "show flows";
      zemtaNeshCommand(zemtaBuffDesc_t{static_cast<uint32_t>(arg % sizeof cmd), cmd});
      break;
    }
    case 21:
      zemtaClientEventSockBind();
      if (arg & 1) zemtaClientPktSockBind();
      break;
    case 22: {
      timeval tv{0, (arg & 1) ? 1000 : 0};
      zemtaEventReceive(&tv);
      if (arg & 2) {
        // A frame into a buffer of any size up to the cap, taken or not.
        uint32_t room = (arg >> 2) * 41u % (ZEMTA_PACKET_IN_MAX_BYTES + 1);
        Text t(static_cast<int32_t>(room ? room : 1));  // exactly sized, so a write past it shows
        auto* in = fresh<zemtaPacketIn_t>();
        zemtaBuffDesc_t d{room, room ? t.p : nullptr};
        int32_t rc = zemtaPacketReceive(in, &d, arg & 1);
        check(rc != 0 || (d.size <= room && in->capturedLength == d.size &&
                          in->capturedLength <= in->length),
              "frame larger than the buffer, or its record inconsistent");
        check(rc != ZEMTA_E_FULL || d.size > room, "FULL without a larger size");
        delete in;
      }
      break;
    }
    case 23: {
      auto* fe = fresh<zemtaFlowEvent_t>();
      fe->flowMatch.tableId = 50;
      zemtaFlowEventNextGet(fe);
      auto* pe = fresh<zemtaPortEvent_t>();
      zemtaPortEventNextGet(pe);
      delete fe;
      delete pe;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/zemta-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string path = std::string(tmpl) + "/s.sock";
  setenv("ZEMTA_SOCKET", path.c_str(), 1);
  gServer = new FakeServer;
  gServer->start(path);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t calls = data[0] % 16;
  size_t pos = 1;
  std::vector<std::pair<uint8_t, uint8_t>> plan;
  for (size_t i = 0; i < calls && pos + 2 <= size; ++i, pos += 2) plan.emplace_back(data[pos], data[pos + 1]);
  std::vector<Chunk> chunks;
  while (pos + 4 <= size) {
    Chunk c;
    c.kind = data[pos];
    c.status = static_cast<int8_t>(data[pos + 1]);
    size_t len = data[pos + 2] | (size_t{data[pos + 3]} << 8);
    pos += 4;
    if (len > size - pos) len = size - pos;
    c.bytes.assign(data + pos, data + pos + len);
    pos += len;
    chunks.push_back(std::move(c));
  }
  gServer->load(std::move(chunks));
  // Registration takes the first chunk; the calls take the rest.
  zemtaClientInitialize("zemta fuzz client");
  for (auto [sel, arg] : plan) runCall(sel, arg);
  return 0;
}
