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
  // Called for every link message: interface name, and whether it is up and
  // running (false as well when the interface went away).
  using Handler = std::function<void(const std::string& ifName, bool up)>;

  explicit LinkMonitor(Handler h) : handler_(std::move(h)) {}
  ~LinkMonitor();
  LinkMonitor(const LinkMonitor&) = delete;
  LinkMonitor& operator=(const LinkMonitor&) = delete;

  // Opens the socket and reads the current state of every interface.
  bool open(std::string* err);
  int fd() const;
  // Reads what the kernel has sent; call when fd() is readable.
  void drain();

 private:
  bool dump(std::string* err);
  void parse(const void* buf, size_t len);

  Handler handler_;
  mnl_socket* nl_ = nullptr;
  unsigned portId_ = 0;
};

}  // namespace zemta::dp
