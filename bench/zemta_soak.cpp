// SPDX-License-Identifier: Apache-2.0
// Soak: many clients at once against one zemtad, for a bounded time, while
// flows age on a fast clock and a port flaps.
//
//   zemta_soak --zemtad PATH --state FILE [--clients N] [--seconds S]
//              [--time-scale N] [--socket PATH] [--stalled N]
//
// It starts zemtad itself (its log goes to a file beside the socket) and
// forks one process per client, since the library holds one connection per
// process. Each client binds an event channel, then until the time is up
// walks every table (flows, groups and buckets, OAM, tunnels), adds and
// deletes flows and groups of its own, adds flows that age within seconds,
// and drains its events whenever it is notified, deleting its own aged flows
// as it learns of them. One more process flaps a port through the shell.
// With --stalled N, the first N clients stall instead of working: each fills
// a second connection of its own with requests whose replies it never reads,
// and takes none of its events until the run is over; then it drains like
// the others and must have lost nothing.
//
// Pass/fail, as the exit status (0 only if all hold):
//  - no call fails, except the statuses a concurrent walk must expect (the
//    end of a table; an entry another client deleted between two calls);
//  - every client receives every aged flow exactly once, the same set for
//    all clients, its own among them, and every port event;
//  - the server dropped no event and has none left waiting.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include "wire.h"
#include "zemta_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFlowTable = 50;
constexpr uint32_t kFlapPort = 7;
// The L2 interface group (VLAN 100, port 1) of the demo switch that the
// clients' multicast buckets point at.
constexpr uint32_t kL2Group = 0x00640001;
// Ageing flows get 1 to 4 seconds of server time; the settle time after the
// last addition covers the longest at any time scale of 1 or more, plus the
// ageing batch.
constexpr int kMaxAgeingSec = 4;
// zemtad keeps copies of at most this many aged flows that were deleted
// before every subscriber took them (the oldest go first, counted as
// dropped). A stalled client takes nothing until the end, so every flow
// that ages during the run waits for it: the working clients share a budget
// below that bound, or a fast machine would measure the bound, not the
// server.
constexpr uint64_t kServerRetainedAgedFlows = 65536;
constexpr uint64_t kAgeingBudget = kServerRetainedAgedFlows * 3 / 4;

struct Options {
  std::string zemtad, state, socket;
  int clients = 64;
  int seconds = 60;
  int timeScale = 20;
  int stalled = 0;
};

// What one client did and saw; sent to the parent through a pipe.
struct Report {
  uint64_t calls = 0;
  uint64_t failures = 0;
  uint64_t walkRaces = 0;  // an entry deleted by another client mid-walk
  uint64_t walks = 0;
  uint64_t entriesWalked = 0;
  uint64_t flowsAdded = 0, flowsDeleted = 0;
  uint64_t groupsAdded = 0, groupsDeleted = 0;
  uint64_t ageingAdded = 0;    // flows of this client that were to age
  uint64_t ownAgedMissing = 0;  // of those, never reported as aged
  uint64_t notifications = 0;
  uint64_t agedReceived = 0, agedDistinct = 0, agedDuplicates = 0;
  uint64_t agedHash = 0;  // order-independent digest of the distinct aged flows
  uint64_t portEvents = 0;
  uint64_t portChanges = 0;  // the flapper's only figure
  char firstFailure[240] = "";
};

Report gReport;

void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* fmt, ...) {
  ++gReport.failures;
  if (gReport.firstFailure[0]) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(gReport.firstFailure, sizeof gReport.firstFailure, fmt, ap);
  va_end(ap);
}

// Every library call goes through here, so that it is counted.
template <typename F>
int32_t call(F&& f) {
  ++gReport.calls;
  return f();
}

// Checks a call that must succeed.
void must(const char* what, int32_t rc) {
  if (rc != ZEMTA_E_NONE) fail("%s: %d", what, rc);
}

// A NextGet: 0 goes on, NOT_FOUND is the end, anything else a failure.
bool next(const char* what, int32_t rc) {
  if (rc == ZEMTA_E_NONE) return true;
  if (rc != ZEMTA_E_NOT_FOUND) fail("%s: %d", what, rc);
  return false;
}

