// SPDX-License-Identifier: Apache-2.0
#include "dataplane/link_monitor.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace zemta::dp {
namespace {

using Link = LinkMonitor::Link;

// Takes the name and MTU from a link message; an attribute that fails validation is skipped, and
// the field keeps its default.
int attribute(const nlattr* a, void* data) {
  if (mnl_attr_get_type(a) == IFLA_IFNAME && mnl_attr_validate(a, MNL_TYPE_STRING) >= 0)
    static_cast<Link*>(data)->name = mnl_attr_get_str(a);
  if (mnl_attr_get_type(a) == IFLA_MTU && mnl_attr_validate(a, MNL_TYPE_U32) >= 0)
    static_cast<Link*>(data)->mtu = mnl_attr_get_u32(a);
  return MNL_CB_OK;
}

// Turns a new-link or delete-link message into a Link for the handler; any other message type is
// ignored.
int message(const nlmsghdr* nlh, void* data) {
  if (nlh->nlmsg_type != RTM_NEWLINK && nlh->nlmsg_type != RTM_DELLINK) return MNL_CB_OK;
  const auto* ifm = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
  Link link;
  mnl_attr_parse(nlh, sizeof *ifm, attribute, &link);
  // Running is the kernel's operational "up" (it also covers devices whose
  // state is unknown, such as TAP devices with a reader).
  link.ifIndex = static_cast<unsigned>(ifm->ifi_index);
  link.gone = nlh->nlmsg_type == RTM_DELLINK;
  // Both the administrative up flag and the running flag are required, and a deleted link is never
  // up.
  link.up = !link.gone && (ifm->ifi_flags & IFF_UP) && (ifm->ifi_flags & IFF_RUNNING);
  // A message with no valid name is not passed on.
  if (!link.name.empty()) (*static_cast<const LinkMonitor::Handler*>(data))(link);
  return MNL_CB_OK;
}

}  // namespace

// The socket is closed only when open created it.
LinkMonitor::~LinkMonitor() {
  if (nl_) mnl_socket_close(nl_);
}

int LinkMonitor::fd() const { return nl_ ? mnl_socket_get_fd(nl_) : -1; }

// Joins the link notification group before the dump, so a change that happens while the dump runs
// still arrives as a notification.
bool LinkMonitor::open(std::string* err) {
  nl_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!nl_ || mnl_socket_bind(nl_, RTMGRP_LINK, MNL_SOCKET_AUTOPID) < 0) {
    *err = std::string("rtnetlink socket: ") + strerror(errno);
    return false;
  }
  // The kernel's replies to the dump are checked against this port ID.
  portId_ = mnl_socket_get_portid(nl_);
  return dump(err);
}

bool LinkMonitor::dump(std::string* err) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_GETLINK;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // The sequence number comes from the clock; mnl_cb_run matches each reply against it and the
  // port ID.
  unsigned seq = nlh->nlmsg_seq = static_cast<unsigned>(time(nullptr));
  auto* gen = static_cast<rtgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtgenmsg)));
  gen->rtgen_family = AF_PACKET;
  if (mnl_socket_sendto(nl_, nlh, nlh->nlmsg_len) < 0) {
    *err = std::string("rtnetlink dump: ") + strerror(errno);
    return false;
  }
  for (;;) {
    ssize_t n = mnl_socket_recvfrom(nl_, buf.data(), buf.size());
    if (n < 0) {
      *err = std::string("rtnetlink dump: ") + strerror(errno);
      return false;
    }
    int rc = mnl_cb_run(buf.data(), static_cast<size_t>(n), seq, portId_, message, &handler_);
    // The loop stops on the dump's end message (MNL_CB_STOP) or on a callback error.
    if (rc <= MNL_CB_STOP) break;
  }
  return true;
}

void LinkMonitor::drain() {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  for (;;) {
    // Does not block: the loop ends at the first empty read.
    ssize_t n = recv(fd(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && errno == ENOBUFS) {
      // Messages were lost, not the socket: read every link anew.
      std::string why;
      // A failure of this dump is not reported; the loop then goes on reading.
      dump(&why);
      continue;
    }
    if (n <= 0) return;  // EAGAIN
    // Sequence and port ID 0 turn off mnl's checks, since notifications are not replies to a
    // request.
    mnl_cb_run(buf.data(), static_cast<size_t>(n), 0, 0, message, &handler_);
  }
}

}  // namespace zemta::dp
