// SPDX-License-Identifier: Apache-2.0
// zemtad: the ZEMTA RPC server. Builds the server's objects (ServerGraph),
// seeds them from the state file and runs the loop until SIGTERM or SIGINT.
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "dataplane/forwarder.h"
#include "server_graph.h"
#include "state/state_file.h"

#ifdef ZEMTA_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

// The project's one version (CMake's), as the packages carry it.
constexpr const char* kVersion = "zemtad " ZEMTA_VERSION;

void usage(FILE* out) {
  fprintf(out,
          "Usage: zemtad [OPTION]...\n"
          "The ZEMTA RPC server: a software switch data plane for the ZEMTA tools.\n"
          "\n"
          "  -s, --socket=PATH        listen on PATH (default " ZEMTA_DEFAULT_SOCKET ")\n"
          "  -g, --socket-group=NAME  give the socket to group NAME (mode 0660)\n"
          "  -f, --state=FILE         seed the switch from the JSON state FILE\n"
          "      --state-if-present=FILE  the same, but start empty when FILE does not exist\n"
          "  -c, --check-state=FILE   validate the state FILE and exit\n"
          "  -r, --ready-after=SECS   answer table calls only SECS seconds after start\n"
          "  -t, --time-scale=N       run the ageing clock N times faster than real time\n"
          "      --no-call-ring       answer every call on the socket, none in shared memory\n"
          "      --ring-slots=N       receive ring slots of each interface port (a power of\n"
          "                           two, 32 to 65536; default 2048, a lab switch 128)\n"
          "      --require-interfaces refuse to start while an interface a port names is\n"
          "                           missing (by default the port waits for it)\n"
          "      --forwarding-threads=N  forward on N threads of their own (0: on the\n"
          "                           event loop that answers calls; at most 1; default 1\n"
          "                           where zemtad may run on two CPUs or more, else 0)\n"
          "      --forwarding-cpu=CPU pin the forwarding thread to CPU\n"
          "  -h, --help               show this help and exit\n"
          "  -V, --version            show the version and exit\n"
          "\n");
#ifdef ZEMTA_HAVE_SYSTEMD
  fputs("Started by a service manager with one listening socket (socket activation),\n"
        "it serves that socket and ignores --socket and --socket-group.\n"
        "\n",
        out);
#endif
  fputs("Logs go to standard error. Exit status: 0 after SIGTERM or SIGINT, 1 on a\n"
        "bad state file or a socket that cannot be created, 2 on a bad option.\n",
        out);
}

// The listening socket a service manager handed over (socket activation):
// its fd, -1 when none was handed over, -2 (with *err) when what came is
// unusable. The environment is cleared so that nothing started later takes
// the socket for its own.
int inheritedSocket(std::string* err) {
#ifdef ZEMTA_HAVE_SYSTEMD
  int n = sd_listen_fds(1);
  if (n == 0) return -1;
  if (n < 0) {
    *err = std::string("socket activation: ") + strerror(-n);
    return -2;
  }
  if (n > 1) {
    *err = "socket activation: " + std::to_string(n) + " sockets handed over, expected one";
    return -2;
  }
  int fd = SD_LISTEN_FDS_START;
  if (sd_is_socket_unix(fd, SOCK_SEQPACKET, 1, nullptr, 0) <= 0) {
    *err = "socket activation: not a listening AF_UNIX SOCK_SEQPACKET socket "
           "(the socket unit needs ListenSequentialPacket=)";
    return -2;
  }
  // Handed over blocking; the accept loop drains until EAGAIN.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    *err = std::string("socket activation: fcntl: ") + strerror(errno);
    return -2;
  }
  return fd;
#else
  (void)err;
  return -1;
#endif
}

std::string socketName(int fd) {
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      len <= offsetof(sockaddr_un, sun_path) || addr.sun_path[0] == '\0')
    return "an unnamed socket";
  return std::string(addr.sun_path, strnlen(addr.sun_path, sizeof addr.sun_path));
}