// A Get of a key that a NextGet just gave: on a table that other clients
// change, the entry may be gone already.
void got(const char* what, int32_t rc, bool shared) {
  if (rc == ZEMTA_E_NOT_FOUND && shared)
    ++gReport.walkRaces;
  else if (rc != ZEMTA_E_NONE)
    fail("%s: %d", what, rc);
}

uint64_t hashBytes(const void* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  return h;
}

// The flows of client c: VLAN 200 + c, the MAC carries the client and a
// sequence number, so no flow of the run is ever added twice.
void makeFlow(uint32_t c, uint32_t seq, zemtaFlowEntry_t* f) {
  memset(f, 0, sizeof *f);
  f->tableId = kFlowTable;
  f->vlanId = static_cast<uint16_t>(0x1000 | (200 + c));
  f->vlanIdMask = 0x1fff;
  uint8_t mac[6] = {0x02, static_cast<uint8_t>(c), static_cast<uint8_t>(seq >> 24),
                    static_cast<uint8_t>(seq >> 16), static_cast<uint8_t>(seq >> 8),
                    static_cast<uint8_t>(seq)};
  memcpy(f->destMac, mac, 6);
  memset(f->destMacMask, 0xff, 6);
}

class SoakClient {
 public:
  SoakClient(uint32_t id, uint64_t ageingBudget) : id_(id), ageingBudget_(ageingBudget) {}

  bool start() {
    char name[64];
    snprintf(name, sizeof name, "zemta soak client %u", id_);
    if (int32_t rc = call([&] { return zemtaClientInitialize(name); }); rc != 0) {
      fail("zemtaClientInitialize: %d", rc);
      return false;
    }
    if (int32_t rc = call([] { return zemtaClientEventSockBind(); }); rc != 0) {
      fail("zemtaClientEventSockBind: %d", rc);
      return false;
    }
    for (uint32_t t = 0; t < 256; ++t)
      if (call([&] { return zemtaFlowTableSupported(t); }) == 0) tables_.push_back(t);
    return true;
  }

