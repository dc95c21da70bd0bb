// SPDX-License-Identifier: Apache-2.0
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace zemta::test {
namespace {

int waitStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

bool canConnect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// How many leaks LeakSanitizer's suppressions hid: the counts of its
// "Suppressions used:" table.
long suppressedLeaks(const std::string& err) {
  size_t pos = err.find("Suppressions used:");
  if (pos == std::string::npos) return 0;
  pos = err.find('\n', err.find("template", pos));
  long total = 0;
  std::istringstream rows(err.substr(pos == std::string::npos ? err.size() : pos + 1));
  long count = 0;
  for (std::string row; std::getline(rows, row) && std::istringstream(row) >> count;)
    total += count;
  return total;
}

// A sanitizer's report on standard error: the program has a memory or
// undefined-behaviour fault whatever its exit status says. The one leak a
// tool keeps on purpose is suppressed; a second one hidden by the same
// suppression is a fault too.
bool sanitizerReport(const std::string& err) {
  return err.find("ERROR: AddressSanitizer") != std::string::npos ||
         err.find("WARNING: ThreadSanitizer") != std::string::npos ||
         err.find("ERROR: LeakSanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos || suppressedLeaks(err) > 1;
}

#ifdef ZEMTA_LSAN_SUPPRESSIONS
// In a sanitizer build, zemtad and the tools stop at their first report with
// a status no test expects, and keep leak checking. Set before any child
// starts; a caller's own settings win.
const bool kSanitizerEnv = [] {
  setenv("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=1:exitcode=86", 0);
  setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 0);
  return true;
}();
#endif

// In a child about to run `path`: dremmil, pirnel and quessa keep a copy of
// their source path until they end, deliberately; only they get the leak
// suppression for it.
void setLeakSuppressions([[maybe_unused]] const std::string& path) {
#ifdef ZEMTA_LSAN_SUPPRESSIONS
  std::string name = path.substr(path.rfind('/') + 1);
  if (name == "dremmil" || name == "pirnel" || name == "quessa")
    setenv("LSAN_OPTIONS", "suppressions=" ZEMTA_LSAN_SUPPRESSIONS, 0);
#endif
}

// Standard error of a child whose output is read later: an anonymous file,
// read from its start.
int openErrFile() { return memfd_create("zemta-e2e-stderr", MFD_CLOEXEC); }

std::string readErrFile(int fd) {
  std::string text;
  char buf[65536];
  ssize_t n;
  for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

}  // namespace

std::string toolPath(const std::string& tool) {
  return std::string(ZEMTA_BIN_DIR) + "/" + tool;
}

std::string zeroDurations(const std::string& out) {
  static const std::regex duration("duration: [0-9]+,");
  return std::regex_replace(out, duration, "duration: 0,");
}

std::string examplePath(const std::string& file) {
  return std::string(ZEMTA_EXAMPLES_DIR) + "/" + file;
}

Result runProgram(const std::string& path, const std::vector<std::string>& args,
               const std::string& socket, int timeoutSec) {
  Result r;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (socket.empty())
      unsetenv("ZEMTA_SOCKET");
    else
      setenv("ZEMTA_SOCKET", socket.c_str(), 1);
    setLeakSuppressions(path);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = waitStatus(st);
  if (sanitizerReport(r.err)) ADD_FAILURE() << path << ": sanitizer report:\n" << r.err;
  return r;
}

Server::Server() {
  char tmpl[] = "/tmp/zemta-e2e-XXXXXX";
  dir_ = mkdtemp(tmpl);
  socket_ = dir_ + "/zemtad.sock";
  logPath_ = dir_ + "/zemtad.log";
}

Server::~Server() {
  stop();
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

bool Server::start(const std::string& stateJson, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--socket", socket_};
  if (!stateJson.empty()) {
    std::string statePath = dir_ + "/state.json";
    std::ofstream(statePath) << stateJson;
    args.push_back("--state");
    args.push_back(statePath);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  // The whole suite can run against servers started with more options (the
  // thread sanitizer's run forwards on a thread of its own).
  if (const char* more = getenv("ZEMTA_TEST_ZEMTAD_ARGS")) {
    std::istringstream words(more);
    for (std::string w; words >> w;) args.push_back(w);
  }
  pid_ = fork();
  if (pid_ == 0) {
    int fd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 2);
    int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 1);
    if (!netns_.empty()) {
      int nsfd = open(("/var/run/netns/" + netns_).c_str(), O_RDONLY | O_CLOEXEC);
      if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) _exit(126);
    }
    std::string bin = toolPath("zemtad");
    std::vector<char*> argv = {const_cast<char*>(bin.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  // Up to 30 s: a large state file under the thread sanitizer takes that
  // long to load; a server that gives up ends, and is seen at once.
  for (int i = 0; i < 3000; ++i) {
    if (canConnect(socket_)) return true;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Server::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int st;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  // zemtad ends with 0 on SIGTERM; anything else (a crash, a sanitizer's
  // exit status or report) is a fault of the server, whatever the tools saw.
  std::string text = log();
  if (waitStatus(st) != 0 || sanitizerReport(text))
    ADD_FAILURE() << "zemtad ended with status " << waitStatus(st) << "; its log:\n" << text;
}

void Server::kill9() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int st;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  unlink(socket_.c_str());
  // Killed, it says nothing at exit; what it reported before still counts.
  std::string text = log();
  if (sanitizerReport(text))
    ADD_FAILURE() << "zemtad, killed: sanitizer report in its log:\n" << text;
}

std::string Server::log() const {
  std::ifstream f(logPath_);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int Server::shell(const std::string& command) const {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  return tool("taldrin", words).status;
}

Background::Background(const std::string& socket, const std::string& tool,
                       const std::vector<std::string>& args) {
  int fds[2];
  errFd_ = openErrFile();
  if (errFd_ < 0 || pipe2(fds, O_CLOEXEC) != 0) return;
  path_ = tool.find('/') == std::string::npos ? toolPath(tool) : tool;
  const std::string& path = path_;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    dup2(errFd_, 2);
    setenv("ZEMTA_SOCKET", socket.c_str(), 1);
    setLeakSuppressions(path);
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  fd_ = fds[0];
}

Background::~Background() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    checkErr();
  }
  if (fd_ >= 0) close(fd_);
  if (errFd_ >= 0) close(errFd_);
}

std::string Background::checkErr() {
  std::string err = readErrFile(errFd_);
  if (sanitizerReport(err) && !reported_) {
    reported_ = true;
    ADD_FAILURE() << "background " << path_ << ": sanitizer report:\n" << err;
  }
  return err;
}

bool Background::readSome(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd p{fd_, POLLIN, 0};
  if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) return false;
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Background::readAtLeast(size_t bytes, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_.size() < bytes)
    if (!readSome(deadline)) return false;
  return true;
}

bool Background::waitFor(const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_.find(text) == std::string::npos)
    if (!readSome(deadline)) return false;
  return true;
}

Result Background::finish(int timeoutSec) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  while (readSome(deadline)) {
  }
  Result r;
  r.out = out_;
  int st = 0;
  while (waitpid(pid_, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      r.err = checkErr();
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  r.status = waitStatus(st);
  r.err = checkErr();
  return r;
}

}  // namespace zemta::test
