// SPDX-License-Identifier: Apache-2.0
#include "dataplane/port_io.h"

#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#ifndef PACKET_IGNORE_OUTGOING
#define PACKET_IGNORE_OUTGOING 23
#endif

namespace zemta::dp {
namespace {

// One ring slot: MTU 1500 frames and their header. What is left of it for
// the frame, after the slot's header, the address and PACKET_RESERVE, is
// 1966 bytes of an Ethernet frame (a VLAN tag the interface took off not
// counted); longer frames arrive cut and are dropped.
constexpr uint32_t kFrameSize = 2048;
constexpr uint32_t kBlockSize = 1 << 16;
constexpr uint32_t kSlotsPerBlock = kBlockSize / kFrameSize;
static_assert(RingSize::kMinSlots == kSlotsPerBlock, "a ring holds whole blocks");
constexpr size_t kTxData = TPACKET_ALIGN(sizeof(tpacket2_hdr));
// Room in front of each received frame, so that a tag the interface took
// off (VLAN offload) can be put back in place, without a copy elsewhere.
constexpr unsigned kRxHeadroom = 16;

std::string failure(const std::string& what, const std::string& name, int err,
                    const char* capability) {
  std::string s = what + " on " + name + ": " + strerror(err);
  if ((err == EPERM || err == EACCES) && capability)
    s += std::string(" (zemtad needs ") + capability + ")";
  return s;
}

class RingPort final : public PortIo {
 public:
  ~RingPort() override {
    if (ring_ != MAP_FAILED) munmap(ring_, ringBytes_);
    if (fd_ >= 0) close(fd_);
  }
  bool open(const std::string& name, RingSize size, std::string* err) {
    unsigned idx = if_nametoindex(name.c_str());
    if (!idx) return *err = failure("no interface", name, errno, nullptr), false;
    // Protocol 0: nothing is queued before the rings exist and bind() runs.
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return *err = failure("socket(AF_PACKET)", name, errno, "CAP_NET_RAW"), false;
    int v2 = TPACKET_V2, one = 1;
    if (setsockopt(fd_, SOL_PACKET, PACKET_VERSION, &v2, sizeof v2) != 0)
      return *err = failure("PACKET_VERSION", name, errno, "CAP_NET_RAW"), false;
    unsigned reserve = kRxHeadroom;
    if (setsockopt(fd_, SOL_PACKET, PACKET_RESERVE, &reserve, sizeof reserve) != 0)
      return *err = failure("PACKET_RESERVE", name, errno, nullptr), false;
    // The kernel would hand back a copy of every frame we send.
    if (setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0)
      return *err = failure("PACKET_IGNORE_OUTGOING", name, errno, nullptr), false;
    setsockopt(fd_, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    uint32_t rxBlocks = size.receiveSlots / kSlotsPerBlock, txBlocks = size.transmitSlots() / kSlotsPerBlock;
    tpacket_req rx{kBlockSize, rxBlocks, kFrameSize, rxBlocks * kSlotsPerBlock};
    tpacket_req tx{kBlockSize, txBlocks, kFrameSize, txBlocks * kSlotsPerBlock};
    if (setsockopt(fd_, SOL_PACKET, PACKET_RX_RING, &rx, sizeof rx) != 0 ||
        setsockopt(fd_, SOL_PACKET, PACKET_TX_RING, &tx, sizeof tx) != 0)
      return *err = failure("packet ring", name, errno, nullptr), false;
    rxFrames_ = rx.tp_frame_nr;
    txFrames_ = tx.tp_frame_nr;
    ringBytes_ = size_t{kBlockSize} * (rxBlocks + txBlocks);
    ring_ = mmap(nullptr, ringBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, 0);
    if (ring_ == MAP_FAILED) return *err = failure("mmap packet ring", name, errno, nullptr), false;
    rxRing_ = static_cast<uint8_t*>(ring_);
    txRing_ = rxRing_ + size_t{kBlockSize} * rxBlocks;
    packet_mreq mr{};
    mr.mr_ifindex = static_cast<int>(idx);
    mr.mr_type = PACKET_MR_PROMISC;
    if (setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0)
      return *err = failure("promiscuous mode", name, errno, "CAP_NET_RAW"), false;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(idx);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0)
      return *err = failure("bind", name, errno, "CAP_NET_RAW"), false;
    return true;
  }

  int fd() const override { return fd_; }

  size_t receive(size_t budget, FrameHandler& h) override {
    size_t n = 0;
    uint32_t first = rxNext_;
    while (n < budget) {
      auto* hdr = reinterpret_cast<tpacket2_hdr*>(rxRing_ + size_t{rxNext_} * kFrameSize);
      std::atomic_ref<uint32_t> status(hdr->tp_status);
      uint32_t st = status.load(std::memory_order_acquire);
      if (!(st & TP_STATUS_USER)) break;
      uint8_t* data = reinterpret_cast<uint8_t*>(hdr) + hdr->tp_mac;
      uint32_t len = hdr->tp_snaplen;
      if ((st & TP_STATUS_COPY) || hdr->tp_snaplen < hdr->tp_len || len < 12) {
        h.badFrame(hdr->tp_len);
      } else if (st & TP_STATUS_VLAN_VALID) {
        // The interface took the outer tag off; it goes back where it was
        // (into the headroom), so the pipeline sees the frame as on the wire.
        uint16_t tpid = (st & TP_STATUS_VLAN_TPID_VALID) ? hdr->tp_vlan_tpid : kTpidCtag;
        uint16_t tag[2] = {htons(tpid), htons(static_cast<uint16_t>(hdr->tp_vlan_tci))};
        memmove(data - 4, data, 12);
        memcpy(data + 8, tag, 4);
        h.frame(data - 4, len + 4);
      } else {
        h.frame(data, len);
      }
      rxNext_ = rxNext_ + 1 == rxFrames_ ? 0 : rxNext_ + 1;
      ++n;
    }
    h.batchDone();
    for (size_t i = 0; i < n; ++i) {
      auto* hdr = reinterpret_cast<tpacket2_hdr*>(rxRing_ + size_t{first} * kFrameSize);
      std::atomic_ref<uint32_t>(hdr->tp_status).store(TP_STATUS_KERNEL, std::memory_order_release);
      first = first + 1 == rxFrames_ ? 0 : first + 1;
    }
    return n;
  }