  // Registers on a connection of its own and sends requests without reading
  // a reply until the socket is full both ways; stays so until `deadline`.
  void stall(Clock::time_point deadline) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", getenv("ZEMTA_SOCKET"));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      fail("stalled client: cannot connect");
      return;
    }
    auto request = [&](zemta::wire::Op op, const std::vector<uint8_t>& payload, int flags) {
      std::vector<uint8_t> msg(sizeof(zemta::wire::Header) + payload.size());
      zemta::wire::Header h{zemta::wire::kVersion, static_cast<uint16_t>(op), 1, 0,
                            static_cast<uint32_t>(payload.size())};
      memcpy(msg.data(), &h, sizeof h);
      if (!payload.empty()) memcpy(msg.data() + sizeof h, payload.data(), payload.size());
      return send(fd, msg.data(), msg.size(), flags | MSG_NOSIGNAL) ==
             static_cast<ssize_t>(msg.size());
    };
    std::vector<uint8_t> name;
    zemta::wire::Writer(&name).text("zemta soak stalled");
    request(zemta::wire::Op::Register, name, 0);
    while (request(zemta::wire::Op::DebugLvlGet, {}, MSG_DONTWAIT)) ++gReport.calls;
    while (Clock::now() < deadline) usleep(100000);
    close(fd);
  }

  void round(uint32_t n) {
    walkFlows();
    walkGroups();
    walkOam();
    walkTunnels();
    ++gReport.walks;
    churnFlows(n);
    churnGroup(n);
    drain(0);
  }

  // After the run: waits for the last ageing and events, draining.
  void settle(int quietMs) {
    while (drain(quietMs)) {
    }
    gReport.ownAgedMissing = ownAgeing_.size();
    gReport.agedDistinct = aged_.size();
    gReport.agedHash = 0;
    for (uint64_t h : aged_) gReport.agedHash += h * 0x9e3779b97f4a7c15ull + 1;
  }

  // Waits up to waitMs for a notification and, on one, takes every queued
  // event; false when none came.
  bool drain(int waitMs) {
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    int32_t rc = call([&] { return zemtaEventReceive(&tv); });
    if (rc == ZEMTA_E_TIMEOUT) return false;
    if (rc != 0) {
      fail("zemtaEventReceive: %d", rc);
      return false;
    }
    ++gReport.notifications;
    zemtaFlowEvent_t ev{};
    ev.flowMatch.tableId = kFlowTable;
    while ((rc = call([&] { return zemtaFlowEventNextGet(&ev); })) == 0) {
      ++gReport.agedReceived;
      if (!aged_.insert(hashBytes(&ev, sizeof ev)).second) ++gReport.agedDuplicates;
      // Our own: delete it, as an event client does.
      if (ev.flowMatch.destMac[0] == 0x02 && ev.flowMatch.destMac[1] == id_ &&
          ev.flowMatch.vlanId == (0x1000 | (200 + id_))) {
        if (ownAgeing_.erase(hashBytes(ev.flowMatch.destMac, 6)) == 0)
          fail("aged flow of this client reported twice or unknown");
        zemtaFlowEntry_t f = ev.flowMatch;
        must("zemtaFlowDelete (aged)", call([&] { return zemtaFlowDelete(&f); }));
        ++gReport.flowsDeleted;
      }
      ev.flowMatch.tableId = kFlowTable;
    }
    if (rc != ZEMTA_E_EMPTY) fail("zemtaFlowEventNextGet: %d", rc);
    zemtaPortEvent_t pe{};
    while ((rc = call([&] { return zemtaPortEventNextGet(&pe); })) == 0) ++gReport.portEvents;
    if (rc != ZEMTA_E_EMPTY) fail("zemtaPortEventNextGet: %d", rc);
    return true;
  }

 private:
  void walkFlows() {
    for (uint32_t t : tables_) {
      zemtaFlowEntry_t f;
      zemtaFlowStats_t st;
      must("zemtaFlowEntryInit", call([&] { return zemtaFlowEntryInit(t, &f); }));
      bool have = call([&] { return zemtaFlowStatsGet(&f, &st); }) == 0;
      if (!have) have = next("zemtaFlowNextGet", call([&] { return zemtaFlowNextGet(&f, &f); }));
      while (have) {
        char text[700];
        int32_t rc = call([&] { return zemtaFlowEntryDecode(&f, text, sizeof text); });
        if (rc != 0 && rc != ZEMTA_E_FULL) fail("zemtaFlowEntryDecode: %d", rc);
        ++gReport.entriesWalked;
        have = next("zemtaFlowNextGet", call([&] { return zemtaFlowNextGet(&f, &f); }));
      }
    }
  }

  void walkGroups() {
    uint32_t g = 0;
    zemtaGroupStats_t st;
    bool have = call([&] { return zemtaGroupStatsGet(g, &st); }) == 0;
    if (!have) have = next("zemtaGroupNextGet", call([&] { return zemtaGroupNextGet(g, &g); }));
    while (have) {
      got("zemtaGroupStatsGet", call([&] { return zemtaGroupStatsGet(g, &st); }), true);
      char text[400];
      call([&] { return zemtaGroupDecode(g, text, sizeof text); });
      zemtaGroupBucketEntry_t b{};
      int32_t rc = call([&] { return zemtaGroupBucketEntryFirstGet(g, &b); });
      while (rc == 0) {
        call([&] { return zemtaGroupBucketEntryDecode(&b, text, sizeof text); });
        rc = call([&] { return zemtaGroupBucketEntryNextGet(g, b.bucketIndex, &b); });
      }
      // No bucket (left), or the group went away: both end its bucket walk.
      if (rc != ZEMTA_E_NOT_FOUND) fail("bucket walk of 0x%08x: %d", g, rc);
      ++gReport.entriesWalked;
      have = next("zemtaGroupNextGet", call([&] { return zemtaGroupNextGet(g, &g); }));
    }
  }

  // The OAM and tunnel tables come from the state file and never change:
  // every Get of a key a NextGet gave must succeed.
  template <typename Get, typename Next>
  void walkTable(const char* name, Get get, Next nextKey) {
    uint32_t k = 0;
    bool have = call([&] { return get(k, true); }) == 0;
    if (!have) have = next(name, call([&] { return nextKey(k, &k); }));
    while (have) {
      got(name, call([&] { return get(k, false); }), false);
      ++gReport.entriesWalked;
      have = next(name, call([&] { return nextKey(k, &k); }));
    }
  }

  void walkOam() {
    walkTable("zemtaOamMegGet", [](uint32_t k, bool probe) {
      zemtaOamMegConfig_t c;
      zemtaOamMegStatus_t s;
      return probe ? zemtaOamMegGet(k, nullptr, nullptr) : zemtaOamMegGet(k, &c, &s);
    }, zemtaOamMegNextGet);
    walkTable("zemtaOamMepGet", [](uint32_t k, bool probe) {
      zemtaOamMepConfig_t c;
      zemtaOamMepStatus_t s;
      return probe ? zemtaOamMepGet(k, nullptr, nullptr) : zemtaOamMepGet(k, &c, &s);
    }, zemtaOamMepNextGet);
    walkTable("zemtaOamMipGet", [](uint32_t k, bool probe) {
      zemtaOamMipConfig_t c;
      zemtaOamMipStatus_t s;
      return probe ? zemtaOamMipGet(k, nullptr, nullptr) : zemtaOamMipGet(k, &c, &s);
    }, zemtaOamMipNextGet);
    walkTable("zemtaOamRemoteMpGet", [](uint32_t k, bool probe) {
      zemtaOamRemoteMpConfig_t c;
      return zemtaOamRemoteMpGet(k, probe ? nullptr : &c);
    }, zemtaOamRemoteMpNextGet);
    walkTable("zemtaOamMLPGroupGet", [this](uint32_t k, bool probe) {
      zemtaOamMlpGroupConfig_t c;
      zemtaOamMlpGroupStatus_t s;
      if (probe) return zemtaOamMLPGroupGet(k, nullptr, nullptr);
      int32_t rc = zemtaOamMLPGroupGet(k, &c, &s);
      if (rc == 0) walkMembers(k);
      return rc;
    }, zemtaOamMLPGroupNextGet);
  }

  void walkMembers(uint32_t mlp) {
    uint32_t m = 0;
    bool have = call([&] { return zemtaOamMepProtectionGet(mlp, m); }) == 0;
    if (!have)
      have = next("zemtaOamMepProtectionNextGet",
                  call([&] { return zemtaOamMepProtectionNextGet(mlp, m, &m); }));
    while (have)
      have = next("zemtaOamMepProtectionNextGet",
                  call([&] { return zemtaOamMepProtectionNextGet(mlp, m, &m); }));
  }

  void walkTunnels() {
    walkTable("zemtaTunnelTenantGet", [](uint32_t k, bool probe) {
      zemtaTunnelTenantConfig_t c;
      zemtaTunnelTenantStatus_t s;
      return probe ? zemtaTunnelTenantGet(k, nullptr, nullptr) : zemtaTunnelTenantGet(k, &c, &s);
    }, zemtaTunnelTenantNextGet);
    walkTable("zemtaTunnelPortGet", [this](uint32_t k, bool probe) {
      zemtaTunnelPortConfig_t c;
      zemtaTunnelPortStatus_t s;
      if (probe) return zemtaTunnelPortGet(k, nullptr, nullptr);
      int32_t rc = zemtaTunnelPortGet(k, &c, &s);
      walkList("zemtaTunnelPortTenantNextGet", k, zemtaTunnelPortTenantNextGet);
      return rc;
    }, zemtaTunnelPortNextGet);
    walkTable("zemtaTunnelNextHopGet", [](uint32_t k, bool probe) {
      zemtaTunnelNextHopConfig_t c;
      zemtaTunnelNextHopStatus_t s;
      return probe ? zemtaTunnelNextHopGet(k, nullptr, nullptr) : zemtaTunnelNextHopGet(k, &c, &s);
    }, zemtaTunnelNextHopNextGet);
    walkTable("zemtaTunnelEcmpNextHopGroupGet", [this](uint32_t k, bool probe) {
      zemtaTunnelEcmpGroupConfig_t c;
      zemtaTunnelEcmpGroupStatus_t s;
      if (probe) return zemtaTunnelEcmpNextHopGroupGet(k, nullptr, nullptr);
      int32_t rc = zemtaTunnelEcmpNextHopGroupGet(k, &c, &s);
      walkList("zemtaTunnelEcmpNextHopGroupMemberNextGet", k,
               zemtaTunnelEcmpNextHopGroupMemberNextGet);
      return rc;
    }, zemtaTunnelEcmpNextHopGroupNextGet);
  }

  // A sub-list walked by NextGet alone, from 0.
  void walkList(const char* name, uint32_t owner, int32_t (*nextFn)(uint32_t, uint32_t, uint32_t*)) {
    uint32_t k = 0;
    while (next(name, call([&] { return nextFn(owner, k, &k); }))) ++gReport.entriesWalked;
  }

  // One flow added and deleted at once, and one that ages: idle or hard,
  // 1 to 4 seconds of server time.
  void churnFlows(uint32_t n) {
    zemtaFlowEntry_t f;
    makeFlow(id_, seq_++, &f);
    f.priority = 1;
    must("zemtaFlowAdd", call([&] { return zemtaFlowAdd(&f); }));
    ++gReport.flowsAdded;
    must("zemtaFlowDelete", call([&] { return zemtaFlowDelete(&f); }));
    ++gReport.flowsDeleted;

    if (gReport.ageingAdded >= ageingBudget_) return;
    makeFlow(id_, seq_++, &f);
    (n % 2 ? f.idleTime : f.hardTime) = 1 + n % kMaxAgeingSec;
    must("zemtaFlowAdd (ageing)", call([&] { return zemtaFlowAdd(&f); }));
    ++gReport.flowsAdded;
    ++gReport.ageingAdded;
    ownAgeing_.insert(hashBytes(f.destMac, 6));
  }

  // A multicast group of this client's own, with two buckets, walked and
  // deleted again.
  void churnGroup(uint32_t n) {
    zemtaGroupEntry_t g{};
    g.groupId = ZEMTA_GROUP_L2_MULTICAST << 28 | (0x1000 + id_ * 16 + n % 16);
    must("zemtaGroupAdd", call([&] { return zemtaGroupAdd(&g); }));
    ++gReport.groupsAdded;
    for (uint32_t i = 0; i < 2; ++i) {
      zemtaGroupBucketEntry_t b{};
      b.groupId = g.groupId;
      b.bucketIndex = i;
      b.referenceGroupId = kL2Group;
      must("zemtaGroupBucketEntryAdd", call([&] { return zemtaGroupBucketEntryAdd(&b); }));
    }
    zemtaGroupBucketEntry_t b{};
    must("zemtaGroupBucketEntryFirstGet",
         call([&] { return zemtaGroupBucketEntryFirstGet(g.groupId, &b); }));
    must("zemtaGroupBucketEntryNextGet",
         call([&] { return zemtaGroupBucketEntryNextGet(g.groupId, b.bucketIndex, &b); }));
    must("zemtaGroupDelete", call([&] { return zemtaGroupDelete(g.groupId); }));
    ++gReport.groupsDeleted;
  }

  uint32_t id_;
  uint32_t seq_ = 0;
  std::vector<uint32_t> tables_;
  std::set<uint64_t> aged_;
  std::set<uint64_t> ownAgeing_;
  uint64_t ageingBudget_;
};

