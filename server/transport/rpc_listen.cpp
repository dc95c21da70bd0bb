// SPDX-License-Identifier: Apache-2.0
// The listening socket: created at a path (and a stale one cleared), or
// handed over by the service manager; removed again at shutdown.
#include <grp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/rpc_server.h"

namespace zemta {

bool RpcServer::listenOn(const std::string& path, const std::string& group, std::string* err) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *err = "socket path too long: " + path;
    return false;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  gid_t gid = static_cast<gid_t>(-1);
  if (!group.empty()) {
    struct group* g = getgrnam(group.c_str());
    if (!g) {
      *err = "unknown group: " + group;
      return false;
    }
    gid = g->gr_gid;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = std::string("socket: ") + strerror(errno);
    return false;
  }
  if (!clearStalePath(fd, addr, path, err)) {
    close(fd);
    return false;
  }
  // The mode comes from the umask at bind, which creates the file itself:
  // nothing here follows a link that someone put at the path meanwhile.
  mode_t old = umask(0117);  // the socket file is created 0660
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  struct stat st{};
  if (rc != 0 || lstat(path.c_str(), &st) != 0) {
    *err = "bind " + path + ": " + strerror(errno);
    close(fd);
    return false;
  }
  pathDev_ = st.st_dev;
  pathIno_ = st.st_ino;
  path_ = path;
  // lchown changes the node at the path, never what a link there points to.
  if (gid != static_cast<gid_t>(-1) && lchown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
    *err = "chown " + path + ": " + strerror(errno);
    close(fd);
    removeOwnPath();
    return false;
  }
  if (listen(fd, 128) != 0) {
    *err = "listen " + path + ": " + strerror(errno);
    close(fd);
    removeOwnPath();
    return false;
  }
  return adopt(fd, err);
}

// Only a socket that refuses connections is left over from a server that
// died. Anything else at the path is someone's: a live server (even one
// whose backlog is full), another program's socket, a file or a link.
bool RpcServer::clearStalePath(int fd, const sockaddr_un& addr, const std::string& path,
                               std::string* err) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *err = "cannot use " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *err = path + " exists and is not a socket; not replacing it";
    return false;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    *err = "another server is listening on " + path;
    return false;
  }
  if (errno != ECONNREFUSED) {
    *err = path + " is in use (" + strerror(errno) + "); not replacing it";
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *err = "cannot remove the stale socket " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// The path is removed only while it still is the socket bound here: another
// server may have taken the path over since.
void RpcServer::removeOwnPath() {
  if (path_.empty()) return;
  struct stat st{};
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == pathDev_ && st.st_ino == pathIno_)
    unlink(path_.c_str());
  path_.clear();
}

bool RpcServer::adopt(int fd, std::string* err) {
  listenFd_ = fd;
  if (!loop_.add(fd, EPOLLIN, [this](uint32_t) { onAccept(); })) {
    *err = std::string("epoll: ") + strerror(errno);
    return false;
  }
  return true;
}

void RpcServer::shutdown() {
  while (!clients_.empty()) closeClient(*clients_.begin()->first);
  if (sweepTimer_) loop_.cancelTimer(sweepTimer_);
  sweepTimer_ = 0;
  if (listenFd_ >= 0) {
    loop_.remove(listenFd_);
    close(listenFd_);
    listenFd_ = -1;
  }
  removeOwnPath();
}

}  // namespace zemta