bool parseCount(const char* text, uint32_t max, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text, &end, 10);
  if (errno || !*text || *end || text[0] == '-' || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The usual soft limit of 1024 descriptors would run out before
// RpcServer::kMaxConnections connections, each with a call ring's doorbell;
// past the hard limit, the server refuses rings near it and connections at
// it (see RpcServer::openCallRing and onAccept).
void raiseFileLimit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rlim_t want = 2 * zemta::RpcServer::kMaxConnections + zemta::RpcServer::kReservedFds;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
    rl.rlim_cur = rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want ? rl.rlim_max : want;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath = getenv("ZEMTA_SOCKET") && *getenv("ZEMTA_SOCKET")
                               ? getenv("ZEMTA_SOCKET")
                               : ZEMTA_DEFAULT_SOCKET;
  std::string socketGroup, statePath, checkPath;
  bool stateOptional = false;
  zemta::dp::RingSize rings;
  uint32_t readyAfter = 0, timeScale = 1;
  bool callRings = true, requireInterfaces = false;
  uint32_t forwardingThreads = 0;
  bool forwardingThreadsGiven = false;
  int forwardingCpu = -1;

  static const option kOptions[] = {
      {"socket", required_argument, nullptr, 's'},
      {"socket-group", required_argument, nullptr, 'g'},
      {"state", required_argument, nullptr, 'f'},
      {"check-state", required_argument, nullptr, 'c'},
      {"ready-after", required_argument, nullptr, 'r'},
      {"time-scale", required_argument, nullptr, 't'},
      {"no-call-ring", no_argument, nullptr, 'N'},
      {"require-interfaces", no_argument, nullptr, 'I'},
      {"state-if-present", required_argument, nullptr, 'F'},
      {"ring-slots", required_argument, nullptr, 'R'},
      {"forwarding-threads", required_argument, nullptr, 'T'},
      {"forwarding-cpu", required_argument, nullptr, 'C'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  while ((opt = getopt_long(argc, argv, "s:g:f:c:r:t:hV", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 's': socketPath = optarg; break;
      case 'g': socketGroup = optarg; break;
      case 'f': statePath = optarg; stateOptional = false; break;
      case 'F': statePath = optarg; stateOptional = true; break;
      case 'c': checkPath = optarg; break;
      case 'r':
        if (!parseCount(optarg, 86400, &readyAfter)) {
          fprintf(stderr, "zemtad: invalid --ready-after \"%s\" (0 to 86400 seconds)\n", optarg);
          return 2;
        }
        break;
      case 't':
        if (!parseCount(optarg, 1000000, &timeScale) || timeScale == 0) {
          fprintf(stderr, "zemtad: invalid --time-scale \"%s\" (1 to 1000000)\n", optarg);
          return 2;
        }
        break;
      case 'N': callRings = false; break;
      case 'I': requireInterfaces = true; break;
      case 'R':
        if (!parseCount(optarg, zemta::dp::RingSize::kMaxSlots, &rings.receiveSlots) ||
            !zemta::dp::RingSize::valid(rings.receiveSlots)) {
          fprintf(stderr, "zemtad: invalid --ring-slots \"%s\" (a power of two, 32 to 65536)\n", optarg);
          return 2;
        }
        break;
      case 'T':
        // One thread takes every port: a port's transmit ring has one writer.
        if (!parseCount(optarg, 1, &forwardingThreads)) {
          fprintf(stderr, "zemtad: invalid --forwarding-threads \"%s\" (0 or 1)\n", optarg);
          return 2;
        }
        forwardingThreadsGiven = true;
        break;
      case 'C': {
        uint32_t cpu;
        if (!parseCount(optarg, CPU_SETSIZE - 1, &cpu)) {
          fprintf(stderr, "zemtad: invalid --forwarding-cpu \"%s\" (a CPU number)\n", optarg);
          return 2;
        }
        forwardingCpu = static_cast<int>(cpu);
        break;
      }
      case 'h': usage(stdout); return 0;
      case 'V': puts(kVersion); return 0;
      default: usage(stderr); return 2;
    }
  }
  if (optind < argc) {
    fprintf(stderr, "zemtad: unexpected argument \"%s\"\n", argv[optind]);
    return 2;
  }

  zemta::ScaledClock clock(timeScale);
  if (!checkPath.empty()) {
    zemta::Log log;
    zemta::Tables tables(clock);
    zemta::FaultRules faults;
    tables.defineDefaults();
    std::string err;
    std::vector<std::string> warnings;
    if (!zemta::loadStateFile(checkPath, tables, log, faults, &err, &warnings)) {
      fprintf(stderr, "zemtad: state file refused: %s\n", err.c_str());
      return 1;
    }
    for (const std::string& w : warnings) fprintf(stderr, "zemtad: warning: %s\n", w.c_str());
    printf("%s: valid\n", checkPath.c_str());
    return 0;
  }

  zemta::ServerGraph server(clock);
  zemta::Log& log = server.log;
  zemta::Tables& tables = server.tables;
  zemta::EventLoop& loop = server.loop;
  // A container image names the file an engine may mount; without one the
  // switch starts as an empty one.
  if (stateOptional && access(statePath.c_str(), F_OK) != 0 && errno == ENOENT) {
    log.print("notice", "no state file %s: starting as an empty switch", statePath.c_str());
    statePath.clear();
  }
  if (!statePath.empty()) {
    std::string err;
    if (!zemta::loadStateFile(statePath, tables, log, server.faults, &err)) {
      fprintf(stderr, "zemtad: state file refused: %s\n", err.c_str());
      return 1;
    }
  }

  server.faults.logRules(log);
  server.rpc.enableCallRings(callRings);
  server.start();

  // Blocked before the socket exists: a client (or a test) that sees the
  // socket and at once sends SIGTERM must get a clean stop, not a default
  // death that leaves the socket file behind.
  signal(SIGPIPE, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigprocmask(SIG_BLOCK, &mask, nullptr);

  // Ports first: a server that cannot reach its interfaces must not take
  // the socket and then fail.
  zemta::dp::Forwarder forwarder(server.ctx);
  forwarder.setRingSize(rings);
  if (!forwardingThreadsGiven) {
    // A thread of its own pays where there is a second CPU to run it on
    // beside the event loop (as taskset or a container allows).
    cpu_set_t cpus;
    forwardingThreads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2 ? 1 : 0;
  }
  {
    std::string why;
    if (forwardingThreads > 0 && !forwarder.useThread(forwardingCpu, &why)) {
      fprintf(stderr, "zemtad: %s\n", why.c_str());
      return 1;
    }
    if (!forwarder.open(&why, requireInterfaces)) {
      fprintf(stderr, "zemtad: %s\n", why.c_str());
      return 1;
    }
  }
  server.ctx.forwarder = &forwarder;
  forwarder.setOamTap(&server.oam);
  server.oam.setOutput(&forwarder);
  // MEPs count from when their ports carry frames.
  server.oam.start();
  forwarder.start(loop);

  raiseFileLimit();
  std::string err;
  int inherited = inheritedSocket(&err);
  if (inherited >= 0) {
    // The manager owns the socket file: it is neither created nor removed here.
    socketPath = socketName(inherited);
    if (!server.rpc.adopt(inherited, &err)) {
      fprintf(stderr, "zemtad: %s\n", err.c_str());
      return 1;
    }
  } else if (inherited == -2 || !server.rpc.listenOn(socketPath, socketGroup, &err)) {
    fprintf(stderr, "zemtad: %s\n", err.c_str());
    return 1;
  }

  int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  loop.add(sfd, EPOLLIN, [&](uint32_t) {
    signalfd_siginfo si;
    if (read(sfd, &si, sizeof si) == sizeof si) {
      log.print("notice", "signal %u: stopping", si.ssi_signo);
      loop.stop();
    }
  });

  if (readyAfter > 0) {
    tables.ready = false;
    loop.addTimer(uint64_t{readyAfter} * 1000, [&] {
      tables.ready = true;
      log.print("notice", "data plane ready");
    });
  }
  log.print("notice", "%s listening on %s%s (%zu flow tables, %zu flows, time scale %u)%s%s",
            kVersion, socketPath.c_str(), inherited >= 0 ? " (socket activation)" : "",
            tables.flows.tables().size(), tables.flows.size(), timeScale,
            readyAfter ? ", data plane not ready yet" : "",
            forwarder.threaded() ? ", forwarding on a thread of its own" : "");
  loop.run();
  forwarder.stop();
  server.rpc.shutdown();
  close(sfd);
  return 0;
}