// Flaps the port until the deadline, one change every `periodMs`.
void flap(Clock::time_point deadline, int periodMs) {
  if (call([] { return zemtaClientInitialize("zemta soak flapper"); }) != 0) {
    fail("flapper cannot register");
    return;
  }
  bool up = true;
  while (Clock::now() < deadline) {
    char cmd[32];
    snprintf(cmd, sizeof cmd, "port %u %s", kFlapPort, up ? "up" : "down");
    zemtaBuffDesc_t d{static_cast<uint32_t>(strlen(cmd) + 1), cmd};
    int32_t rc = call([&] { return zemtaNeshCommand(d); });
    if (rc == 0)
      ++gReport.portChanges;
    else
      fail("%s: %d", cmd, rc);
    up = !up;
    usleep(static_cast<useconds_t>(periodMs) * 1000);
  }
}

bool writeAll(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    ssize_t w = write(fd, b, n);
    if (w <= 0) return false;
    b += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool readAll(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    ssize_t r = read(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

struct Child {
  pid_t pid;
  int reportFd;
};

// Forks a process that runs `body` and sends gReport back.
template <typename F>
Child spawn(F&& body) {
  int fds[2];
  if (pipe(fds) != 0) exit(2);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    gReport = Report{};
    body();
    writeAll(fds[1], &gReport, sizeof gReport);
    _exit(0);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

std::string serverCounters(const std::string& logPath) {
  std::ifstream f(logPath);
  std::string line, last;
  std::vector<std::string> lines;
  while (std::getline(f, line))
    if (line.find("shell: ") != std::string::npos) lines.push_back(line.substr(line.find("shell: ") + 7));
  // The last "show counters": from its first line on.
  size_t first = lines.size();
  while (first > 0 && lines[first - 1].rfind("clients: ", 0) != 0) --first;
  std::string out;
  for (size_t i = first > 0 ? first - 1 : 0; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

// The number after `label` on the counters' line that starts with `line`
// ("events: "): several lines have a "delivered" and a "dropped".
uint64_t figure(const std::string& text, const std::string& line, const std::string& label) {
  size_t from = text.find(line);
  if (from == std::string::npos) return UINT64_MAX;
  std::string l = text.substr(from, text.find('\n', from) - from);
  size_t at = l.find(label);
  return at == std::string::npos ? UINT64_MAX : strtoull(l.c_str() + at + label.size(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  static const option kOptions[] = {
      {"zemtad", required_argument, nullptr, 'z'}, {"state", required_argument, nullptr, 'f'},
      {"socket", required_argument, nullptr, 's'}, {"clients", required_argument, nullptr, 'n'},
      {"seconds", required_argument, nullptr, 'd'}, {"time-scale", required_argument, nullptr, 't'},
      {"stalled", required_argument, nullptr, 'x'}, {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'z': o.zemtad = optarg; break;
      case 'f': o.state = optarg; break;
      case 's': o.socket = optarg; break;
      case 'n': o.clients = atoi(optarg); break;
      case 'd': o.seconds = atoi(optarg); break;
      case 't': o.timeScale = atoi(optarg); break;
      case 'x': o.stalled = atoi(optarg); break;
      default: return 2;
    }
  }
  if (o.zemtad.empty() || o.state.empty() || o.clients < 1 || o.clients > 250 || o.seconds < 1 ||
      o.timeScale < 1 || o.stalled < 0 || o.stalled >= o.clients) {
    fprintf(stderr,
            "usage: zemta_soak --zemtad PATH --state FILE [--clients 1-250] [--seconds S] "
            "[--time-scale N] [--socket PATH] [--stalled N]\n");
    return 2;
  }
  std::string dir;
  if (o.socket.empty()) {
    char tmpl[] = "/tmp/zemta-soak-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    dir = tmpl;
    o.socket = dir + "/zemtad.sock";
  }
  std::string logPath = o.socket + ".log";
  setenv("ZEMTA_SOCKET", o.socket.c_str(), 1);

  pid_t server = fork();
  if (server == 0) {
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    std::string scale = std::to_string(o.timeScale);
    execl(o.zemtad.c_str(), o.zemtad.c_str(), "--socket", o.socket.c_str(), "--state",
          o.state.c_str(), "--time-scale", scale.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500 && access(o.socket.c_str(), F_OK) != 0; ++i) usleep(10000);

  // Three barriers keep every client's view complete: all are subscribed
  // before anyone works (go), and nobody starts its final drain before all
  // have finished adding flows and the port has stopped flapping (settle).
  // Until then, clients that are done keep draining.
  int ready[2], go[2], done[2], settle[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(done) != 0 || pipe(settle) != 0) return 2;
  auto start = Clock::now();
  std::vector<Child> clients;
  for (int c = 0; c < o.clients; ++c) {
    clients.push_back(spawn([&, c] {
      close(ready[0]);
      close(go[1]);
      close(done[0]);
      close(settle[1]);
      SoakClient client(static_cast<uint32_t>(c),
                        kAgeingBudget / static_cast<uint64_t>(o.clients - o.stalled));
      bool ok = client.start();
      char b = ok ? 1 : 0;
      writeAll(ready[1], &b, 1);
      if (ok) {
        (void)!read(go[0], &b, 1);  // EOF: go
        auto deadline = Clock::now() + std::chrono::seconds(o.seconds);
        if (c < o.stalled) client.stall(deadline);
        for (uint32_t n = 0; Clock::now() < deadline; ++n) client.round(n);
      }
      writeAll(done[1], &b, 1);
      if (!ok) return;
      for (;;) {
        pollfd p{settle[0], POLLIN, 0};
        if (poll(&p, 1, 0) > 0) break;  // EOF: settle
        client.drain(20);
      }
      client.settle(1000 + kMaxAgeingSec * 1000 / o.timeScale + 200);
    }));
  }
  close(ready[1]);
  close(done[1]);
  close(settle[0]);
  for (int c = 0; c < o.clients; ++c) {
    char b;
    if (!readAll(ready[0], &b, 1) || !b) fprintf(stderr, "a client could not start\n");
  }
  auto begin = Clock::now();
  Child flapper = spawn([&] {
    close(go[1]);
    close(settle[1]);
    flap(Clock::now() + std::chrono::seconds(o.seconds), 200);
  });
  close(go[1]);
  Report flapReport;
  readAll(flapper.reportFd, &flapReport, sizeof flapReport);
  waitpid(flapper.pid, nullptr, 0);
  for (int c = 0; c < o.clients; ++c) {
    char b;
    readAll(done[0], &b, 1);
  }
  close(settle[1]);

  std::vector<Report> reports;
  for (const Child& ch : clients) {
    Report r;
    if (!readAll(ch.reportFd, &r, sizeof r)) {
      r = Report{};
      ++r.failures;
      snprintf(r.firstFailure, sizeof r.firstFailure, "client process sent no report");
    }
    reports.push_back(r);
    waitpid(ch.pid, nullptr, 0);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

  // The server's own counters, by its shell, into its log.
  gReport = Report{};
  call([] { return zemtaClientInitialize("zemta soak report"); });
  char cmd[] = "show counters";
  call([&] { return zemtaNeshCommand(zemtaBuffDesc_t{sizeof cmd, cmd}); });
  usleep(100000);
  std::string counters = serverCounters(logPath);
  kill(server, SIGTERM);
  int st = 0;
  waitpid(server, &st, 0);

  Report sum;
  std::map<std::pair<uint64_t, uint64_t>, int> agedSets;
  int problems = 0;
  std::vector<std::string> why;
  for (size_t i = 0; i < reports.size(); ++i) {
    const Report& r = reports[i];
    sum.calls += r.calls;
    sum.failures += r.failures;
    sum.walkRaces += r.walkRaces;
    sum.walks += r.walks;
    sum.entriesWalked += r.entriesWalked;
    sum.flowsAdded += r.flowsAdded;
    sum.flowsDeleted += r.flowsDeleted;
    sum.groupsAdded += r.groupsAdded;
    sum.groupsDeleted += r.groupsDeleted;
    sum.ageingAdded += r.ageingAdded;
    sum.ownAgedMissing += r.ownAgedMissing;
    sum.notifications += r.notifications;
    sum.agedReceived += r.agedReceived;
    sum.agedDuplicates += r.agedDuplicates;
    sum.portEvents += r.portEvents;
    ++agedSets[{r.agedDistinct, r.agedHash}];
    if (r.failures) {
      fprintf(stderr, "client %zu: %" PRIu64 " failures, first: %s\n", i, r.failures,
              r.firstFailure);
      ++problems;
      why.push_back("client " + std::to_string(i) + ": " + r.firstFailure);
    }
    if (r.portEvents != flapReport.portChanges) {
      fprintf(stderr, "client %zu: %" PRIu64 " port events of %" PRIu64 " port changes\n", i,
              r.portEvents, flapReport.portChanges);
      ++problems;
      why.push_back("client " + std::to_string(i) + ": port events missing");
    }
  }
  if (flapReport.failures) {
    fprintf(stderr, "flapper: %s\n", flapReport.firstFailure);
    ++problems;
    why.push_back(std::string("flapper: ") + flapReport.firstFailure);
  }
  uint64_t agedFlows = reports.empty() ? 0 : reports[0].agedDistinct;
  if (agedSets.size() != 1) {
    fprintf(stderr, "clients saw %zu different sets of aged flows\n", agedSets.size());
    ++problems;
    why.push_back("clients saw different aged flows");
  }
  if (sum.agedDuplicates || sum.ownAgedMissing) {
    fprintf(stderr, "aged flows: %" PRIu64 " received twice, %" PRIu64 " never reported\n",
            sum.agedDuplicates, sum.ownAgedMissing);
    ++problems;
    why.push_back("aged flows received twice or never");
  }
  const std::string events = "events: ";
  uint64_t queued = figure(counters, events, "queued "), delivered = figure(counters, events, "delivered "),
           dropped = figure(counters, events, "dropped "), waiting = figure(counters, events, "waiting ");
  if (dropped != 0 || queued != delivered || waiting != 0) {
    fprintf(stderr, "server events: queued %" PRIu64 ", delivered %" PRIu64 ", dropped %" PRIu64
                    ", waiting %" PRIu64 "\n",
            queued, delivered, dropped, waiting);
    ++problems;
    why.push_back("server events lost or waiting");
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    fprintf(stderr, "zemtad ended with status %d; log: %s\n", st, logPath.c_str());
    ++problems;
    why.push_back("zemtad ended badly");
  }

  printf("soak: %d clients (%d of them stalled) for %d s (time scale %d), %.1f s in all\n",
         o.clients, o.stalled, o.seconds, o.timeScale, std::chrono::duration<double>(Clock::now() - start).count());
  printf("calls: %" PRIu64 " (%.0f/s), failed %" PRIu64 ", walk races %" PRIu64 "\n", sum.calls,
         static_cast<double>(sum.calls) / seconds, sum.failures + flapReport.failures,
         sum.walkRaces);
  printf("walks: %" PRIu64 " rounds over every table, %" PRIu64 " entries\n", sum.walks,
         sum.entriesWalked);
  printf("flows: %" PRIu64 " added, %" PRIu64 " deleted; groups: %" PRIu64 " added, %" PRIu64
         " deleted\n",
         sum.flowsAdded, sum.flowsDeleted, sum.groupsAdded, sum.groupsDeleted);
  printf("aged flows: %" PRIu64 " (%" PRIu64 " of the clients' own), each delivered to %zu "
         "clients: %" PRIu64 " deliveries, %" PRIu64 " duplicates, %" PRIu64 " missing\n",
         agedFlows, sum.ageingAdded, reports.size(), sum.agedReceived, sum.agedDuplicates,
         sum.ownAgedMissing);
  printf("port events: %" PRIu64 " changes, %" PRIu64 " deliveries; notifications: %" PRIu64 "\n",
         flapReport.portChanges, sum.portEvents, sum.notifications);
  printf("server: %s", counters.c_str());
  // The reasons beside the verdict, on the same output as the figures.
  std::string reasons;
  for (const auto& w : why) reasons += (reasons.empty() ? ": " : "; ") + w;
  printf("%s%s\n", problems ? "FAILED" : "passed", reasons.c_str());
  if (!dir.empty() && !problems) {
    unlink(logPath.c_str());
    rmdir(dir.c_str());
  }
  return problems ? 1 : 0;
}