  bool send(const Packet& pkt, bool withoutOuterTag) override {
    auto* hdr = reinterpret_cast<tpacket2_hdr*>(txRing_ + size_t{txNext_} * kFrameSize);
    std::atomic_ref<uint32_t> status(hdr->tp_status);
    if (status.load(std::memory_order_acquire) != TP_STATUS_AVAILABLE) {
      flush();  // the ring is full of frames not yet handed over
      if (status.load(std::memory_order_acquire) != TP_STATUS_AVAILABLE) return false;
    }
    if (pkt.wireLength() > kFrameSize - kTxData) return false;
    uint8_t* out = reinterpret_cast<uint8_t*>(hdr) + kTxData;
    hdr->tp_len = pkt.serialize(out, withoutOuterTag);
    status.store(TP_STATUS_SEND_REQUEST, std::memory_order_release);
    txNext_ = txNext_ + 1 == txFrames_ ? 0 : txNext_ + 1;
    pending_ = true;
    return true;
  }

  void flush() override {
    if (!pending_) return;
    pending_ = false;
    // Errors (the peer gone, ENOBUFS) surface as frames left unsent; the
    // slots come back either way.
    ::send(fd_, nullptr, 0, MSG_DONTWAIT);
  }
  uint32_t maxFrame() const override { return kFrameSize - kTxData; }

  uint64_t takeRingDrops() override {
    // Reading the statistics resets them.
    tpacket_stats st{};
    socklen_t len = sizeof st;
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &st, &len) != 0) return 0;
    return st.tp_drops;
  }

 private:
  int fd_ = -1;
  void* ring_ = MAP_FAILED;
  size_t ringBytes_ = 0;
  uint8_t* rxRing_ = nullptr;
  uint8_t* txRing_ = nullptr;
  uint32_t rxFrames_ = 0, txFrames_ = 0, rxNext_ = 0, txNext_ = 0;
  bool pending_ = false;
};

class TapPort final : public PortIo {
 public:
  ~TapPort() override {
    if (fd_ >= 0) close(fd_);  // the device goes with the descriptor
  }
  bool open(const std::string& name, std::string* err) {
    if (name.size() >= IFNAMSIZ) {
      errno = ENAMETOOLONG;
      return *err = "TAP name too long: " + name, false;
    }
    fd_ = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return *err = failure("open /dev/net/tun", name, errno, "CAP_NET_ADMIN"), false;
    ifreq ifr{};
    ifr.ifr_flags = static_cast<short>(IFF_TAP | IFF_NO_PI | IFF_TUN_EXCL);
    memcpy(ifr.ifr_name, name.c_str(), name.size());
    if (ioctl(fd_, TUNSETIFF, &ifr) != 0) {
      if (errno == EBUSY) return *err = "a device named " + name + " exists already", false;
      return *err = failure("create TAP device", name, errno, "CAP_NET_ADMIN"), false;
    }
    // Up from the start, as a cable plugged in; addresses are the host's business.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
      ifr.ifr_flags |= IFF_UP;
      ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    if (s >= 0) close(s);
    return true;
  }
  int fd() const override { return fd_; }
  size_t receive(size_t budget, FrameHandler& h) override {
    size_t n = 0;
    for (; n < budget; ++n) {
      ssize_t r = read(fd_, buf_, sizeof buf_);
      if (r <= 0) break;
      // Longer than a frame may be: dropped whole, not cut and passed on.
      if (static_cast<size_t>(r) > kMaxFrame) {
        h.badFrame(static_cast<uint32_t>(r));
        continue;
      }
      // One buffer, so one frame at a time.
      h.frame(buf_, static_cast<uint32_t>(r));
      h.batchDone();
    }
    return n;
  }
  bool send(const Packet& pkt, bool withoutOuterTag) override {
    if (pkt.wireLength() > sizeof out_) return false;
    uint32_t len = pkt.serialize(out_, withoutOuterTag);
    return write(fd_, out_, len) == static_cast<ssize_t>(len);
  }
  void flush() override {}
  uint32_t maxFrame() const override { return kMaxFrame; }

 private:
  int fd_ = -1;
  // Room for the longest frame a TAP device can hand over, so that one too
  // long for the pipeline is seen whole and counted with its length.
  uint8_t buf_[65536 + 64];
  uint8_t out_[kMaxFrame + 8];
};

}  // namespace

std::unique_ptr<PortIo> openInterfacePort(const std::string& ifName, std::string* err,
                                          int* errnum, RingSize rings) {
  auto p = std::make_unique<RingPort>();
  if (p->open(ifName, rings, err)) return p;
  if (errnum) *errnum = errno;  // before the descriptor closes
  return nullptr;
}

std::unique_ptr<PortIo> openTapPort(const std::string& tapName, std::string* err, int* errnum) {
  auto p = std::make_unique<TapPort>();
  if (p->open(tapName, err)) return p;
  if (errnum) *errnum = errno;
  return nullptr;
}

}  // namespace zemta::dp
