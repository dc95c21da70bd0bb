// SPDX-License-Identifier: Apache-2.0
// Follows the operational state of the host interfaces that ports are bound
// to, through rtnetlink (link notifications, plus one dump at start so the
// ports begin in the interfaces' real state). Runs on the event loop.
#pragma once

#include <functional>
#include <string>

struct mnl_socket;

namespace zemta::dp {

class LinkMonitor {
 public:
  // What one link message says of an interface.
  struct Link {
    std::string name;
    unsigned ifIndex = 0;
    unsigned mtu = 0;   // 0 when the message does not say
    bool up = false;    // up and running (false as well when it went away)
    bool gone = false;  // deleted (or moved to another namespace)
  };
  using Handler = std::function<void(const Link& link)>;

  explicit LinkMonitor(Handler h) : handler_(std::move(h)) {}
  ~LinkMonitor();
  LinkMonitor(const LinkMonitor&) = delete;
  LinkMonitor& operator=(const LinkMonitor&) = delete;

  // Opens the socket and reads the current state of every interface.
  bool open(std::string* err);
  int fd() const;
  // Reads what the kernel has sent; call when fd() is readable. When the
  // kernel dropped messages (the socket overran), reads every interface's
  // state again, so no change is missed for good.
  void drain();
  // Reads the current state of every interface again.
  bool dump(std::string* err);

 private:
  void parse(const void* buf, size_t len);

  Handler handler_;
  mnl_socket* nl_ = nullptr;
  unsigned portId_ = 0;
};

}  // namespace zemta::dp
