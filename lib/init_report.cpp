// SPDX-License-Identifier: Apache-2.0
#include "init_report.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zemta_api.h"

namespace zemta::client {
namespace {

constexpr const char* kPrefix = "libhalvex: cannot reach the ZEMTA RPC server at ";

// The socket's group by name, or its number if it has no name.
std::string socketGroup(const struct stat& st) {
  std::vector<char> buf(4096);
  group g;
  group* found = nullptr;
  while (getgrgid_r(st.st_gid, &g, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  return found ? std::string(found->gr_name) : std::to_string(st.st_gid);
}

}  // namespace

void reportInitFailure(const char* path, const char* name, int32_t rc, int err, bool connected) {
  if (connected) {
    fprintf(stderr, "libhalvex: the ZEMTA RPC server at %s did not register \"%s\": %s (rc = %d)\n",
            path, name, zemtaStatusText(rc), rc);
  } else if (rc == ZEMTA_E_DENIED) {
    // The socket is mode 0660: only its owner and group may connect. A
    // folder on the way that the user may not enter is refused the same way.
    struct stat st;
    if (stat(path, &st) == 0)
      fprintf(stderr, "%s%s: %s (the user is not in the socket's group \"%s\")\n", kPrefix, path,
              strerror(err), socketGroup(st).c_str());
    else
      fprintf(stderr, "%s%s: %s (the user may not enter the socket's folder)\n", kPrefix, path,
              strerror(err));
  } else if (err != 0) {
    fprintf(stderr, "%s%s: %s%s\n", kPrefix, path, strerror(err),
            rc == ZEMTA_E_RPC ? " (is zemtad running? ZEMTA_SOCKET selects another socket)" : "");
  } else {
    fprintf(stderr, "%s%s: the path is longer than a socket path may be (%zu bytes)\n", kPrefix,
            path, sizeof(sockaddr_un::sun_path) - 1);
  }
}

void reportBadName(size_t maxLength) {
  fprintf(stderr, "libhalvex: cannot register: the client name is missing or longer than %zu "
                  "characters\n", maxLength);
}

}  // namespace zemta::client
