// SPDX-License-Identifier: Apache-2.0
// Table-change events, the shell with its output returned, and state files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "client.h"

using zemta::client::fillBuffer;
using zemta::client::Payload;
using zemta::wire::Op;

namespace {

// Writes a whole file next to its final name, then renames it into place.
// The temporary file gets a name nobody can foresee and is created only if
// nothing is there yet: in a folder others may write, a symlink planted
// under a guessable name would otherwise have this process (often root)
// write state text into the link's target. rename() replaces a link at the
// final name itself, never what it points to. On failure errno keeps the
// system's reason for the caller to show.
int32_t writeFileAtomically(const char* path, const std::string& text) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    unsigned char random[8];
    if (getentropy(random, sizeof random) != 0) return ZEMTA_E_INTERNAL;
    tmp = std::string(path) + ".tmp.";
    for (unsigned char r : random) tmp += kLetters[r % (sizeof kLetters - 1)];
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int why = errno;
    errno = why;
    return why == EACCES || why == EPERM ? ZEMTA_E_DENIED : ZEMTA_E_PARAM;
  }
  size_t done = 0;
  int why = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!why && fsync(fd) != 0) why = errno;
  if (close(fd) != 0 && !why) why = errno;
  if (!why && rename(tmp.c_str(), path) != 0) why = errno;
  if (why) {
    unlink(tmp.c_str());
    errno = why;
    if (why == EACCES || why == EPERM) return ZEMTA_E_DENIED;
    if (why == EISDIR || why == ENOTDIR || why == ENOENT) return ZEMTA_E_PARAM;
    return ZEMTA_E_MEMORY;
  }
  return ZEMTA_E_NONE;
}

}  // namespace

ZEMTA_EXPORT int32_t zemtaTableEventSubscribe(uint32_t enable) {
  ZEMTA_GUARD(return zemta::client::ask(zemta::client::Wish::TableEvents, enable != 0);)
}

ZEMTA_EXPORT int32_t zemtaFlowEventWatchOnly(uint32_t enable) {
  ZEMTA_GUARD(return zemta::client::ask(zemta::client::Wish::WatchOnly, enable != 0);)
}

ZEMTA_EXPORT int32_t zemtaTableEventNextGet(zemtaTableEvent_t* event) {
  if (event == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = zemta::client::call(Op::TableEventNextGet, Payload{}, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof *event) return ZEMTA_E_PROTOCOL;
    memcpy(event, reply.data(), sizeof *event);
    event->clientName[ZEMTA_CLIENT_NAME_MAX - 1] = '\0';
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaNeshCommandOutput(zemtaBuffDesc_t command, zemtaBuffDesc_t* output,
                                            int32_t* commandStatus) {
  if (command.pstart == nullptr || output == nullptr || output->pstart == nullptr ||
      output->size == 0)
    return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    size_t len = strnlen(command.pstart, command.size);
    if (len > zemta::wire::kMaxShellCommand) return ZEMTA_E_PARAM;
    Payload req, reply;
    zemta::wire::Writer(&req).text(std::string_view(command.pstart, len));
    int32_t rc = zemta::client::call(Op::NeshCommandOutput, req, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    zemta::wire::Reader in(reply.data(), reply.size());
    int32_t status = in.i32();
    std::string text;
    if (!in.text(&text, zemta::wire::kMaxShellOutput) || !in.done()) return ZEMTA_E_PROTOCOL;
    if (commandStatus) *commandStatus = status;
    return fillBuffer(text, output);
  })
}

ZEMTA_EXPORT int32_t zemtaStateSave(const char* path, zemtaBuffDesc_t* buffer) {
  if (path == nullptr && (buffer == nullptr || buffer->pstart == nullptr || buffer->size == 0))
    return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    // The server takes its snapshot at offset 0 and hands it out in pieces.
    std::string text;
    uint64_t total = 0;
    do {
      Payload req, reply;
      uint64_t offset = text.size();
      zemta::wire::Writer(&req).bytes(&offset, sizeof offset);
      int32_t rc = zemta::client::call(Op::StateSave, req, &reply);
      if (rc != ZEMTA_E_NONE) return rc;
      zemta::wire::Reader in(reply.data(), reply.size());
      in.bytes(&total, sizeof total);
      std::string piece;
      if (!in.text(&piece, zemta::wire::kStateChunk) || !in.done() || total > zemta::wire::kMaxStateText ||
          (piece.empty() && text.size() < total))
        return ZEMTA_E_PROTOCOL;
      text += piece;
    } while (text.size() < total);
    if (text.size() != total) return ZEMTA_E_PROTOCOL;
    if (path) return writeFileAtomically(path, text);
    return fillBuffer(text, buffer);
  })
}

ZEMTA_EXPORT int32_t zemtaStateApply(const char* text, size_t length, zemtaBuffDesc_t* error) {
  if (text == nullptr || length > zemta::wire::kMaxStateText) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    size_t sent = 0;
    do {
      size_t n = length - sent < zemta::wire::kStateChunk ? length - sent : zemta::wire::kStateChunk;
      Payload req, reply;
      zemta::wire::Writer w(&req);
      w.u32(sent == 0 ? 1u : 0u);                // first piece: start a new text
      w.u32(sent + n == length ? 1u : 0u);       // last piece: apply it
      w.text(std::string_view(text + sent, n));
      int32_t rc = zemta::client::call(Op::StateApply, req, &reply);
      if (rc != ZEMTA_E_NONE) return rc;
      sent += n;
      if (sent < length) continue;
      // The verdict comes as data, so that the loader's reason reaches the caller.
      zemta::wire::Reader in(reply.data(), reply.size());
      int32_t status = in.i32();
      std::string why;
      if (!in.text(&why, zemta::wire::kMaxPayload) || !in.done()) return ZEMTA_E_PROTOCOL;
      if (status != ZEMTA_E_NONE && error && error->pstart && error->size) fillBuffer(why, error);
      return status;
    } while (true);
  })
}
